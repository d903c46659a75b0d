#include "console/startup/main_window_geometry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::console {

using display::isValidWindowPosition;
using display::mainWindowPrefKey;

MainWindowGeometry readMainWindowGeometry(core::PreferenceStore& prefs) {
    MainWindowGeometry g;
    long long w = prefs.getInt(mainWindowPrefKey("width"), display::kMainDefaultWidth);
    long long h = prefs.getInt(mainWindowPrefKey("height"), display::kMainDefaultHeight);
    g.width = static_cast<int>(std::clamp<long long>(w, display::kMainMinWidth, display::kMainMaxWidth));
    g.height = static_cast<int>(std::clamp<long long>(h, display::kMainMinHeight, display::kMainMaxHeight));
    if (prefs.getBool(mainWindowPrefKey("pos_saved"), false)) {
        long long x = prefs.getInt(mainWindowPrefKey("pos_x"), display::kMainDefaultPos);
        long long y = prefs.getInt(mainWindowPrefKey("pos_y"), display::kMainDefaultPos);
        if (!isValidWindowPosition(x, y)) {
            prefs.setBool(mainWindowPrefKey("pos_saved"), false);
        } else {
            g.hasPosition = true;
            g.x = static_cast<int>(x);
            g.y = static_cast<int>(y);
        }
    }
    return g;
}

void saveMainWindowState(core::PreferenceStore& prefs, kit::Window& window) {
    kit::SizeF s = window.Canvas().Size();
    prefs.setInt(mainWindowPrefKey("width"), std::lround(s.width));
    prefs.setInt(mainWindowPrefKey("height"), std::lround(s.height));
    auto pos = window.NativePosition();
    if (!pos) return;
    long long x = std::lround(pos->x), y = std::lround(pos->y);
    if (!isValidWindowPosition(x, y)) return;
    prefs.setInt(mainWindowPrefKey("pos_x"), x);
    prefs.setInt(mainWindowPrefKey("pos_y"), y);
    prefs.setBool(mainWindowPrefKey("pos_saved"), true);
}

core::Status runWindowSetupStep(kit::Window& window, const std::string& name, const std::function<core::Status()>& step) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(30);
    auto delay = milliseconds(20);
    bool loggedFailure = false;
    core::Status last = core::fail(kWindowNotReady);
    while (!window.Closed()) {
        if (window.nativeReady()) {
            last = step();
            if (last) {
                if (loggedFailure) core::logf("window_setup_recovered step={}", core::quote(name));
                return last;
            }
            if (!loggedFailure && last.error().text() != kWindowNotReady) {
                core::logf("window_setup_failed step={} err={}", core::quote(name), last.error().text());
                loggedFailure = true;
            }
        }
        if (steady_clock::now() + delay > deadline) break;
        std::this_thread::sleep_for(delay);
        delay = std::min<milliseconds>(delay * 2, milliseconds(500));
    }
    return last;
}

}  // namespace orvanta::console
