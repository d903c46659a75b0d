#pragma once
// The subtitle windows' text engine: shapes text with HarfBuzz on FreeType faces, measures it,
// gives the height of one subtitle line and keeps its results in bounded caches. A font that
// fails abruptly is set aside for 3 s and the theme font is used meanwhile.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "display/text/font_files.hpp"
#include "display/text/text_types.hpp"

namespace orvanta::display::text {

struct ShapedGlyph {
    unsigned glyphId = 0;
    std::size_t cluster = 0;  // index of the first rune of the text the glyph draws
    float xAdvance = 0;
    float xOffset = 0;
    float yOffset = 0;
};
// One shaped run: glyphs of one script, one direction and one face, positions in pixels.
struct ShapedRun {
    std::vector<ShapedGlyph> glyphs;  // in drawing order, left to right
    bool rightToLeft = false;
    int missingGlyphs = 0;  // glyphs no installed font has (drawn as the missing-glyph shape)
    float advance = 0;      // sum of the glyph advances
    std::string fontKey;    // cleaned path and face of the font that shaped it
    std::shared_ptr<void> face;  // the engine's sized face of the run
};
// A shaped text: its directional runs in visual order (the bidirectional algorithm), each run's
// characters drawn from the style's font or, where that font has no glyph, from an installed
// font that has one.
struct ShapedLine {
    std::vector<ShapedRun> runs;  // in drawing order, left to right
    int ascent = 0;               // whole pixels
    int descent = 0;              // whole pixels, positive below the baseline
    std::string fontKey;          // cleaned path and face of the style's font
    std::shared_ptr<void> face;   // the engine's sized face of the style's font
};

struct ShapeMetrics {
    bool ok = false;
    int ascent = 0;
    float width = 0;
    float height = 0;
};

// Text measurement of the toolkit, used when no font can shape the text.
using ToolkitMeasure = std::function<SizeF(std::string_view text, float size, const TextStyle& style)>;
// The theme's font for a style (the FontTheme installed by the application).
using ThemeFontLookup = std::function<FontResourcePtr(const TextStyle& style)>;

// Process-wide hooks; both may be replaced at any time from any thread.
void setToolkitMeasure(ToolkitMeasure fn);
void setThemeFontLookup(ThemeFontLookup fn);
SizeF toolkitMeasure(std::string_view text, float size, const TextStyle& style);

// One id for every style that draws the same pixels (visible lines and the tab width aside):
// what the text caches are keyed by, with no string formatted per measurement.
std::uint32_t overlayStyleId(const OverlayTextStyle& style);
// A cache key: the style's id, a letter for what is cached, then the text.
std::string overlayStyleKeyed(const OverlayTextStyle& style, char kind, std::string_view text);

// The font for a style: its own file unless set aside as broken, else the theme's font.
// fellBack reports that the style's file was passed over for the theme font.
FontResourcePtr overlayFontResource(const OverlayTextStyle& style, bool* fellBack = nullptr);

core::Result<ShapedLine> overlayShapeLine(std::string_view text, const OverlayTextStyle& style);
ShapeMetrics overlayShapeMetrics(std::string_view text, const OverlayTextStyle& style);

SizeF overlayMeasureText(std::string_view text, const OverlayTextStyle& style);
float overlayTextLineHeight(const OverlayTextStyle& style);
// Number of glyphs of the text drawn as a missing glyph (neither the style's font nor any
// installed font has them); -1 when the text cannot be shaped.
int overlayMissingGlyphs(std::string_view text, const OverlayTextStyle& style);
// For each rune of the text, the x at which its first glyph is drawn (pixels from the text's
// start at the left); -1 for a rune that draws no glyph of its own. Empty when it cannot be shaped.
std::vector<float> overlayRunePositions(std::string_view text, const OverlayTextStyle& style);
// The same for a shaped text of runeCount runes.
std::vector<float> shapedRunePositions(const ShapedLine& line, std::size_t runeCount);
int shapedMissingGlyphs(const ShapedLine& line);

// Sets the style's font file aside for 3 s, logging why.
void overlayMarkBrokenFont(std::string_view failure, const OverlayTextStyle& style);
bool overlayFontIsBroken(std::string_view fontPath);

// Test and benchmark hooks.
using OverlayClockFn = std::function<std::chrono::steady_clock::time_point()>;
void setOverlayClock(OverlayClockFn fn);  // null: the steady clock
// Called inside the failure guard of measuring ("measure") and rasterising ("render"); a hook
// that throws stands for a font whose code fails abruptly.
using OverlayFaultHook = std::function<void(std::string_view stage, const OverlayTextStyle& style)>;
void setOverlayFaultHook(OverlayFaultHook fn);
void overlayFaultPoint(std::string_view stage, const OverlayTextStyle& style);

struct OverlayCacheStats {
    std::size_t measureEntries = 0;
    std::size_t lineHeightEntries = 0;
    std::size_t wrapEntries = 0;
    std::size_t lineImageEntries = 0;
    std::size_t lineImageBytes = 0;
    std::uint64_t lineImageHits = 0, lineImageMisses = 0;
    std::size_t glyphEntries = 0;  // rasterised glyphs of every face at a size
    std::size_t glyphBytes = 0;
    std::size_t fontFaces = 0;  // faces at a size
    std::size_t fontFiles = 0;  // font files held in memory (each once)
};
OverlayCacheStats overlayCacheStats();
// Empties the bounded caches and the rasterised glyphs (fonts stay open).
void overlayClearTextCaches();
// Empties the broken-font table.
void overlayClearBrokenFonts();

inline constexpr std::size_t kOverlayMeasureCacheLimit = 4096;
inline constexpr std::size_t kOverlayLineHeightCacheLimit = 64;
inline constexpr std::size_t kOverlayWrapCacheLimit = 256;
// Line images and the glyphs of all faces are bounded by their bytes; faces at a size by their
// number.
inline constexpr std::size_t kOverlayLineImageCacheBytes = std::size_t{32} << 20;
inline constexpr std::size_t kOverlayGlyphCacheBytes = std::size_t{8} << 20;
inline constexpr std::size_t kOverlaySizedFaceLimit = 32;
void setOverlayLineImageCacheBytes(std::size_t bytes);
void setOverlayGlyphCacheBytes(std::size_t bytes);
void setOverlaySizedFaceLimit(std::size_t limit);

}  // namespace orvanta::display::text
