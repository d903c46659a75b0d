#pragma once
// The main window's geometry preferences ("main.window." keys): read with limits at start-up,
// saved when the console closes.
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/prefs.hpp"
#include "display/window_geometry.hpp"
#include "kit/window.hpp"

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

// Canvas size rounded; the native (outer) position when it can be read and lies within the limits.
void saveMainWindowState(core::PreferenceStore& prefs, kit::Window& window);

// Runs step until the window's native window is ready and step succeeds, for at most 30 s, backing
// off from 20 ms to 500 ms; logs a failure once and a later recovery. Returns the last result.
core::Status runWindowSetupStep(kit::Window& window, const std::string& name, const std::function<core::Status()>& step);

// The message with which a step reports a native window that does not exist yet.
inline constexpr const char* kWindowNotReady = "字幕窗口尚未准备好，请先显示字幕端";

}  // namespace orvanta::console
