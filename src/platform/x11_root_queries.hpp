#pragma once
// Reads of the root window on a connection of the console's own, callable from any thread.
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/x11_window.hpp"

namespace orvanta::platform::x11 {

// The current desktop's work area (_NET_CURRENT_DESKTOP's entry of _NET_WORKAREA, clipped to the
// screen); the whole screen when the window manager sets none.
core::Result<Rect> rootWorkArea();
// The screen's monitors as RandR lists them (XRRGetMonitors: the active ones, also those that
// `xrandr --setmonitor` made), each with whether it is the primary one; empty without RandR 1.5.
core::Result<std::vector<std::pair<Rect, bool>>> rootMonitors();
// Root coordinates of the pointer.
core::Result<Point> rootPointer();

}  // namespace orvanta::platform::x11
