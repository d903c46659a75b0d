/*
 * Carries the console window's size and place from one run to the next. Stored numbers are limited
 * when read and taken from the live window when saved; placing happens later, as a step that a
 * retry loop repeats until the native window is there and the step succeeds. The fitting
 * arithmetic touches no window and works in pixels; the placing step converts window units by the
 * pixel scale on the way in and out. The loop sleeps on the thread that calls it.
 */
#include "console/startup/main_window_geometry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/windows/first_placement.hpp"

namespace orvanta::console {

using display::isValidWindowPosition;
using display::mainWindowPrefKey;

MainWindowGeometry readMainWindowGeometry(core::PreferenceStore& prefs) {
    MainWindowGeometry g;
    // Read as long long and limited before the narrowing, so a huge stored number cannot wrap
    // around in int: a stored width of 5000 becomes 2200.
    long long w = prefs.getInt(mainWindowPrefKey("width"), display::kMainDefaultWidth);
    long long h = prefs.getInt(mainWindowPrefKey("height"), display::kMainDefaultHeight);
    g.width = static_cast<int>(std::clamp<long long>(w, display::kMainMinWidth, display::kMainMaxWidth));
    g.height = static_cast<int>(std::clamp<long long>(h, display::kMainMinHeight, display::kMainMaxHeight));
    if (prefs.getBool(mainWindowPrefKey("pos_saved"), false)) {
        long long x = prefs.getInt(mainWindowPrefKey("pos_x"), display::kMainDefaultPos);
        long long y = prefs.getInt(mainWindowPrefKey("pos_y"), display::kMainDefaultPos);
        // One bad coordinate discards the pair. Clearing the flag is enough: the stored numbers
        // are not read again until a save sets it.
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
    // The size goes first because it needs no native window; when the position cannot be read, the
    // earlier saved position stays as it was.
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

std::optional<MainWindowFit> fitMainWindowInto(const platform::x11::Rect& outer, kit::SizeF canvas, kit::SizeF wanted,
                                               const platform::x11::Rect& workArea) {
    if (workArea.width <= 0 || workArea.height <= 0) return std::nullopt;
    // The frame is what the outer rectangle has beyond the canvas. With outer 1020, canvas 1000
    // and a work area of 1366, the frame is 20 and a wanted width of 1400 becomes 1346.
    const float frameW = std::max(0.0f, static_cast<float>(outer.width) - canvas.width);
    const float frameH = std::max(0.0f, static_cast<float>(outer.height) - canvas.height);
    MainWindowFit fit;
    fit.canvas = {std::max(1.0f, std::min(wanted.width, static_cast<float>(workArea.width) - frameW)),
                  std::max(1.0f, std::min(wanted.height, static_cast<float>(workArea.height) - frameH))};
    const platform::x11::Rect placed{outer.x, outer.y, static_cast<int>(std::lround(fit.canvas.width + frameW)),
                                     static_cast<int>(std::lround(fit.canvas.height + frameH))};
    const platform::x11::Rect kept = display::keptInside(placed, workArea);
    // No result means nothing needs changing from the position in outer, which the caller may have
    // replaced with the saved one.
    if (kept == outer && fit.canvas == canvas) return std::nullopt;
    fit.x = kept.x;
    fit.y = kept.y;
    return fit;
}

void placeMainWindowInWorkArea(kit::Window& window, std::optional<platform::x11::Point> saved, kit::SizeF wanted,
                               const std::function<std::optional<platform::x11::Rect>()>& workArea,
                               const std::function<void(float canvasHeight)>& fitHeight) {
    // A window manager that frames the console reports the frame soon after the map; one that
    // has said nothing after this many looks draws none.
    constexpr int kFrameLooks = 8;
    // Counted across tries, so it lives outside the step. With a valid geometry and no frame told,
    // seven looks are refused and the eighth goes ahead with the frame as reported.
    int looks = 0;
    (void)runWindowSetupStep(window, saved ? "main_window_position" : "main_window_fit", [&]() -> core::Status {
        const kit::NativeGeometry g = window.nativeGeometry();
        if (!g.valid || (!g.frameKnown && ++looks < kFrameLooks)) return core::fail(kWindowNotReady);
        // In pixels, as the screen is; the window's units are scale pixels.
        const float scale = window.PixelScale();
        const kit::SizeF canvas{static_cast<float>(g.contentWidth), static_cast<float>(g.contentHeight)};
        platform::x11::Rect outer{g.contentX - g.frameLeft, g.contentY - g.frameTop,
                                  g.contentWidth + g.frameLeft + g.frameRight,
                                  g.contentHeight + g.frameTop + g.frameBottom};
        // The saved position replaces the present one before the fit, so the window is judged
        // where it is going to stand.
        if (saved) {
            outer.x = saved->x;
            outer.y = saved->y;
        }
        const auto area = workArea ? workArea() : std::nullopt;
        // The saved size, or the content's least size where that is larger (a size saved smaller
        // than the console can be).
        const kit::SizeF least = window.LeastSize();
        const kit::SizeF meant{std::max(wanted.width, least.width) * scale, std::max(wanted.height, least.height) * scale};
        const auto fit = area ? fitMainWindowInto(outer, canvas, meant, *area) : std::nullopt;
        if (fit && !(fit->canvas == canvas)) {
            // Whole units (the window keeps them), none more than the pixels the area leaves.
            const kit::SizeF units{std::floor(fit->canvas.width / scale), std::floor(fit->canvas.height / scale)};
            if (fitHeight) fitHeight(units.height);
            window.Resize(units);
        }
        if (fit) {
            core::logf("main_window_fitted x={} y={} width={} height={}", fit->x, fit->y, std::lround(fit->canvas.width),
                       std::lround(fit->canvas.height));
            window.SetPosition(fit->x, fit->y);
        } else if (saved) {
            window.SetPosition(saved->x, saved->y);
        }
        return {};
    });
}

core::Status runWindowSetupStep(kit::Window& window, const std::string& name, const std::function<core::Status()>& step) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(30);
    auto delay = milliseconds(20);
    bool loggedFailure = false;
    // This is what the caller gets when the window closes, or the time runs out, before the step
    // has run once.
    core::Status last = core::fail(kWindowNotReady);
    while (!window.Closed()) {
        if (window.nativeReady()) {
            last = step();
            if (last) {
                if (loggedFailure) core::logf("window_setup_recovered step={}", core::quote(name));
                return last;
            }
            // Not being ready is the ordinary wait and stays out of the log.
            if (!loggedFailure && last.error().text() != kWindowNotReady) {
                core::logf("window_setup_failed step={} err={}", core::quote(name), last.error().text());
                loggedFailure = true;
            }
        }
        // Gives up before a sleep that would cross the deadline. The waits run 20, 40, 80, 160,
        // 320 and then 500 ms.
        if (steady_clock::now() + delay > deadline) break;
        std::this_thread::sleep_for(delay);
        delay = std::min<milliseconds>(delay * 2, milliseconds(500));
    }
    return last;
}

}  // namespace orvanta::console
