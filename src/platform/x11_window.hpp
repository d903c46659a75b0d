#pragma once
// X11 / EWMH requests on one client window, the native half of window control. Every function
// must run on the thread that owns the display connection (the GLFW main thread in the
// application); protocol errors are trapped and come back as "<call> failed: <cause>".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

struct _XDisplay;  // Xlib's Display

namespace orvanta::platform::x11 {

using Display = ::_XDisplay;
using WindowId = unsigned long;  // Xlib's Window (an XID)

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle in root coordinates.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// _NET_FRAME_EXTENTS: the WM frame around the client area (all zero when undecorated or unknown).
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

struct MapSnapshot {
    bool viewable = false;  // map state IsViewable
    bool iconic = false;    // WM_STATE Iconic or _NET_WM_STATE_HIDDEN
};

// The part of the screen the window manager leaves to ordinary windows: the desktop's entry of
// _NET_WORKAREA (four values per desktop: x, y, width, height), clipped to the screen. None when
// the entry is missing or empty.
std::optional<Rect> workAreaOfDesktop(const std::vector<long>& workAreas, long desktop, Rect screen);

// One monitor of the screen (RandR's monitor list, which `xrandr --setmonitor` sets too) and the
// part of it the window manager leaves to ordinary windows: the monitor cut by the desktop's work
// area, which spans every monitor.
struct Monitor {
    Rect area;
    Rect workArea;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// The rectangle two share; none when they share no pixel.
std::optional<Rect> intersection(const Rect& a, const Rect& b);

// Each monitor with its work area. A monitor that the work area leaves nothing of keeps itself as
// its work area (a work area can lag behind a monitor just added). Empty monitors are dropped.
std::vector<Monitor> monitorsInWorkArea(const std::vector<std::pair<Rect, bool>>& monitors, const Rect& workArea);

// True when a compositing manager owns _NET_WM_CM_S<screen>; -1 means the default screen.
bool compositorActive(Display* dpy, int screen = -1);

// Adds or removes one _NET_WM_STATE atom ("_NET_WM_STATE_ABOVE", ...): a client message to the
// WM while the window is managed, the property itself while it is withdrawn.
core::Status setNetWmState(Display* dpy, WindowId w, std::string_view state, bool on);
// The window's _NET_WM_STATE atoms by name.
core::Result<std::vector<std::string>> netWmState(Display* dpy, WindowId w);

// _MOTIF_WM_HINTS decorations, the same hint GLFW's DECORATED attribute writes.
core::Status setDecorated(Display* dpy, WindowId w, bool decorated);
// WM_HINTS input false, skip taskbar and pager, utility type; off restores the ordinary hints.
core::Status setNoActivate(Display* dpy, WindowId w, bool on);
// _NET_WM_WINDOW_OPACITY as GLFW writes it (0xFFFFFFFF * opacity).
core::Status setOpacityProperty(Display* dpy, WindowId w, double opacity);

FrameExtents frameExtents(Display* dpy, WindowId w);
core::Status moveWindow(Display* dpy, WindowId w, int x, int y);
core::Status resizeWindow(Display* dpy, WindowId w, int width, int height);
core::Status moveResizeWindow(Display* dpy, WindowId w, int x, int y, int width, int height);

// XRaiseWindow, then _NET_ACTIVE_WINDOW with source 2 (a pager) when activate is set.
core::Status raiseWindow(Display* dpy, WindowId w, bool activate);
core::Status lowerWindow(Display* dpy, WindowId w);

core::Result<MapSnapshot> mapSnapshot(Display* dpy, WindowId w);

// The window's top-level ancestor (its WM frame, or itself when not reparented).
core::Result<WindowId> topLevelAncestor(Display* dpy, WindowId w);
// The root's children, bottom first (XQueryTree order).
core::Result<std::vector<WindowId>> stackingOrder(Display* dpy);

}  // namespace orvanta::platform::x11
