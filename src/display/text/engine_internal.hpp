#pragma once
// Private to the text engine's .cpp files: its bounded caches and the glyph rasteriser.
#include <cstdint>
#include <string>
#include <vector>

#include "display/text/bounded_cache.hpp"
#include "display/text/overlay_text.hpp"

namespace orvanta::display::text::detail {

BoundedCache<SizeF>& measureCache();
BoundedCache<float>& lineHeightCache();
BoundedCache<std::vector<std::string>>& wrapCache();
BoundedCache<ImagePtr>& lineImageCache();

// Shapes with the resolved font; fellBack tells that a broken font was passed over.
core::Result<ShapedLine> shapeLine(std::string_view text, const OverlayTextStyle& style, bool* fellBack);

// Draws the shaped line into the image: pen starts at penX, baseline at baselineY.
void rasterizeShapedLine(const ShapedLine& line, float textSize, core::Rgba color, RgbaImage& image, float penX,
                         float baselineY);

OverlayTextStyle effectiveStyle(const OverlayTextStyle& style);

// Measurements on this thread that were not cached because they fell back or failed; results
// built from such measurements (wrapped lines) are not cached either.
std::uint64_t& uncachedMeasurements();

}  // namespace orvanta::display::text::detail
