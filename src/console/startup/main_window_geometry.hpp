#pragma once
// The main window's geometry preferences ("main.window." keys): read with limits at start-up,
// saved when the console closes.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/prefs.hpp"
#include "display/windows/window_geometry.hpp"
#include "kit/window.hpp"
#include "platform/x11_window.hpp"

namespace orvanta::console {

// The limits and keys are the window-geometry table's (display/window_geometry.hpp).
struct MainWindowGeometry {
    int width = display::kMainDefaultWidth, height = display::kMainDefaultHeight;
    bool hasPosition = false;  // a saved position inside the limits
    int x = 0, y = 0;
};

// Reads the size (limited to 640..2200 by 600..1400) and, when "main.window.pos_saved" is true,
// the position; a saved position outside -31999..31999 sets "main.window.pos_saved" to false.
MainWindowGeometry readMainWindowGeometry(core::PreferenceStore& prefs);

// Where the console goes, and how large its canvas is, so that its outer rectangle (canvas and
// frame) lies inside the work area: the wanted canvas size (the saved one) as far as the area has
// room for it, whatever size the window has now (a window manager cuts a new window to the
// monitor it maps it on), moved as little as it takes. None when it lies inside already at that
// size.
struct MainWindowFit {
    int x = 0, y = 0;
    kit::SizeF canvas;
};
std::optional<MainWindowFit> fitMainWindowInto(const platform::x11::Rect& outer, kit::SizeF canvas, kit::SizeF wanted,
                                               const platform::x11::Rect& workArea);

// Once the console is on the screen and its frame is known (or the window manager has shown it
// long enough without telling one): at the saved position when one is given, and then, where it
// sticks out of the work area, moved in and given the wanted canvas size (never less than the
// content's least size) as far as the area has room for it (wanted and the height fitHeight gets
// are in the window's units, the screen in pixels). fitHeight lowers the content's least height
// to the canvas height first. Runs on a background task, as the setup step
// "main_window_position" with a saved position, else "main_window_fit".
void placeMainWindowInWorkArea(kit::Window& window, std::optional<platform::x11::Point> saved, kit::SizeF wanted,
                               const std::function<std::optional<platform::x11::Rect>()>& workArea,
                               const std::function<void(float canvasHeight)>& fitHeight);

// Canvas size rounded; the native (outer) position when it can be read and lies within the limits.
void saveMainWindowState(core::PreferenceStore& prefs, kit::Window& window);

// Runs step until the window's native window is ready and step succeeds, for at most 30 s, backing
// off from 20 ms to 500 ms; logs a failure once and a later recovery. Returns the last result.
core::Status runWindowSetupStep(kit::Window& window, const std::string& name, const std::function<core::Status()>& step);

// The message with which a step reports a native window that does not exist yet.
inline constexpr const char* kWindowNotReady = "字幕窗口尚未准备好，请先显示字幕端";

}  // namespace orvanta::console
