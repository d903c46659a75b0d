#pragma once
// Turns the stream's visible lines into one image per line slot; a slot is re-rendered only when
// what it shows changed. The toolkit widget places the images this produces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/stream/source_stream_model.hpp"
#include "display/text/overlay_wrap.hpp"
#include "display/text/text_types.hpp"

namespace orvanta::display {

// What a drawn line shows, for whoever checks the drawing.
struct SourceStreamLineInfo {
    bool rightAligned = false;
    int missingGlyphs = 0;               // glyphs drawn as the missing-glyph shape
    std::vector<std::string> drawnWords;  // the line's words in the order drawn, left to right
};

// One line of runs drawn edge to edge: shadow pass, then text pass. A right-to-left line (one
// holding right-to-left letters) is drawn against the right edge, its first run rightmost. With
// Skip its pieces are drawn without being remembered. The renderer below draws the newest line of
// the stream from a plan instead, which changes with each result and reveal frame.
text::ImagePtr renderSourceStreamLine(const std::vector<SourceStreamRun>& runs, float innerWidth, float lineHeight,
                                      const SourceStreamStyle& style,
                                      text::LineImageCaching caching = text::LineImageCaching::Store,
                                      SourceStreamLineInfo* info = nullptr);

// A line as the pieces it is drawn from: per pass (shadow, then text) each run's piece at its x.
struct SourceStreamLinePlan {
    int width = 1, height = 1;
    struct Piece {
        int x = 0;
        text::LinePiecePlan plan;
    };
    std::vector<Piece> pieces;  // in drawing order
};
SourceStreamLinePlan planSourceStreamLine(const std::vector<SourceStreamRun>& runs, float innerWidth,
                                          float lineHeight, const SourceStreamStyle& style,
                                          SourceStreamLineInfo* info = nullptr);
// For each column of a planned line, a hash of everything its pixels are made from (0: nothing
// is drawn there): two columns of the same hash have the same pixels.
std::vector<std::uint64_t> sourceStreamLineColumns(const SourceStreamLinePlan& plan);
// The columns [first, second) from the first to the last where a and b differ, each read as
// empty from its shown width on (empty when none).
std::pair<int, int> differingColumns(const std::vector<std::uint64_t>& a, int aShown, const std::vector<std::uint64_t>& b,
                                     int bShown);
// Draws a planned line: the same pixels as renderSourceStreamLine. Given an image of the same size
// that differs from the line only in the columns cols, those columns alone are drawn, over a copy
// of it (or it itself when cols is empty).
text::ImagePtr drawSourceStreamLine(const SourceStreamLinePlan& plan, const text::ImagePtr& beforeImage,
                                    std::pair<int, int> cols);

struct SourceStreamSlot {
    text::ImagePtr image;
    std::string text;  // what the image reads
    SourceStreamLineInfo info;
    float x = 0, y = 0, width = 0, height = 0;
    // The image's columns shown, from its left edge (its width: all of it). The line being
    // revealed shows the start of the line it heads for, drawn once.
    int shownWidth = 0;
    bool visible = false;
    bool changed = false;  // the slot shows another line since the last layout
    // The columns of what the slot shows that differ from what it showed before (all of them
    // when that is not known), and the columns of its image that differ from its image before;
    // rows are all of the image's.
    int changedFrom = 0, changedTo = 0;
    int texelsFrom = 0, texelsTo = 0;
};

struct SourceStreamFrame {
    float width = 0, height = 0;
    core::Rgba background;
    core::Rgba border;
    std::vector<SourceStreamSlot> slots;
};

class SourceStreamRenderer {
public:
    explicit SourceStreamRenderer(SourceStreamModel& model) : m_model(model) {}

    // Adds missing slots (never removes any) so there are at least visibleLines of them.
    void syncSlots();
    // Shows the newest lines that the height holds, at most visibleLines of them: when the lines
    // do not all fit, the oldest are the ones left out.
    const SourceStreamFrame& layout(float width, float height);
    const SourceStreamFrame& frame() const { return m_frame; }
    std::size_t renderedLines() const { return m_rendered; }

private:
    // A line's image, shown by whichever slot shows the line; with the signatures of its columns
    // where the line being revealed may show part of it.
    struct DrawnLine {
        text::ImagePtr image;
        SourceStreamLineInfo info;
        std::vector<std::uint64_t> columns;
        std::uint64_t used = 0;  // the last layout that showed it or headed for it
        bool headedFor = false;  // a line of the text the reveal heads for
    };
    // What a slot shows: its image and that image's column signatures (null: not known).
    struct Shown {
        text::ImagePtr image;
        const std::vector<std::uint64_t>* columns = nullptr;
    };
    // The image of a line of the text the reveal heads for, drawn if it is not yet.
    DrawnLine* finalLine(const SourceStreamLine& line, const Shown& base, float iw, float lh,
                         const SourceStreamStyle& style);
    // Of the lines headed for, the one whose start the line shows: the same glyphs in its first
    // columns up to `to`, where the line ends, following the line before it.
    DrawnLine* startOf(const SourceStreamLine& line, const SourceStreamLine* before, const std::vector<std::uint64_t>& columns,
                       int to, const Shown& base, float iw, float lh, const SourceStreamStyle& style);
    static void placeSlot(SourceStreamSlot& slot, std::size_t i, const SourceStreamStyle& style, float iw, float lh);

    SourceStreamModel& m_model;
    SourceStreamFrame m_frame;
    std::vector<std::string> m_keys;                           // what each slot shows
    std::vector<bool> m_growing;  // the slot shows what was the newest line: it may take its final words
    std::vector<std::vector<std::uint64_t>> m_columns;         // of the slots' images, where known
    std::unordered_map<std::string, DrawnLine> m_drawn;        // by what the line is drawn from
    std::vector<SourceStreamLine> m_finals;                    // the lines the reveal heads for
    std::uint64_t m_styleGeneration = 0;
    float m_innerWidth = -1, m_lineHeight = -1;
    std::uint64_t m_pass = 0;
    std::size_t m_rendered = 0;
};

}  // namespace orvanta::display
