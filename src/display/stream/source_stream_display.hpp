#pragma once
// sourceStreamDisplay: the toolkit widget every subtitle is drawn in. The state, layout and reveal
// live in SourceStreamModel; this binds them to a kit custom widget whose renderer shows one
// image per line slot over a background and a border rectangle, and steps the reveal on the
// toolkit's per-frame animation. Whoever builds a widget may set it up; from the moment the UI
// thread first lays it out, its feeds, style and layout belong to the UI thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "display/stream/source_stream_model.hpp"
#include "display/stream/source_stream_render.hpp"
#include "kit/custom.hpp"
#include "kit/resource.hpp"

namespace orvanta::display {

class KitFrameTicks;

class SourceStreamDisplay : public kit::CustomWidget {
public:
    // The widget with its construction values; owners then call SetReveal(true) and SetStyle.
    // The reveal takes its time from the clock and its frames from the toolkit.
    static std::shared_ptr<SourceStreamDisplay> New(core::Clock& clock = core::systemClock());

    void SetStyle(const SourceStreamStyle& style);
    SourceStreamStyle GetStyle() const;  // any thread
    // liveJoin: how the live text meets the committed text (the recogniser's spacing where the
    // live text goes on from a committed piece of the same utterance).
    void SetStreaming(std::string_view committed, std::string_view live,
                      pipeline::JoinSpacing liveJoin = pipeline::JoinSpacing::ByScript);
    void SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live);
    void SetReveal(bool enabled);

    SourceStreamModel& model() { return *m_model; }
    // The lines drawn at the last layout, one a line.
    std::string ShownText() const override;
    // The lines drawn at the last layout with how each was drawn: {"lines": [{"text", "align"
    // ("left" or "right"), "missing_glyphs", "words" (in the order drawn, left to right)}],
    // "missing_glyphs": the sum, "font": the file name of the font the style names (empty: the
    // theme's), "drawn": {"last": the number of the last text, "texts": the different texts
    // drawn, oldest first, the last one numbered "last"}}. Once a reader has said what it took
    // (DetailsTaken), every text drawn after that is kept until it is taken, the last one drawn
    // always: a reader that falls behind the talk still sees every text that stood between two
    // of its readings, however many. Before any reader took some, the last kDrawnKept are kept.
    std::string ShownDetails() const override;
    // The drawn texts numbered up to upTo are taken: they are let go, but for the last one drawn.
    void DetailsTaken(std::uint64_t upTo) override;
    static constexpr std::size_t kDrawnKept = 64;
    // The UI thread has laid the widget out: it is the UI thread's from now on.
    bool live() const { return m_live.load(); }

    SourceStreamDisplay(std::unique_ptr<KitFrameTicks> ticks);
    ~SourceStreamDisplay() override;

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override;

private:
    friend class SourceStreamDisplayRenderer;
    void expectUIThread(std::string_view what) const;
    void laidOut();
    // What a layout drew, kept as it is: the details are put together when they are asked for,
    // the ink of each line (the box of its image's painted pixels) among them.
    struct ShownLine {
        std::string text;
        SourceStreamLineInfo info;
        float x = 0, y = 0;  // where the line's image stands in the widget
        text::ImagePtr image;
        int shownWidth = 0;  // the image's columns shown, from its left edge
    };
    void setShown(std::string text, std::vector<ShownLine> lines, std::string font);
    // The box of a line image's painted pixels among its shown columns, in the image's pixels.
    struct InkBox {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::vector<std::optional<InkBox>> inksOf(const std::vector<ShownLine>& lines) const;

    std::unique_ptr<KitFrameTicks> m_ticks;  // outlives the model, which refers to it
    std::shared_ptr<SourceStreamModel> m_model;
    std::atomic<bool> m_live{false};
    mutable std::mutex m_shownMu;
    std::string m_shownText;     // under m_shownMu
    std::vector<ShownLine> m_shownLines;  // under m_shownMu
    std::string m_shownFont;              // under m_shownMu: the style's font file's name
    std::deque<std::string> m_drawn;  // under m_shownMu: the different texts drawn, not yet let go
    std::uint64_t m_drawnCount = 0;   // under m_shownMu: how many different texts were drawn
    bool m_drawnTaken = false;        // under m_shownMu: a reader has taken drawn texts
    // The ink of the line images last asked about (an image's pixels never change): a reader that
    // polls the details does not scan a line again while it stands.
    struct InkSeen {
        text::ImagePtr image;
        int shownWidth = 0;
        std::optional<InkBox> ink;
    };
    mutable std::mutex m_inkMu;
    mutable std::vector<InkSeen> m_inkSeen;  // under m_inkMu
};

using SourceStreamDisplayPtr = std::shared_ptr<SourceStreamDisplay>;

}  // namespace orvanta::display
