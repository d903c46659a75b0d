#pragma once
// Value types shared by the subtitle text engine: styles, sizes and straight-alpha RGBA images.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/color.hpp"
#include "kit/resource.hpp"

namespace orvanta::display::text {

// The toolkit's text style as the engine sees it; a tabWidth of 1000 or more names a font slot.
struct TextStyle {
    bool bold = false;
    bool italic = false;
    bool monospace = false;
    bool symbol = false;
    int tabWidth = 0;
    bool operator==(const TextStyle&) const = default;
};

struct PointF {
    float x = 0;
    float y = 0;
    bool operator==(const PointF&) const = default;
};

struct SizeF {
    float width = 0;
    float height = 0;
    bool operator==(const SizeF&) const = default;
};

// The style of one piece of overlay text.
struct OverlayTextStyle {
    core::Rgba textColor{255, 255, 255, 255};
    core::Rgba shadowColor{0, 0, 0, 0};
    float textSize = 0;
    int visibleLines = 0;  // carried for the widget; not part of any cache key
    bool shadowEnabled = false;
    PointF shadowOffset;
    TextStyle textStyle;
    std::string fontPath;  // empty: the theme's font
    // The language code of the text ("ja"): a font collection draws it with that language's face,
    // also where the text alone does not tell (Han characters without kana or Hangul).
    std::string language;
};

// 8 bits a channel, straight (not premultiplied) alpha, rows top to bottom: the toolkit's image
// data, so that a line drawn here goes to the screen without a copy.
struct RgbaImage : kit::ImageData {
    RgbaImage() = default;
    RgbaImage(int w, int h) {
        width = w;
        height = h;
        rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    }

    std::uint8_t* at(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* at(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    std::size_t byteSize() const { return rgba.size(); }
};

using ImagePtr = std::shared_ptr<const RgbaImage>;

// A glyph's coverage as the rasteriser made it, 8 bits a pixel, rows top to bottom.
struct GlyphCoverage {
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> cover;  // width * rows
};
// A glyph placed in an image: the top-left pixel its coverage is drawn at. Coverages are made
// once per glyph of a sized face, so equal placements draw equal pixels.
struct PlacedGlyph {
    std::shared_ptr<const GlyphCoverage> coverage;
    int x = 0;
    int y = 0;
    bool operator==(const PlacedGlyph&) const = default;
};

// Composites src over dst at (dx, dy), source-over in straight alpha; clipped to dst.
void compositeOver(RgbaImage& dst, const RgbaImage& src, int dx, int dy);

}  // namespace orvanta::display::text
