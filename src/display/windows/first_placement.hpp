#pragma once
// Where subtitle windows that have never been placed go on their first show: inside the screen's
// work area, wide enough to read, clear of each other while there is room and clear of the
// console while that leaves room too; as little on top of one another as can be when there is
// not.
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/x11_window.hpp"

namespace orvanta::display {

using ScreenRect = platform::x11::Rect;

struct WindowSize {
    int width = 0, height = 0;
};

// A window placed on its first show is never narrower than this (nor than the work area).
inline constexpr int kFirstShowLeastWidth = 640;
int leastFirstShowWidth(const ScreenRect& workArea);

// The area two rectangles share (0 when they only touch).
long long overlapArea(const ScreenRect& a, const ScreenRect& b);
// What the rectangles cover of the others and of each other.
long long overlapAmong(const std::vector<ScreenRect>& rects, const std::vector<ScreenRect>& others);

// One rectangle per wanted size, in order, inside the work area. The windows keep clear of the
// occupied rectangles (windows already there) and of each other first, then of the yielding ones
// (the console): they are made as much narrower as it takes for that, never below minWidth (a
// wanted width below it is kept). Where they cannot keep clear of the console at any such width,
// they keep their widths and cover the console least; where they cannot keep clear of each other
// either, each goes where it covers the least. A window larger than the work area is cut to it.
std::vector<ScreenRect> placeWindowsApart(const ScreenRect& workArea, const std::vector<ScreenRect>& occupied,
                                          const std::vector<ScreenRect>& yielding,
                                          const std::vector<WindowSize>& wanted, int minWidth);

// A rectangle of the same size moved as little as it takes to lie inside the area (cut to the
// area where it is larger).
ScreenRect keptInside(const ScreenRect& r, const ScreenRect& area);

// The screen's monitors, each with its part of the work area (platform::GetMonitors).
using ScreenMonitor = platform::x11::Monitor;

// The monitor a rectangle shares the most with; none when it lies on none.
std::optional<std::size_t> monitorOf(const ScreenRect& r, const std::vector<ScreenMonitor>& monitors);
// Whether a saved rectangle still lies on a monitor that is there (true when none are known).
bool liesOnAMonitor(const ScreenRect& r, const std::vector<ScreenMonitor>& monitors);
// Where the console opens: the primary monitor's work area (the first monitor's when none is).
std::optional<ScreenRect> consoleWorkArea(const std::vector<ScreenMonitor>& monitors);
// Where the subtitle windows open: with one monitor its work area; with more, the work area of
// the largest monitor the console is not on (the projector), the console's monitor being the
// primary one while the console is not on the screen.
std::optional<ScreenRect> projectionWorkArea(const std::vector<ScreenMonitor>& monitors,
                                             const std::optional<ScreenRect>& console);

}  // namespace orvanta::display
