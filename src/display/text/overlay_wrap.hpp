#pragma once
// Breaking overlay text into lines, the splitting helpers the stream widget's incremental wrapper
// shares, and rasterising one line (text pass or shadow pass) into a transparent image.
#include <string>
#include <string_view>
#include <vector>

#include "display/text/text_types.hpp"

namespace orvanta::display::text {

struct ScriptSegment {
    std::string text;
    bool latin = false;
    bool operator==(const ScriptSegment&) const = default;
};

enum class LinePass { Text, Shadow };
// Whether a rasterised line goes into the line-image cache.
enum class LineImageCaching { Store, Skip };

bool isThaiText(std::string_view text);
bool isLatinOrCyrillicText(std::string_view text);
float overlayWrapSafetyMargin(std::string_view text, float size);

// Runs of non-blank characters, each with the spaces and tabs after it; leading blanks form a
// token of their own.
std::vector<std::string> splitWords(std::string_view text);
// One rune and the combining marks after it, for each cluster.
std::vector<std::string> overlayTextClusters(std::string_view text);
// Pieces whose characters are all latin (Latin, Cyrillic, decimal digits) or all not.
std::vector<ScriptSegment> splitScriptSegments(std::string_view text);

std::vector<std::string> wrapOverlayText(std::string_view text, float maxWidth, const OverlayTextStyle& style);

// What one pass of a line piece draws: the piece's image size, the colour and its glyphs in
// drawing order. Two plans of one size and colour draw the same pixels wherever no glyph after
// the first one in which they differ lies.
struct LinePiecePlan {
    int width = 1;
    int height = 1;
    core::Rgba color;
    std::vector<PlacedGlyph> glyphs;
    bool cacheable = true;  // false: drawn with a stand-in font, or nothing could be drawn
};
LinePiecePlan planOverlayTextLine(std::string_view text, LinePass pass, float width, float height,
                                  const OverlayTextStyle& style);
// Columns [from, to) of a planned piece, as an image of to - from columns (0 <= from < to <= width).
RgbaImage drawLinePieceColumns(const LinePiecePlan& plan, int from, int to);

ImagePtr renderOverlayTextLine(std::string_view text, LinePass pass, float width, float height,
                               const OverlayTextStyle& style, LineImageCaching caching = LineImageCaching::Store);

}  // namespace orvanta::display::text
