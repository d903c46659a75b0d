#pragma once
// Where subtitle windows that have never been placed go on their first show: inside the screen's
// work area, clear of the console and of each other while there is room, and as little on top of
// one another as can be when there is not.
#include <vector>

#include "platform/x11_window.hpp"

namespace orvanta::display {

using ScreenRect = platform::x11::Rect;

struct WindowSize {
    int width = 0, height = 0;
};

// The area two rectangles share (0 when they only touch).
long long overlapArea(const ScreenRect& a, const ScreenRect& b);

// One rectangle per wanted size, in order, inside the work area and apart from the occupied
// rectangles and from each other. When they do not all fit at their own widths, every window is
// made as much narrower as it takes, never below minWidth; when they do not fit even then, each
// goes where it covers the least of what is already there. A window larger than the work area is
// cut to it.
std::vector<ScreenRect> placeWindowsApart(const ScreenRect& workArea, const std::vector<ScreenRect>& occupied,
                                          const std::vector<WindowSize>& wanted, int minWidth);

}  // namespace orvanta::display
