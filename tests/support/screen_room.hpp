#pragma once
// Whether a screen has room for subtitle windows opened on it: room to keep them apart when the
// work area holds a grid of that many cells as large as the largest window at the least
// first-show width; room to keep them off the console as well when the bands beside, above and
// below the console hold that many such cells.
#include <algorithm>
#include <cstddef>

namespace orvanta::testing {

struct RoomBox {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

inline std::size_t cellsIn(int width, int height, int cellW, int cellH) {
    if (width <= 0 || height <= 0 || cellW <= 0 || cellH <= 0) return 0;
    return static_cast<std::size_t>(width / cellW) * static_cast<std::size_t>(height / cellH);
}

// The least width of a window on its first show.
inline int leastWidthOn(const RoomBox& area) { return std::min(640, area.width); }

inline bool roomApart(const RoomBox& area, std::size_t windows, int tallest) {
    return windows <= cellsIn(area.width, area.height, leastWidthOn(area), tallest);
}

inline bool roomBesideConsole(const RoomBox& area, const RoomBox& console, std::size_t windows, int tallest) {
    const int least = leastWidthOn(area);
    const int left = std::clamp(console.x, area.x, area.right()), right = std::clamp(console.right(), area.x, area.right());
    const int top = std::clamp(console.y, area.y, area.bottom()), bottom = std::clamp(console.bottom(), area.y, area.bottom());
    const std::size_t cells = cellsIn(left - area.x, area.height, least, tallest) +
                              cellsIn(area.right() - right, area.height, least, tallest) +
                              cellsIn(right - left, top - area.y, least, tallest) +
                              cellsIn(right - left, area.bottom() - bottom, least, tallest);
    return windows <= cells;
}

}  // namespace orvanta::testing
