#pragma once
// The background window's picture: read from a file and fitted to the window, tiled or scaled.
#include <string_view>

#include "kit/resource.hpp"

namespace orvanta::display {

inline constexpr std::string_view kBackgroundModeStretch = "拉伸";
inline constexpr std::string_view kBackgroundModeTile = "平铺";

// The picture for a window size: tiled for "平铺", else scaled whole (Catmull-Rom, aspect not
// kept); a transparent 1 x 1 picture for a size that is not positive.
kit::ImagePtr composeBackgroundImage(const kit::ImagePtr& picture, std::string_view mode, int width, int height);
// The decoded picture, or none for a blank path or a file that cannot be read or decoded.
kit::ImagePtr loadBackgroundImage(std::string_view path);

}  // namespace orvanta::display
