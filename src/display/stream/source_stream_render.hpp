#pragma once
// Turns the stream's visible lines into one image per line slot; a slot is re-rendered only when
// what it shows changed. The toolkit widget places the images this produces.
#include <cstddef>
#include <optional>
#include <utility>
#include <string>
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
// The columns [first, second) of the line whose pixels can differ between the two plans: from
// the first to the last column where what its pixels are made from differs (empty when none).
std::pair<int, int> sourceStreamLineChange(const SourceStreamLinePlan& before, const SourceStreamLinePlan& after);
// Draws a planned line: the same pixels as renderSourceStreamLine. Given the plan and image the
// slot showed before, only the columns that change are drawn, over a copy of that image (or that
// image itself when nothing changes); changed gets those columns, the whole width without one.
text::ImagePtr drawSourceStreamLine(const SourceStreamLinePlan& plan, const SourceStreamLinePlan* before,
                                    const text::ImagePtr& beforeImage, std::pair<int, int>* changed = nullptr);

struct SourceStreamSlot {
    text::ImagePtr image;
    std::string text;  // what the image reads
    SourceStreamLineInfo info;
    float x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
    bool changed = false;  // the image was rendered anew by the last layout
    // The columns of the image that differ from the slot's image before it (all of them when the
    // line was drawn whole); rows are all of the image's.
    int changedFrom = 0, changedTo = 0;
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
    SourceStreamModel& m_model;
    SourceStreamFrame m_frame;
    std::vector<std::string> m_keys;
    std::vector<std::optional<SourceStreamLinePlan>> m_plans;  // of slots drawn from a plan
    std::string m_styleKey;
    std::size_t m_rendered = 0;
};

}  // namespace orvanta::display
