#pragma once
// The subtitle stream's state without a toolkit: its two text feeds (committed + live text, or
// locked cues + live preview), the incremental line layout, and the typewriter reveal driven by
// an injected clock. The widget that draws it hands in a refresh function.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "display/source_stream_layout.hpp"

namespace orvanta::display {

// Posts a task to the UI thread (under the source name "generic"). Until start-up sets it,
// refreshes run directly on the calling thread.
using RunOnUI = std::function<void(std::function<void()>)>;
void setRunOnUI(RunOnUI fn);

class SourceStreamModel : public std::enable_shared_from_this<SourceStreamModel> {
public:
    static std::shared_ptr<SourceStreamModel> create(core::Clock& clock);
    ~SourceStreamModel();

    SourceStreamModel(const SourceStreamModel&) = delete;
    SourceStreamModel& operator=(const SourceStreamModel&) = delete;

    // Called on the UI side to redraw; may be replaced at any time.
    void setRefresh(std::function<void()> refresh);

    void SetStyle(const SourceStreamStyle& style);
    SourceStreamStyle GetStyle() const;
    void SetStreaming(std::string_view committed, std::string_view live);
    void SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live);
    void SetReveal(bool enabled);

    std::vector<SourceStreamLine> displayLines(float width);
    float lineHeight() const;
    text::SizeF MinSize() const;

    struct RevealSplit {
        std::string committed;
        std::string live;
        bool inProgress = false;
    };
    RevealSplit revealSplit() const;
    struct RevealedCues {
        bool allCues = true;            // every cue of cueTexts(); cues is then left empty
        std::vector<std::string> cues;  // the visible cues when not all are visible
        std::string live;
    };
    RevealedCues revealedCues() const;
    std::vector<std::string> truncateCues(long n) const;

    struct RevealState {
        bool enabled = false;
        std::string full;
        long total = 0;
        long shown = 0;
        long commitLen = 0;
        bool running = false;
    };
    RevealState revealState() const;

    // Feed state, for the widget and tests.
    bool lockedCueLayout() const { return m_lockedCueLayout; }
    const std::string& committed() const { return m_committed; }
    const std::string& live() const { return m_live; }
    const std::vector<std::string>& cueTexts() const { return m_cueTexts; }

    // Counts wrapped pieces of layout work, so tests can see what a layout re-wrapped.
    struct LayoutCounters {
        std::uint64_t committedRebuilds = 0;
        std::uint64_t committedSuffixWraps = 0;
        std::uint64_t cueWraps = 0;
        std::uint64_t liveWraps = 0;
    };
    LayoutCounters layoutCounters() const { return m_counters; }

private:
    explicit SourceStreamModel(core::Clock& clock);

    struct LayoutCache {
        std::string committedText;
        float layoutWidth = -1;
        std::string styleKey;
        WrapLineState committedState;
    };
    struct CueEntry {
        std::string text;
        WrapLineState tailAfter;
    };
    struct CueLayoutCache {
        std::vector<CueEntry> entries;
        float layoutWidth = -1;
        std::string styleKey;
        std::string liveText;
        WrapLineState liveState;
        std::uint64_t syncedGeneration = 0;  // cue list the entries were last synced with in full
    };
    struct RevealTask {
        std::uint64_t id = 0;
        double accumulator = 0;
    };

    void refreshNow();
    void requestRefresh(bool finalFrame);
    void invalidateLayoutCache() { m_layoutCache = {}; }
    void invalidateCueLayoutCache() { m_cueCache = {}; }

    WrapLineState allDisplayState(float width, bool* ok);
    std::vector<SourceStreamLine> allDisplayLines(float width, std::size_t maxLines);
    WrapLineState streamingDisplayState(std::string_view c, std::string_view l, float w);
    const WrapLineState& ensureCommittedLayoutCache(std::string_view c, float w);
    WrapLineState syncLockedCueTail(const std::vector<std::string>& cues, bool allCues, float w);
    WrapLineState wrapCueOntoState(std::string_view text, const WrapLineState& state, float wrapWidth);
    WrapLineState appendLiveTail(const WrapLineState& tail, std::string_view liveText, float w);

    void updateRevealTarget(std::string_view committed, std::string_view live);
    void armRevealTick(std::shared_ptr<RevealTask> task);
    void revealTick(const std::shared_ptr<RevealTask>& task);

    core::Clock& m_clock;
    std::mutex m_refreshMu;
    std::function<void()> m_refresh;

    // UI side only.
    std::string m_committed;
    std::string m_live;
    SourceStreamStyle m_style;
    LayoutCache m_layoutCache;
    bool m_lockedCueLayout = false;
    std::vector<std::string> m_cueTexts;
    std::uint64_t m_cueGeneration = 1;  // bumped whenever m_cueTexts changes
    CueLayoutCache m_cueCache;
    LayoutCounters m_counters;

    // The reveal state, shared with the reveal ticks.
    mutable std::mutex m_revealMu;
    bool m_revealEnabled = false;
    std::string m_revealFull;
    long m_revealTotal = 0;
    long m_revealShown = 0;
    long m_revealCommitLen = 0;
    std::uint64_t m_revealStop = 0;  // id of the running reveal task, 0 when none runs
    std::uint64_t m_nextRevealId = 0;

    std::mutex m_timerMu;  // never held together with m_revealMu
    std::unique_ptr<core::Timer> m_timer;
};

}  // namespace orvanta::display
