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

// Where the glyphs of the shaped line are drawn, in drawing order: pen starts at penX, baseline
// at baselineY. Each glyph is rasterised once per sized face; later placements reuse it.
std::vector<PlacedGlyph> placeShapedLine(const ShapedLine& line, float penX, float baselineY);
// Draws placed glyphs in the colour, source over, into an image whose column 0 stands for
// column originX of the placements; clipped to the image.
void drawPlacedGlyphs(const std::vector<PlacedGlyph>& glyphs, core::Rgba color, RgbaImage& image, int originX = 0);

OverlayTextStyle effectiveStyle(const OverlayTextStyle& style);

// Measurements on this thread that were not cached because they fell back or failed; results
// built from such measurements (wrapped lines) are not cached either.
std::uint64_t& uncachedMeasurements();

}  // namespace orvanta::display::text::detail
