/*
 * Holds the text of a subtitle stream, reveals it rune by rune and lays out the part that is
 * visible. The feed setters normalize their input, hand the joined text to updateRevealTarget as
 * the new goal and then redraw. While runes are left to show, a chain of one-shot timers runs
 * revealTick, which raises the shown count and requests a refresh. A redraw calls displayLines,
 * which takes a snapshot of the reveal state, picks the visible text and wraps it on top of cached
 * states. Feeds, style and caches carry no lock; the reveal counters are shared with the timer and
 * guarded by m_revealMu.
 */
#include "display/source_stream_model.hpp"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "core/utf8.hpp"
#include "display/chunk_join.hpp"
#include "display/text/overlay_text.hpp"

namespace orvanta::display {
namespace {

// revealTick multiplies its rate by 0.016, this interval in seconds, so the two must change
// together.
constexpr auto kRevealTick = std::chrono::milliseconds(16);

struct RunOnUIHook {
    std::shared_mutex mu;
    RunOnUI fn;
};
// The hook is never deleted, so a refresh requested during program exit still finds a live mutex
// and function.
RunOnUIHook& runOnUIHook() {
    static auto* h = new RunOnUIHook;
    return *h;
}

// The trimmed view points into a temporary string, so it is copied before the expression ends.
std::string stripZeroWidthTrim(std::string_view s) {
    return std::string(core::trim(core::replaceAll(s, "\u200B", "")));
}

long runes(std::string_view s) { return static_cast<long>(core::utf8::runeCount(s)); }

// The guard comes before the cast, which would turn a negative count into a huge one.
std::string firstRunes(std::string_view s, long n) {
    if (n <= 0) return {};
    return std::string(core::utf8::firstRunes(s, static_cast<std::size_t>(n)));
}

std::string joinCueFlat(const std::vector<std::string>& cues) {
    std::string acc;
    for (const auto& c : cues) {
        std::string n = normalizeStreamingDisplayText(c);
        if (n.empty()) continue;
        acc = acc.empty() ? n : JoinRecognizedChunk(acc, n);
    }
    return acc;
}

// When the new cue list continues the old one after its first k cues (the pipeline's window of
// cues moved on), the runes of the old joined cues that came before the first cue kept; else 0.
// The last old cue may have changed in between, every other shared cue must be the same.
long droppedFrontRunes(const std::vector<std::string>& old, const std::vector<std::string>& now) {
    constexpr std::size_t kMaxDropped = 8;
    // At least one cue must have left and one must have stayed, which takes two old cues.
    if (old.size() < 2 || now.empty()) return 0;
    for (std::size_t k = 1; k < old.size() && k <= kMaxDropped; ++k) {
        if (old[k] != now[0]) continue;
        std::size_t shared = old.size() - k;
        // The new list may be one shorter than the shared part, because the last old cue is not
        // compared below. This check also keeps now[i] in range.
        if (now.size() + 1 < shared) continue;
        bool continues = true;
        for (std::size_t i = 0; i + 1 < shared && continues; ++i) continues = old[k + i] == now[i];
        if (!continues) continue;
        std::vector<std::string> front(old.begin(), old.begin() + static_cast<long>(k));
        // The joining space belongs to the dropped part as well: if "ab" and "cd" join to "ab cd",
        // the separator is 5 - 2 - 2 = 1 and dropping "ab" removes 3 runes.
        long separator = runes(JoinRecognizedChunk(old[k - 1], old[k])) - runes(old[k - 1]) - runes(old[k]);
        return runes(joinCueFlat(front)) + std::max(separator, 0L);
    }
    return 0;
}

}  // namespace

void setRunOnUI(RunOnUI fn) {
    std::unique_lock lock(runOnUIHook().mu);
    runOnUIHook().fn = std::move(fn);
}

// Objects must be owned by a shared_ptr, because the timer and refresh callbacks rely on
// weak_from_this. The private constructor forces callers through here and also rules out
// make_shared.
std::shared_ptr<SourceStreamModel> SourceStreamModel::create(core::Clock& clock) {
    return std::shared_ptr<SourceStreamModel>(new SourceStreamModel(clock));
}

SourceStreamModel::SourceStreamModel(core::Clock& clock) : m_clock(clock) {}

SourceStreamModel::~SourceStreamModel() {
    std::lock_guard lock(m_timerMu);
    if (m_timer) m_timer->stop();
}

void SourceStreamModel::setRefresh(std::function<void()> refresh) {
    std::lock_guard lock(m_refreshMu);
    m_refresh = std::move(refresh);
}

// The function is copied and called outside the lock, so a refresh may itself call setRefresh
// without deadlock.
void SourceStreamModel::refreshNow() {
    std::function<void()> fn;
    {
        std::lock_guard lock(m_refreshMu);
        fn = m_refresh;
    }
    if (fn) fn();
}

// With no hook set, the refresh runs on the calling thread before this returns, so callers must
// not hold m_revealMu. finalFrame only selects the log message.
void SourceStreamModel::requestRefresh(bool finalFrame) {
    RunOnUI hook;
    {
        std::shared_lock lock(runOnUIHook().mu);
        hook = runOnUIHook().fn;
    }
    if (!hook) {
        refreshNow();
        return;
    }
    // A queued refresh holds a weak pointer, so it neither keeps the model alive nor touches one
    // that is gone.
    std::weak_ptr<SourceStreamModel> weak = weak_from_this();
    hook([weak, finalFrame] {
        auto self = weak.lock();
        if (!self) return;
        try {
            self->refreshNow();
        } catch (...) {
            if (finalFrame)
                core::logf("source stream refresh panic recovered={}\n{}", core::currentExceptionText(),
                           core::stackTrace());
            else
                core::logf("source stream reveal refresh panic recovered={}\n{}", core::currentExceptionText(),
                           core::stackTrace());
        }
    });
}

void SourceStreamModel::SetStyle(const SourceStreamStyle& style) {
    SourceStreamStyle s = style;
    if (s.textSize <= 0) s.textSize = 22;
    if (s.padding < 0) s.padding = 0;
    if (s.visibleLines <= 0) s.visibleLines = 1;
    m_style = std::move(s);
    // sourceStreamStyleKey leaves out textStyle, so a change of that alone would match the old key
    // and keep the old wrapping. Both caches are therefore dropped here.
    invalidateLayoutCache();
    invalidateCueLayoutCache();
    refreshNow();
}

SourceStreamStyle SourceStreamModel::GetStyle() const { return m_style; }

void SourceStreamModel::SetStreaming(std::string_view committed, std::string_view live) {
    std::string c = normalizeStreamingDisplayText(committed);
    std::string l = normalizeStreamingDisplayText(live);
    // Leaving cue mode clears the cues along with their cached layout, and the generation moves on
    // because the list changed.
    if (m_lockedCueLayout) {
        m_lockedCueLayout = false;
        m_cueTexts.clear();
        ++m_cueGeneration;
        invalidateCueLayoutCache();
    }
    if (c == m_committed && l == m_live) return;
    m_committed = std::move(c);
    m_live = std::move(l);
    // The target is set before the redraw. After a finished reveal, a redraw in the other order
    // would find nothing in progress and flash the new text in full.
    updateRevealTarget(m_committed, m_live);
    refreshNow();
}

void SourceStreamModel::SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live) {
    std::string l = normalizeStreamingDisplayText(live);
    std::vector<std::string> normalized;
    normalized.reserve(cues.size());
    for (const auto& c : cues) {
        std::string n = normalizeStreamingDisplayText(c);
        if (!n.empty()) normalized.push_back(std::move(n));
    }
    if (m_lockedCueLayout && l == m_live && normalized == m_cueTexts) return;
    if (m_lockedCueLayout) {
        // Cues that left the front were shown already: what stays keeps its shown count, so only
        // the new text is revealed.
        if (long dropped = droppedFrontRunes(m_cueTexts, normalized); dropped > 0) {
            std::lock_guard lock(m_revealMu);
            // With 20 runes shown and 8 dropped from the front, 12 stay shown. Without this, the
            // count would run 8 runes ahead and new text would appear at once.
            m_revealShown = std::max(m_revealShown - dropped, 0L);
        }
    }
    m_lockedCueLayout = true;
    // Compared before the move below replaces the old list. syncLockedCueTail relies on the
    // generation to tell that the cues are unchanged.
    if (normalized != m_cueTexts) ++m_cueGeneration;
    m_cueTexts = std::move(normalized);
    m_live = std::move(l);
    m_committed.clear();
    updateRevealTarget(joinCueFlat(m_cueTexts), m_live);
    refreshNow();
}

float SourceStreamModel::lineHeight() const { return text::overlayTextLineHeight(overlayStyleForRun(m_style, false)); }

text::SizeF SourceStreamModel::MinSize() const {
    // Room for at least four lines is asked for, even when visibleLines is smaller.
    return {320, 2 * m_style.padding + lineHeight() * static_cast<float>(std::max(m_style.visibleLines, 4))};
}

// ---- layout ----

std::vector<SourceStreamLine> SourceStreamModel::displayLines(float width) {
    auto lines = allDisplayLines(width, static_cast<std::size_t>(std::max(m_style.visibleLines, 1)));
    trimLinesForDisplay(lines);
    return lines;
}

std::vector<SourceStreamLine> SourceStreamModel::allDisplayLines(float width, std::size_t maxLines) {
    // Padding is taken off both sides here; streamWrapWidth later takes off its own margin.
    float w = std::max(width - 2 * m_style.padding, 1.0f);
    WrapLineState state;
    if (m_lockedCueLayout) {
        RevealedCues rc = revealedCues();
        // The tail must be synced before the live text is appended, because the sync discards a
        // cached live state that was built on an older tail.
        WrapLineState tail = syncLockedCueTail(rc.allCues ? m_cueTexts : rc.cues, rc.allCues, w);
        state = appendLiveTail(tail, rc.live, w);
    } else {
        RevealSplit split = revealSplit();
        std::string c, l;
        // A split that is not in progress has empty strings and means that everything is visible,
        // so the full feeds are used instead.
        if (split.inProgress) {
            c = std::string(core::trim(split.committed));
            l = std::string(core::trim(split.live));
        } else {
            c = std::string(core::trim(m_committed));
            l = std::string(core::trim(m_live));
        }
        state = streamingDisplayState(c, l, w);
    }
    return linesFromWrapState(state, maxLines);
}

// Only the committed part is cached. The live text is wrapped anew on each call, on a copy, so it
// never enters the committed cache.
WrapLineState SourceStreamModel::streamingDisplayState(std::string_view c, std::string_view l, float w) {
    float ww = streamWrapWidth(m_style, w);
    if (c.empty() && l.empty()) return {};
    if (l.empty()) return ensureCommittedLayoutCache(c, w);
    WrapLineState base;
    if (!c.empty()) {
        // The live text follows the committed text with the joining space where the scripts call for one.
        base = maybeAppendCueSeparator(ensureCommittedLayoutCache(c, w), l, ww, m_style);
    }
    ++m_counters.liveWraps;
    return wrapRuns({{std::string(l), true}}, ww, base, m_style);
}

// Returns the stored state if text, width and style match, wraps only the added part if the text
// grew at its end, and rebuilds otherwise. During a reveal the text mostly grows, so from "Hello"
// to "Hello you" just " you" is wrapped. The reference points into the cache, and its content
// changes with the next call that wraps or invalidates.
const WrapLineState& SourceStreamModel::ensureCommittedLayoutCache(std::string_view c, float w) {
    std::string key = sourceStreamStyleKey(m_style);
    float ww = streamWrapWidth(m_style, w);
    LayoutCache& lc = m_layoutCache;
    if (lc.committedText == c && lc.layoutWidth == w && lc.styleKey == key) return lc.committedState;
    if (!lc.committedText.empty() && !c.empty() && lc.layoutWidth == w && lc.styleKey == key &&
        c.substr(0, std::min(c.size(), lc.committedText.size())) == lc.committedText &&
        c.size() >= lc.committedText.size()) {
        std::string suffix = core::replaceAll(c.substr(lc.committedText.size()), "\u200B", "");
        if (!core::trim(suffix).empty()) {
            ++m_counters.committedSuffixWraps;
            lc.committedState = wrapRuns({{suffix, false}}, ww, lc.committedState, m_style);
        } else if (!suffix.empty()) {
            // Blanks alone are kept so that the next word is not glued to the last one.
            lc.committedState = wrapRuns({{suffix, false}}, ww, lc.committedState, m_style);
        }
        // Recorded even when the suffix added nothing visible, so that the next call compares
        // against the full text.
        lc.committedText = std::string(c);
        return lc.committedState;
    }
    ++m_counters.committedRebuilds;
    lc.committedText = std::string(c);
    lc.layoutWidth = w;
    lc.styleKey = key;
    lc.committedState = c.empty() ? WrapLineState{}
                                  : wrapRuns({{core::replaceAll(c, "\u200B", ""), false}}, ww, {}, m_style);
    return lc.committedState;
}

WrapLineState SourceStreamModel::wrapCueOntoState(std::string_view textIn, const WrapLineState& state,
                                                  float wrapWidth) {
    std::string t = stripZeroWidthTrim(textIn);
    if (t.empty()) return state;
    ++m_counters.cueWraps;
    WrapLineState s = maybeAppendCueSeparator(state, t, wrapWidth, m_style);
    return wrapRuns({{t, false}}, wrapWidth, s, m_style);
}

// Each entry stores the wrap state after its cue, so work resumes at the first cue that differs.
// With three stored cues and a change in the second, wrapping restarts from the state after the
// first and redoes two cues. Storing a state per cue is affordable because the states share their
// finished lines.
WrapLineState SourceStreamModel::syncLockedCueTail(const std::vector<std::string>& cues, bool allCues, float w) {
    std::string key = sourceStreamStyleKey(m_style);
    float ww = streamWrapWidth(m_style, w);
    CueLayoutCache& cc = m_cueCache;
    // The cached live state contains the tail it was wrapped onto, so it is void once that tail
    // changes.
    auto emptyLive = [&] {
        cc.liveText.clear();
        cc.liveState = {};
    };
    if (w != cc.layoutWidth || key != cc.styleKey) {
        cc.entries.clear();
        cc.layoutWidth = w;
        cc.styleKey = key;
        // 0 matches no cue list, since m_cueGeneration starts at 1 and only goes up.
        cc.syncedGeneration = 0;
        emptyLive();
    }
    // The same full cue list as last time: the stored tail holds, without comparing every cue.
    if (allCues && cc.syncedGeneration == m_cueGeneration && cc.entries.size() == cues.size()) {
        return cc.entries.empty() ? WrapLineState{} : cc.entries.back().tailAfter;
    }
    // A partly revealed list is marked 0: the entries then hold cut cues, although the generation
    // is the same as for the full list.
    cc.syncedGeneration = allCues ? m_cueGeneration : 0;
    bool changed = false;
    // Shrinking first guarantees that the comparison below never reads past the end of cues.
    if (cues.size() < cc.entries.size()) {
        cc.entries.resize(cues.size());
        changed = true;
    }
    std::size_t i = 0;
    while (i < cc.entries.size() && cc.entries[i].text == cues[i]) ++i;
    WrapLineState state = i == 0 ? WrapLineState{} : cc.entries[i - 1].tailAfter;
    if (i < cc.entries.size()) {
        cc.entries.resize(i);
        changed = true;
    }
    for (std::size_t k = i; k < cues.size(); ++k) {
        state = wrapCueOntoState(cues[k], state, ww);
        cc.entries.push_back({cues[k], state});
        changed = true;
    }
    if (changed) emptyLive();
    return state;
}

// Expects syncLockedCueTail to have run just before with the same width, since nothing here checks
// that the cached live state belongs to this tail.
WrapLineState SourceStreamModel::appendLiveTail(const WrapLineState& tail, std::string_view liveText, float w) {
    float ww = streamWrapWidth(m_style, w);
    CueLayoutCache& cc = m_cueCache;
    std::string l(core::trim(liveText));
    if (l.empty()) {
        cc.liveText.clear();
        cc.liveState = {};
        return tail;
    }
    // Live text that merely grew is continued from the cached state: from "how" to "how are" only
    // " are" is wrapped. Any other change starts again from the tail, with a separator if needed.
    if (!cc.liveText.empty() && l.compare(0, cc.liveText.size(), cc.liveText) == 0) {
        if (l.size() == cc.liveText.size()) return cc.liveState;
        ++m_counters.liveWraps;
        cc.liveState = wrapRuns({{l.substr(cc.liveText.size()), true}}, ww, cc.liveState, m_style);
    } else {
        ++m_counters.liveWraps;
        WrapLineState s = maybeAppendCueSeparator(tail, l, ww, m_style);
        cc.liveState = wrapRuns({{l, true}}, ww, s, m_style);
    }
    cc.liveText = l;
    return cc.liveState;
}

// ---- reveal ----

void SourceStreamModel::SetReveal(bool enabled) {
    {
        std::lock_guard lock(m_revealMu);
        // Turning the reveal on starts no timer by itself; updateRevealTarget does so when changed
        // text leaves runes to show.
        m_revealEnabled = enabled;
    }
    refreshNow();
}

// Sets the text to be revealed and starts a task if runes are left and none is running. A running
// task needs no restart, because each tick reads the total afresh.
void SourceStreamModel::updateRevealTarget(std::string_view committed, std::string_view live) {
    std::shared_ptr<RevealTask> start;
    {
        std::lock_guard lock(m_revealMu);
        if (!m_revealEnabled) return;
        std::string c = stripZeroWidthTrim(committed);
        std::string l = stripZeroWidthTrim(live);
        std::string full = l.empty() ? c : c.empty() ? l : JoinRecognizedChunk(c, l);
        long n = runes(full);
        // The committed length includes the joining space: "Hi" and "you" joined to "Hi you" give
        // n = 6 and k = 3.
        long k = std::max(n - runes(l), 0L);
        // The same text with a moved border means live words became committed, so only the border
        // changes and the shown count stays.
        if (full == m_revealFull) {
            m_revealCommitLen = k;
            return;
        }
        m_revealFull = std::move(full);
        m_revealTotal = n;
        m_revealCommitLen = k;
        // The count carries over to the new text instead of restarting at 0. If 30 runes were
        // shown and the new text has 12, all 12 are visible at once.
        m_revealShown = std::min(m_revealShown, n);
        // The task is claimed here, under the lock, and started once the lock is released.
        if (m_revealShown < n && m_revealStop == 0) {
            start = std::make_shared<RevealTask>();
            start->id = ++m_nextRevealId;
            m_revealStop = start->id;
        }
    }
    if (start) armRevealTick(std::move(start));
}

// Arms a single tick. The task object travels from tick to tick and carries the fraction of a rune
// left over, while the weak pointer lets the model go away between ticks.
void SourceStreamModel::armRevealTick(std::shared_ptr<RevealTask> task) {
    std::weak_ptr<SourceStreamModel> weak = weak_from_this();
    auto timer = m_clock.afterFunc(kRevealTick, [weak, task] {
        if (auto self = weak.lock()) self->revealTick(task);
    });
    std::lock_guard lock(m_timerMu);
    m_timer = std::move(timer);
}

void SourceStreamModel::revealTick(const std::shared_ptr<RevealTask>& task) {
    try {
        bool done = false;
        {
            std::unique_lock lock(m_revealMu);
            // A tick whose task no longer holds the claim ends here without arming another.
            if (m_revealStop != task->id) return;
            long total = m_revealTotal;
            long shown = m_revealShown;
            if (shown >= total) {
                m_revealStop = 0;
                // The refresh may run right here and read the reveal state, which locks m_revealMu
                // again; holding the lock would deadlock.
                lock.unlock();
                requestRefresh(true);
                return;
            }
            long backlog = total - shown;
            double rate = 42;
            // A long backlog speeds the reveal up and a long text slows it down. A backlog of 90
            // gives 90 / 1.8 = 50 runes per second, and with a total of 130 this becomes 50 * 0.72
            // = 36. The result is held between 18 and 60.
            if (backlog >= 25) rate = std::max(static_cast<double>(backlog) / 1.8, 42.0);
            if (total > 120) rate *= 0.72;
            else if (total > 70) rate *= 0.86;
            rate = std::clamp(rate, 18.0, 60.0);
            // At 42 runes per second a tick adds 0.672. The first tick shows nothing, the second
            // reaches 1.344, shows one rune and carries 0.344 over.
            task->accumulator += rate * 0.016;
            long step = static_cast<long>(task->accumulator);
            if (step > 0) {
                m_revealShown = std::min(shown + step, total);
                task->accumulator -= static_cast<double>(step);
            }
            if (m_revealShown >= total) {
                m_revealStop = 0;
                done = true;
            }
        }
        requestRefresh(false);
        // The next tick is armed only after this one's work, so the ticks of a task follow one
        // another and do not overlap.
        if (!done) armRevealTick(task);
    } catch (...) {
        core::logf("source stream reveal panic recovered={}\n{}", core::currentExceptionText(), core::stackTrace());
        // Unwinding has already released the lock taken above, so it can be taken again. Giving up
        // the claim lets a later feed start a new task.
        std::lock_guard lock(m_revealMu);
        if (m_revealStop == task->id) m_revealStop = 0;
    }
}

// Cuts the shown runes at the committed border. For "Hi you" with a border of 3, 2 shown runes
// give "Hi" and no live text, while 5 give "Hi " and "yo".
SourceStreamModel::RevealSplit SourceStreamModel::revealSplit() const {
    std::lock_guard lock(m_revealMu);
    RevealSplit r;
    long total = m_revealTotal;
    if (!m_revealEnabled || m_revealShown >= total) return r;
    long n = std::max(m_revealShown, 0L);
    std::string shownText = firstRunes(m_revealFull, n);
    long k = std::min(m_revealCommitLen, total);
    r.inProgress = true;
    if (k >= n) {
        r.committed = std::move(shownText);
        return r;
    }
    // The border is counted in runes but substr needs bytes. Since k is less than n here, the cut
    // also lies within shownText.
    std::size_t cut = core::utf8::byteOffsetOfRune(m_revealFull, static_cast<std::size_t>(k));
    r.committed = m_revealFull.substr(0, cut);
    r.live = shownText.substr(cut);
    return r;
}

// Copies the counters under the lock and builds the strings after releasing it, so ticks are not
// held up.
SourceStreamModel::RevealedCues SourceStreamModel::revealedCues() const {
    bool enabled;
    long shown, total, commitLen;
    {
        std::lock_guard lock(m_revealMu);
        enabled = m_revealEnabled;
        shown = m_revealShown;
        total = m_revealTotal;
        commitLen = m_revealCommitLen;
    }
    RevealedCues r;
    if (enabled && shown < total) {
        if (shown <= 0) {
            // Nothing is visible yet: allCues is false and cues is empty, which differs from the
            // default that stands for the full list.
            r.allCues = false;
            return r;
        }
        if (commitLen >= shown) {
            r.allCues = false;
            r.cues = truncateCues(shown);
            return r;
        }
        // The border has been passed, so all cues show and the rest of the count goes to the live
        // text: 12 shown with a border of 10 gives its first 2 runes.
        r.live = firstRunes(core::trim(m_live), shown - commitLen);
        return r;
    }
    r.live = m_live;
    return r;
}

// Returns the cues covered by the first n runes of their joined text, the last one possibly cut.
// It must join cues the way joinCueFlat does, or the counts would drift apart.
std::vector<std::string> SourceStreamModel::truncateCues(long n) const {
    std::vector<std::string> out;
    if (n <= 0) return out;
    std::string acc;
    for (const auto& cue : m_cueTexts) {
        std::string s = stripZeroWidthTrim(cue);
        if (s.empty()) continue;
        std::string joined = acc.empty() ? s : JoinRecognizedChunk(acc, s);
        long m = runes(joined);
        if (n >= m) {
            out.push_back(s);
            if (n == m) return out;
            acc = std::move(joined);
            continue;
        }
        long accRunes = runes(acc);
        // The joining space uses up a rune too. For "ab" and "cd" joined to "ab cd", n = 4 leaves
        // 4 - 2 - 1 = 1 and yields "c"; n = 3 leaves 0, so only "ab" is returned.
        long remaining = n - accRunes - std::max(m - accRunes - runes(s), 0L);
        if (remaining <= 0) return out;
        out.push_back(firstRunes(s, remaining));
        return out;
    }
    return out;
}

// All fields are copied under one lock, so they describe the same moment.
SourceStreamModel::RevealState SourceStreamModel::revealState() const {
    std::lock_guard lock(m_revealMu);
    return {m_revealEnabled, m_revealFull, m_revealTotal, m_revealShown, m_revealCommitLen, m_revealStop != 0};
}

}  // namespace orvanta::display
