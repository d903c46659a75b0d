#pragma once
// Turns the stream's visible lines into one image per line slot; a slot is re-rendered only when
// what it shows changed. The toolkit widget places the images this produces.
#include <cstddef>
#include <string>
#include <vector>

#include "display/source_stream_model.hpp"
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
// holding right-to-left letters) is drawn against the right edge, its first run rightmost. A line
// that is still being revealed changes every frame: its images are drawn without being remembered.
text::ImagePtr renderSourceStreamLine(const std::vector<SourceStreamRun>& runs, float innerWidth, float lineHeight,
                                      const SourceStreamStyle& style,
                                      text::LineImageCaching caching = text::LineImageCaching::Store,
                                      SourceStreamLineInfo* info = nullptr);

struct SourceStreamSlot {
    text::ImagePtr image;
    std::string text;  // what the image reads
    SourceStreamLineInfo info;
    float x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
    bool changed = false;  // the image was rendered anew by the last layout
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
    std::string m_styleKey;
    std::size_t m_rendered = 0;
};

}  // namespace orvanta::display
