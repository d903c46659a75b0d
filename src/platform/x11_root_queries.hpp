#pragma once
// Reads of the root window on a connection of the console's own, callable from any thread.
#include "core/error.hpp"
#include "platform/x11_window.hpp"

namespace orvanta::platform::x11 {

// The current desktop's work area (_NET_CURRENT_DESKTOP's entry of _NET_WORKAREA, clipped to the
// screen); the whole screen when the window manager sets none.
core::Result<Rect> rootWorkArea();
// Root coordinates of the pointer.
core::Result<Point> rootPointer();

}  // namespace orvanta::platform::x11
