#pragma once
// The subtitle stream's state without a toolkit: its two text feeds (committed + live text, or
// locked cues + live preview), the incremental line layout, and the typewriter reveal stepped by
// display frames from an injected tick source. Only the tail of a feed that can still be shown is
// kept, laid out and revealed, so neither a frame nor a new cue costs more late in a long talk
// than early in it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "display/stream/source_stream_layout.hpp"
#include "display/text/unicode_text.hpp"
#include "pipeline/stream_accumulator.hpp"

namespace orvanta::display {

// Display frames, for the typewriter reveal.
class FrameTicks {
public:
    virtual ~FrameTicks() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // From the next display frame on, runs tick once a frame on the UI thread until it returns
    // false. Answers false when no frames can be had (no toolkit loop); nothing is then called.
    virtual bool start(std::function<bool()> tick) = 0;
};

class SourceStreamModel : public std::enable_shared_from_this<SourceStreamModel> {
public:
    // The reveal advances in steps of this length. A frame takes every step that fell due since
    // the last one, up to a second of them: a stalled frame is caught up, not lost, and only a
    // longer stall goes on from now.
    static constexpr auto kRevealStep = std::chrono::milliseconds(16);
    static constexpr int kMaxRevealStepsPerFrame = 62;
    // A reveal this far behind its text has stopped keeping up (a fast speaker, a translation
    // that arrives in a burst): its rate then follows the backlog without the top rate, and does
    // not fall again until the reveal has shown all it heads for. Whatever stood waiting is then
    // on screen within 1.8 s, the last words of a talk too: a rate that fell with the backlog
    // would leave them waiting twice as long as the words before them.
    static constexpr long kCatchUpBacklogRunes = 60;

    static std::shared_ptr<SourceStreamModel> create(FrameTicks& ticks);

    SourceStreamModel(const SourceStreamModel&) = delete;
    SourceStreamModel& operator=(const SourceStreamModel&) = delete;

    // Redraws the widget; called on the UI side, may be replaced at any time.
    void setRefresh(std::function<void()> refresh);

    // The feeds, the style and the layout belong to the UI thread.
    void SetStyle(const SourceStreamStyle& style);
    // A copy of the style, safe from any thread.
    SourceStreamStyle GetStyle() const;
    void SetStreaming(std::string_view committed, std::string_view live,
                      pipeline::JoinSpacing liveJoin = pipeline::JoinSpacing::ByScript);
    void SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live);
    void SetReveal(bool enabled);

    std::vector<SourceStreamLine> displayLines(float width);
    // Whether the reveal has text left to show.
    bool revealing() const;
    // While the reveal runs: the lines displayLines will give once it has shown all the text it
    // heads for, as far as the lines shown now tell (false, out untouched, when nothing is being
    // revealed).
    bool finalDisplayLines(float width, std::vector<SourceStreamLine>& out);
    // Bumped by every SetStyle (UI side).
    std::uint64_t styleGeneration() const { return m_styleGeneration; }
    // The direction every line of the feed's paragraph is laid out in.
    ParagraphDirection paragraphDirection() const;
    float lineHeight() const;
    text::SizeF MinSize() const;

    struct RevealSplit {
        std::string committed;
        std::string live;
        bool inProgress = false;
    };
    // shown: what the split would be with that many runes shown, in place of the reveal's count.
    RevealSplit revealSplit(std::optional<long> shown = {}) const;

    // What of the locked cues the reveal shows: the first fullCues kept cues whole, then the
    // first partialRunes runes of the next one when partialRunes > 0, then the live text when
    // every cue is shown.
    struct RevealedCues {
        bool allCues = true;
        std::size_t fullCues = 0;
        long partialRunes = 0;
        std::string live;
    };
    RevealedCues revealedCues(std::optional<long> shown = {}) const;
    // The visible cue texts when n runes of the joined cues are shown (the separator a join puts
    // between two cues counts, but is never drawn).
    std::vector<std::string> truncateCues(long n) const;

    struct RevealState {
        bool enabled = false;
        std::string full;  // the text the reveal heads for
        long total = 0;
        long shown = 0;
        long commitLen = 0;
        bool running = false;
    };
    RevealState revealState() const;

    // Feed state, for the widget and tests. committed() and cueTexts() hold the kept tail.
    bool lockedCueLayout() const { return m_lockedCueLayout; }
    const std::string& committed() const { return m_committed; }
    const std::string& live() const { return m_live; }
    std::vector<std::string> cueTexts() const;
    // The runes of a feed that are kept: enough to fill the visible lines many times over.
    long keptRunesBudget() const;

    // Counts wrapped pieces of layout work, so tests can see what a layout re-wrapped.
    struct LayoutCounters {
        std::uint64_t committedRebuilds = 0;
        std::uint64_t committedSuffixWraps = 0;
        std::uint64_t cueWraps = 0;
        std::uint64_t liveWraps = 0;
    };
    LayoutCounters layoutCounters() const { return m_counters; }

    // The lines the layout still holds (shown or not): bounded whatever the length of the talk.
    std::size_t heldLines() const;

private:
    explicit SourceStreamModel(FrameTicks& ticks);

    struct CueRecord {
        std::string raw;   // as handed in: an unchanged cue is recognised by it
        std::string text;  // normalised, never empty
        long runes = 0;
        long end = 0;  // runes of the joined kept cues up to the end of this one, separators counted
        char32_t first = 0, last = 0, beforeLast = 0;
        text::StrongDirection direction = text::StrongDirection::None;
    };
    // The text the live part was wrapped onto, and the wrapped live text.
    struct LiveTail {
        std::uint64_t baseGeneration = 0;
        pipeline::JoinSpacing join = pipeline::JoinSpacing::ByScript;
        std::string text;
        WrapLineState state;
    };
    struct LayoutCache {
        std::string committedText;
        float layoutWidth = -1;
        WrapLineState committedState;
        std::uint64_t generation = 1;  // bumped whenever committedState changes
        std::size_t releasedAt = 0;    // completeCount when older lines were last let go
    };
    struct CueLayoutCache {
        float layoutWidth = -1;
        WrapLineState base;  // what comes before the first kept cue
        std::vector<WrapLineState> tails;  // after each kept cue; fewer than the cues when behind
        std::uint64_t generation = 1;      // bumped whenever the tail of the last cue changes
        std::size_t partialIndex = 0;
        long partialRunes = 0;
        std::uint64_t partialGeneration = 0;
        WrapLineState partialState;
    };

    void refreshNow();
    void invalidateLayoutCache() { m_layoutCache = {}; }
    void invalidateCueLayoutCache() { m_cueCache = {}; }
    void leaveLockedCueFeed();
    void leaveStreamingFeed();

    std::vector<SourceStreamLine> allDisplayLines(float width, std::size_t maxLines);
    // Lines as displayLines gives them: trimmed, in the paragraph's direction.
    std::vector<SourceStreamLine> shownLines(std::vector<SourceStreamLine> lines) const;
    WrapLineState streamingDisplayState(LayoutCache& lc, LiveTail& live, std::string_view c, std::string_view l,
                                        float w);
    const WrapLineState& ensureCommittedLayoutCache(LayoutCache& lc, std::string_view c, float w);
    WrapLineState lockedCueDisplayState(const RevealedCues& rc, float w);
    void syncCueLayout(float w);
    WrapLineState wrapCueOntoState(std::string_view text, const WrapLineState& state, float wrapWidth);
    WrapLineState appendLiveTail(LiveTail& cache, std::uint64_t baseGeneration, const WrapLineState& tail,
                                 std::string_view liveText, float wrapWidth,
                                 pipeline::JoinSpacing join = pipeline::JoinSpacing::ByScript);

    // The part of the handed-in committed text that is kept.
    std::string_view streamingRegion(std::string_view committed);
    // Applies a new cue list; false when nothing changed.
    bool applyCues(const std::vector<std::string>& cues, long* revealShift, bool* continued);
    void rebuildCues(const std::vector<std::string_view>& tail);
    std::vector<CueRecord> recordsBefore(const std::vector<std::string_view>& texts, std::size_t end, long have,
                                         char32_t nextFirst, long need) const;
    void recountCues(std::size_t from);
    void compactCues();
    long joinedCueRunes() const { return m_cues.empty() ? 0 : m_cues.back().end; }
    std::string joinedCues() const;
    // Lines of a state's last maxLines, in runes (how much text the visible lines can span).
    long visibleSpanRunes(const WrapLineState& state) const;

    // Reveal. The target is n runes of which the first k belong to the committed or cue part.
    // A continued text keeps its shown count moved by shift; another text keeps at most it.
    void updateRevealTarget(long n, long k, bool continued, long shift, std::string full);
    void ensureRevealTicks();
    bool revealFrame();
    // The lines the layout holds with shown runes revealed, at the width of the last layout.
    std::size_t revealedLineCount(long shown);
    // How far a frame that found `from` shown may reveal towards `to`: no further than the
    // visible lines can show beside what the last frame showed, so that no line of the text
    // scrolls away without having been drawn, however seldom frames come.
    long revealReachInOneFrame(long from, long to);

    FrameTicks& m_ticks;
    std::mutex m_refreshMu;
    std::function<void()> m_refresh;

    // UI side only.
    std::string m_committed;
    std::string m_live;
    pipeline::JoinSpacing m_liveJoin = pipeline::JoinSpacing::ByScript;  // streaming feed
    // The direction of the first strong letter of the kept committed text, of the kept cues and
    // of the live text, for a paragraph whose language the style does not name.
    text::StrongDirection m_committedDirection = text::StrongDirection::None;
    text::StrongDirection m_cueDirection = text::StrongDirection::None;
    text::StrongDirection m_liveDirection = text::StrongDirection::None;
    mutable std::mutex m_styleMu;  // held where the style is written, and where it is read elsewhere
    SourceStreamStyle m_style;
    float m_lastInnerWidth = -1;
    LayoutCache m_layoutCache;
    LiveTail m_streamLive;
    std::size_t m_cutPos = 0;  // where the kept part of the committed text starts
    std::string m_cutHead;     // the bytes there, to tell that the caller's text still holds them
    bool m_lockedCueLayout = false;
    std::vector<CueRecord> m_cues;
    CueLayoutCache m_cueCache;
    LiveTail m_cueLive;
    // The live text after the kept cues, as the cue feed will show it (finalDisplayLines).
    LiveTail m_finalCueLive;
    std::uint64_t m_styleGeneration = 1;
    LayoutCounters m_counters;

    // The reveal, read by tests from any thread.
    mutable std::mutex m_revealMu;
    bool m_revealEnabled = false;
    std::string m_revealFull;  // the streaming feed's target text (the cue feed's is its records)
    long m_revealTotal = 0;
    long m_revealShown = 0;
    long m_revealCommitLen = 0;
    bool m_revealRunning = false;
    double m_revealAccumulator = 0;
    double m_revealCatchUpRate = 0;  // runes a second; 0 while the reveal keeps up
    std::chrono::steady_clock::time_point m_nextRevealStep{};
    std::uint64_t m_nextGeneration = 1;
    bool m_ticking = false;  // a frame tick is registered (UI side)
};

}  // namespace orvanta::display
