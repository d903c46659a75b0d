#include "display/stream/source_stream_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "core/utf8.hpp"
#include "display/stream/chunk_join.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/unicode_text.hpp"
#include "pipeline/stream_accumulator.hpp"

namespace orvanta::display {
namespace {

// Lines kept below the visible ones, and how many new lines may pile up before older ones go.
constexpr std::size_t kSpareLines = 8;
constexpr std::size_t kReleaseEveryLines = 64;
// Bytes that mark where the kept part of a committed text starts, and the bytes of the end of a
// reveal target that are looked for in the next one.
constexpr std::size_t kCutHeadBytes = 64;
constexpr std::size_t kAnchorBytes = 48;
constexpr std::size_t kContinuationNeedleBytes = 64;

std::string stripZeroWidthTrim(std::string_view s) {
    return std::string(core::trim(core::replaceAll(s, "\u200B", "")));
}

long runes(std::string_view s) { return static_cast<long>(core::utf8::runeCount(s)); }

std::string firstRunes(std::string_view s, long n) {
    if (n <= 0) return {};
    return std::string(core::utf8::firstRunes(s, static_cast<std::size_t>(n)));
}

// A cue that normalises to nothing: white space and zero-width spaces only.
bool isBlankCue(std::string_view s) {
    bool blank = true;
    core::utf8::forEachRune(s, [&](char32_t r, std::size_t, std::size_t) {
        if (r != 0x200B && !core::isSpace(r)) blank = false;
    });
    return blank;
}

char32_t firstRune(std::string_view s) { return s.empty() ? 0 : core::utf8::decode(s, 0).rune; }
char32_t lastRune(std::string_view s) { return s.empty() ? 0 : core::utf8::decodeLast(s, s.size()).rune; }

}  // namespace

std::shared_ptr<SourceStreamModel> SourceStreamModel::create(FrameTicks& ticks) {
    return std::shared_ptr<SourceStreamModel>(new SourceStreamModel(ticks));
}

SourceStreamModel::SourceStreamModel(FrameTicks& ticks) : m_ticks(ticks) {}

void SourceStreamModel::setRefresh(std::function<void()> refresh) {
    std::lock_guard lock(m_refreshMu);
    m_refresh = std::move(refresh);
}

void SourceStreamModel::refreshNow() {
    std::function<void()> fn;
    {
        std::lock_guard lock(m_refreshMu);
        fn = m_refresh;
    }
    if (fn) fn();
}

void SourceStreamModel::SetStyle(const SourceStreamStyle& style) {
    SourceStreamStyle s = style;
    if (s.textSize <= 0) s.textSize = 22;
    if (s.padding < 0) s.padding = 0;
    if (s.visibleLines <= 0) s.visibleLines = 1;
    {
        std::lock_guard lock(m_styleMu);
        m_style = std::move(s);
    }
    ++m_styleGeneration;
    invalidateLayoutCache();
    invalidateCueLayoutCache();
    m_streamLive = {};
    m_cueLive = {};
    m_finalCueLive = {};
    refreshNow();
}

SourceStreamStyle SourceStreamModel::GetStyle() const {
    std::lock_guard lock(m_styleMu);
    return m_style;
}

long SourceStreamModel::keptRunesBudget() const {
    // A line holds at most one rune per quarter em (narrow Latin letters); keep what fills the
    // visible lines and a few more at that rate, at the last laid-out width (a wide window before
    // the first layout).
    float inner = m_lastInnerWidth > 0 ? m_lastInnerWidth : 1920.0f;
    double perLine = std::ceil(streamWrapWidth(m_style, inner) / std::max(0.25 * m_style.textSize, 1.0));
    double lines = static_cast<double>(std::max(m_style.visibleLines, 1)) + static_cast<double>(kSpareLines);
    // And all the reveal has yet to show: a reveal that lags (frames that come seldom while the
    // text keeps coming) must not lose to the cut text it never drew. A text handed over at once
    // (a window opened late in a talk) is still cut to the budget: its start is history.
    long unshown = 0;
    {
        std::lock_guard lock(m_revealMu);
        if (m_revealEnabled) unshown = std::max(m_revealTotal - m_revealShown, 0L);
    }
    return static_cast<long>(std::clamp(perLine * lines, 512.0, 16384.0)) + unshown;
}

void SourceStreamModel::leaveLockedCueFeed() {
    m_lockedCueLayout = false;
    m_cues.clear();
    invalidateCueLayoutCache();
    m_cueLive = {};
    m_finalCueLive = {};
}

void SourceStreamModel::leaveStreamingFeed() {
    m_committed.clear();
    invalidateLayoutCache();
    m_streamLive = {};
    m_cutPos = 0;
    m_cutHead.clear();
}

// ---- streaming feed ----

namespace {
// Byte offset where the last n runes of s begin (0 when s holds no more than n).
std::size_t lastRunesStart(std::string_view s, long n) {
    std::size_t pos = s.size();
    for (long count = 0; pos > 0 && count < n;) {
        --pos;
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) ++count;
    }
    return pos;
}
}  // namespace

std::string_view SourceStreamModel::streamingRegion(std::string_view raw) {
    const long budget = keptRunesBudget();
    const std::size_t limit = lastRunesStart(raw, 2 * budget);
    // The cut stays where it was while the caller's text still holds it and what follows it is
    // not above twice the budget, so that the kept part only grows, and its layout with it. It
    // stays also when the budget has grown past the whole text (a reveal that lags far behind a
    // fast speaker): the text before it is gone from the lines, and the reveal counts from it.
    if (!m_cutHead.empty() && m_cutPos >= limit && m_cutPos < raw.size() &&
        raw.substr(m_cutPos).starts_with(m_cutHead)) {
        return raw.substr(m_cutPos);
    }
    if (limit == 0) {
        m_cutPos = 0;
        m_cutHead.clear();
        return raw;
    }
    m_cutPos = lastRunesStart(raw, budget);
    std::string_view tail = raw.substr(m_cutPos);
    m_cutHead = std::string(core::utf8::cutBytes(tail, kCutHeadBytes));
    return tail;
}

void SourceStreamModel::SetStreaming(std::string_view committed, std::string_view live,
                                     pipeline::JoinSpacing liveJoin) {
    bool switched = m_lockedCueLayout;
    if (switched) leaveLockedCueFeed();
    std::string c = normalizeStreamingDisplayText(streamingRegion(committed));
    std::string l = normalizeStreamingDisplayText(live);
    if (!switched && c == m_committed && l == m_live && liveJoin == m_liveJoin) return;
    if (switched || m_committedDirection == text::StrongDirection::None || !c.starts_with(m_committed))
        m_committedDirection = text::firstStrongDirection(c);
    if (l != m_live) m_liveDirection = text::firstStrongDirection(l);
    m_committed = std::move(c);
    m_live = std::move(l);
    m_liveJoin = liveJoin;

    std::string full = pipeline::joinWithSpacing(m_committed, m_live, m_liveJoin);
    long n = runes(full);
    long k = std::max(n - runes(m_live), 0L);
    // A text that goes on from the end of the previous one, with its start cut or not, keeps what
    // was shown of that end; only what came after it is revealed.
    bool continued = false;
    long shift = 0;
    const std::string& old = m_revealFull;
    if (!switched && !old.empty() && !full.empty()) {
        if (full.starts_with(old)) {
            continued = true;
            shift = 0;
        } else {
            // The new text is the old one with X bytes cut from its start and Y bytes put after its
            // end: the end of the old text stands Y bytes before the new end. Of the places where
            // it is found, the one with the fewest bytes after it whose overlap matches wins.
            std::string_view anchor = core::utf8::cutBytesTail(old, kAnchorBytes);
            const long growth = static_cast<long>(full.size()) - static_cast<long>(old.size());
            for (std::size_t pos = full.rfind(anchor); !anchor.empty() && pos != std::string::npos;
                 pos = pos == 0 ? std::string::npos : full.rfind(anchor, pos - 1)) {
                long after = static_cast<long>(full.size() - (pos + anchor.size()));
                long cut = after - growth;
                if (cut < 0 || cut > static_cast<long>(old.size())) continue;
                std::string_view overlap = std::string_view(old).substr(static_cast<std::size_t>(cut));
                if (!std::string_view(full).starts_with(overlap)) continue;
                long appended = runes(std::string_view(full).substr(pos + anchor.size()));
                long oldTotal;
                {
                    std::lock_guard lock(m_revealMu);
                    oldTotal = m_revealTotal;
                }
                continued = true;
                shift = n - oldTotal - appended;
                break;
            }
        }
    }
    updateRevealTarget(n, k, continued, shift, std::move(full));
    refreshNow();
}

// ---- locked-cue feed ----

void SourceStreamModel::recountCues(std::size_t from) {
    for (std::size_t i = from; i < m_cues.size(); ++i) {
        CueRecord& c = m_cues[i];
        if (i == 0) {
            c.end = c.runes;
            continue;
        }
        const CueRecord& p = m_cues[i - 1];
        c.end = p.end + (joinNeedsSpace(p.beforeLast, p.last, c.first) ? 1 : 0) + c.runes;
    }
}

namespace {
bool makeRecord(std::string_view raw, std::string& text, long& count, char32_t& first, char32_t& last,
                char32_t& beforeLast) {
    text = normalizeStreamingDisplayText(raw);
    if (text.empty()) return false;
    count = runes(text);
    first = firstRune(text);
    last = lastRune(text);
    std::size_t lastSize = core::utf8::decodeLast(text, text.size()).size;
    beforeLast = lastSize < text.size() ? lastRune(std::string_view(text).substr(0, text.size() - lastSize)) : 0;
    return true;
}
}  // namespace

// Records for the newest of the texts, walking back from texts[end - 1] until they join into
// `need` runes (on top of `have`, the runes of the records that follow them), newest last.
std::vector<SourceStreamModel::CueRecord> SourceStreamModel::recordsBefore(const std::vector<std::string_view>& texts,
                                                                           std::size_t end, long have,
                                                                           char32_t nextFirst, long need) const {
    std::vector<CueRecord> picked;
    long sum = have;
    for (std::size_t i = end; i-- > 0 && sum < need;) {
        CueRecord r;
        if (!makeRecord(texts[i], r.text, r.runes, r.first, r.last, r.beforeLast)) continue;
        r.direction = text::firstStrongDirection(r.text);
        r.raw = std::string(texts[i]);
        bool joined = !picked.empty() || nextFirst != 0;
        char32_t following = picked.empty() ? nextFirst : picked.back().first;
        sum += r.runes + (joined && joinNeedsSpace(r.beforeLast, r.last, following) ? 1 : 0);
        picked.push_back(std::move(r));
    }
    std::reverse(picked.begin(), picked.end());
    return picked;
}

void SourceStreamModel::rebuildCues(const std::vector<std::string_view>& tail) {
    // The newest cues that make up the budget.
    m_cues = recordsBefore(tail, tail.size(), 0, 0, keptRunesBudget());
    recountCues(0);
    invalidateCueLayoutCache();
    m_cueLive = {};
}

long SourceStreamModel::visibleSpanRunes(const WrapLineState& state) const {
    std::size_t shown = static_cast<std::size_t>(std::max(m_style.visibleLines, 1)) + 1;
    long span = 0;
    for (const auto& line : linesFromWrapState(state, shown)) span += runes(line.text()) + 1;
    return span + 1;
}

bool SourceStreamModel::applyCues(const std::vector<std::string>& cues, long* revealShift, bool* continued) {
    const long budget = keptRunesBudget();
    // The newest part of the list: twice the budget and more, whatever the list's length.
    const std::size_t limitBytes = 12 * static_cast<std::size_t>(budget);
    std::vector<std::string_view> tail;
    std::size_t bytes = 0;
    bool truncated = false;
    for (std::size_t i = cues.size(); i-- > 0;) {
        if (isBlankCue(cues[i])) continue;
        if (bytes >= limitBytes) {
            truncated = true;
            break;
        }
        tail.push_back(cues[i]);
        bytes += cues[i].size();
    }
    std::reverse(tail.begin(), tail.end());

    const std::size_t S = m_cues.size(), M = tail.size();
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t p = npos, d = npos, q = 0;
    if (S > 0 && M > 0) {
        // Our first kept cue inside the list (the list goes on from ours, perhaps with more before).
        for (std::size_t i = 0; i < M; ++i) {
            if (tail[i] != m_cues[0].raw) continue;
            std::size_t n = 0;
            while (i + n < M && n < S && tail[i + n] == m_cues[n].raw) ++n;
            if (p == npos || n > q) {
                p = i;
                q = n;
            }
        }
        // The list's first cue inside ours (the caller let older cues go).
        if (p == npos && !truncated) {
            for (std::size_t j = 1; j < S; ++j) {
                if (m_cues[j].raw != tail[0]) continue;
                std::size_t n = 0;
                while (n < M && j + n < S && tail[n] == m_cues[j + n].raw) ++n;
                if (d == npos || n > q) {
                    d = j;
                    q = n;
                }
            }
        }
    }
    if (p == npos && d == npos) {
        bool hadCues = !m_cues.empty();
        rebuildCues(tail);
        *continued = false;
        return hadCues || !m_cues.empty();
    }

    bool changed = false;
    long shift = 0;
    CueLayoutCache& cc = m_cueCache;
    if (d != npos) {
        // Drop the cues the caller let go. Their lines may stay in the layout only where they can
        // never be shown: above all that the remaining cues fill.
        const long dropped = m_cues[d].end - m_cues[d].runes;
        const long remaining = m_cues[d + q - 1].end - dropped;
        bool keepLayout = cc.tails.size() >= S &&
                          remaining >= visibleSpanRunes(cc.tails.empty() ? cc.base : cc.tails.back());
        if (keepLayout) {
            cc.base = cc.tails[d - 1];
            cc.tails.erase(cc.tails.begin(), cc.tails.begin() + static_cast<std::ptrdiff_t>(d));
        } else {
            cc.base = {};
            cc.tails.clear();
        }
        cc.generation = ++m_nextGeneration;
        m_cues.erase(m_cues.begin(), m_cues.begin() + static_cast<std::ptrdiff_t>(d));
        shift -= dropped;
        changed = true;
        p = 0;
    }
    if (q < m_cues.size()) {
        m_cues.resize(q);
        if (cc.tails.size() > q) {
            cc.tails.resize(q);
            cc.generation = ++m_nextGeneration;
        }
        changed = true;
    }
    for (std::size_t i = p + q; i < M; ++i) {
        CueRecord r;
        if (!makeRecord(tail[i], r.text, r.runes, r.first, r.last, r.beforeLast)) continue;
        r.direction = text::firstStrongDirection(r.text);
        r.raw = std::string(tail[i]);
        m_cues.push_back(std::move(r));
        changed = true;
    }
    recountCues(d != npos ? 0 : std::min(q, m_cues.size()));
    // Older cues the list still has fill a kept part below the budget.
    if (p > 0 && joinedCueRunes() < budget) {
        std::vector<CueRecord> older =
            recordsBefore(tail, p, joinedCueRunes(), m_cues.empty() ? 0 : m_cues.front().first, budget);
        if (!older.empty()) {
            std::size_t added = older.size();
            m_cues.insert(m_cues.begin(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
            recountCues(0);
            if (added < m_cues.size()) shift += m_cues[added].end - m_cues[added].runes;
            invalidateCueLayoutCache();
            m_cueLive = {};
            changed = true;
        }
    }
    if (joinedCueRunes() > 2 * budget) compactCues();
    *revealShift += shift;
    *continued = true;
    return changed;
}

void SourceStreamModel::compactCues() {
    const long budget = keptRunesBudget();
    const long total = joinedCueRunes();
    // Drop front cues while what stays makes up the budget.
    std::size_t j = 0;
    while (j + 1 < m_cues.size() && total - m_cues[j].end >= budget) ++j;
    if (j == 0) return;
    const long dropped = m_cues[j].end - m_cues[j].runes;
    CueLayoutCache& cc = m_cueCache;
    if (cc.tails.size() >= j) {
        cc.base = cc.tails[j - 1];
        cc.tails.erase(cc.tails.begin(), cc.tails.begin() + static_cast<std::ptrdiff_t>(j));
        // What lies above the base can never be shown again.
        releaseLinesBelow(cc.base, static_cast<std::size_t>(std::max(m_style.visibleLines, 1)) + kSpareLines);
    } else {
        cc.base = {};
        cc.tails.clear();
        m_cueLive = {};
    }
    cc.generation = ++m_nextGeneration;
    m_cues.erase(m_cues.begin(), m_cues.begin() + static_cast<std::ptrdiff_t>(j));
    recountCues(0);
    std::lock_guard lock(m_revealMu);
    m_revealShown = std::max(m_revealShown - dropped, 0L);
    m_revealTotal = std::max(m_revealTotal - dropped, 0L);
    m_revealCommitLen = std::max(m_revealCommitLen - dropped, 0L);
}

std::string SourceStreamModel::joinedCues() const {
    std::string acc;
    for (const auto& c : m_cues) acc = acc.empty() ? c.text : pipeline::JoinRecognizedChunk(acc, c.text);
    return acc;
}

std::vector<std::string> SourceStreamModel::cueTexts() const {
    std::vector<std::string> out;
    out.reserve(m_cues.size());
    for (const auto& c : m_cues) out.push_back(c.text);
    return out;
}

void SourceStreamModel::SetStreamingLockedCues(const std::vector<std::string>& cues, std::string_view live) {
    std::string l = normalizeStreamingDisplayText(live);
    const bool wasLocked = m_lockedCueLayout;
    if (!wasLocked) {
        leaveStreamingFeed();
        m_lockedCueLayout = true;
        m_cues.clear();
        invalidateCueLayoutCache();
        m_cueLive = {};
    }
    long shift = 0;
    bool continued = false;
    // compactCues moves the reveal itself; the shift covers what the list did.
    bool changed = applyCues(cues, &shift, &continued);
    if (wasLocked && !changed && l == m_live) return;
    if (changed || !wasLocked) {
        m_cueDirection = text::StrongDirection::None;
        for (const auto& c : m_cues)
            if ((m_cueDirection = c.direction) != text::StrongDirection::None) break;
    }
    if (l != m_live || !wasLocked) m_liveDirection = text::firstStrongDirection(l);
    m_live = std::move(l);
    m_committed.clear();

    std::string full = joinedCues();
    if (!m_live.empty()) full = full.empty() ? m_live : pipeline::JoinRecognizedChunk(full, m_live);
    long n = runes(full);
    long k = std::max(n - runes(m_live), 0L);
    updateRevealTarget(n, k, wasLocked && continued, shift, std::move(full));
    refreshNow();
}

float SourceStreamModel::lineHeight() const { return text::overlayTextLineHeight(overlayStyleForRun(m_style, false)); }

text::SizeF SourceStreamModel::MinSize() const {
    return {320, 2 * m_style.padding + lineHeight() * static_cast<float>(std::max(m_style.visibleLines, 4))};
}

// ---- layout ----

std::vector<SourceStreamLine> SourceStreamModel::displayLines(float width) {
    return shownLines(allDisplayLines(width, static_cast<std::size_t>(std::max(m_style.visibleLines, 1))));
}

std::vector<SourceStreamLine> SourceStreamModel::shownLines(std::vector<SourceStreamLine> lines) const {
    trimLinesForDisplay(lines);
    const ParagraphDirection direction = paragraphDirection();
    for (auto& line : lines)
        for (auto& run : line.runs) run.direction = direction;
    return lines;
}

bool SourceStreamModel::revealing() const {
    std::lock_guard lock(m_revealMu);
    return m_revealEnabled && m_revealShown < m_revealTotal;
}

bool SourceStreamModel::finalDisplayLines(float width, std::vector<SourceStreamLine>& out) {
    if (!revealing()) return false;
    float w = std::max(width - 2 * m_style.padding, 1.0f);
    float ww = streamWrapWidth(m_style, w);
    const auto maxLines = static_cast<std::size_t>(std::max(m_style.visibleLines, 1));
    // Wrapping for this does not count as the layout's own.
    const LayoutCounters counters = m_counters;
    WrapLineState state;
    if (m_lockedCueLayout) {
        // The cue being revealed is wrapped whole up to where the reveal stands, and whole once
        // it is shown: the lines of the kept cues, then the live text.
        syncCueLayout(w);
        const CueLayoutCache& cc = m_cueCache;
        state = appendLiveTail(m_finalCueLive, cc.generation, cc.tails.empty() ? cc.base : cc.tails.back(), m_live, ww);
    } else {
        // The streaming text is revealed onto the lines shown: the rest of it wrapped onto them
        // (copies of the caches displayLines left), as the next frames will wrap it.
        const std::string c(core::trim(m_committed)), l(core::trim(m_live));
        LayoutCache committed = m_layoutCache;
        committed.releasedAt = std::numeric_limits<std::size_t>::max() / 2;  // its lines are shared
        LiveTail live = m_streamLive;
        state = streamingDisplayState(committed, live, c, l, w);
    }
    m_counters = counters;
    out = shownLines(linesFromWrapState(state, maxLines));
    return true;
}

// The whole paragraph decides its direction, never the stretch of it the lines now show (an
// address, a number, a Latin name): the direction of the language the style names, else that of
// the paragraph's first strong letter.
ParagraphDirection SourceStreamModel::paragraphDirection() const {
    std::string language(core::trim(m_style.language));
    if (!language.empty())
        return text::isRightToLeftLanguage(language) ? ParagraphDirection::RightToLeft : ParagraphDirection::LeftToRight;
    text::StrongDirection d = m_lockedCueLayout ? m_cueDirection : m_committedDirection;
    if (d == text::StrongDirection::None) d = m_liveDirection;
    return d == text::StrongDirection::RightToLeft ? ParagraphDirection::RightToLeft : ParagraphDirection::LeftToRight;
}

std::vector<SourceStreamLine> SourceStreamModel::allDisplayLines(float width, std::size_t maxLines) {
    float w = std::max(width - 2 * m_style.padding, 1.0f);
    m_lastInnerWidth = w;
    WrapLineState state;
    if (m_lockedCueLayout) {
        state = lockedCueDisplayState(revealedCues(), w);
    } else {
        RevealSplit split = revealSplit();
        std::string c, l;
        if (split.inProgress) {
            c = std::string(core::trim(split.committed));
            l = std::string(core::trim(split.live));
        } else {
            c = std::string(core::trim(m_committed));
            l = std::string(core::trim(m_live));
        }
        state = streamingDisplayState(m_layoutCache, m_streamLive, c, l, w);
    }
    return linesFromWrapState(state, maxLines);
}

WrapLineState SourceStreamModel::streamingDisplayState(LayoutCache& lc, LiveTail& live, std::string_view c,
                                                      std::string_view l, float w) {
    float ww = streamWrapWidth(m_style, w);
    if (c.empty() && l.empty()) return {};
    if (l.empty()) return ensureCommittedLayoutCache(lc, c, w);
    if (c.empty()) return appendLiveTail(live, 0, WrapLineState{}, l, ww);
    const WrapLineState& base = ensureCommittedLayoutCache(lc, c, w);
    // The live text follows the committed text as the recogniser spaced it where it goes on from
    // a committed piece, else with the joining space where the scripts call for one.
    return appendLiveTail(live, lc.generation, base, l, ww, m_liveJoin);
}

// A style change lets every cache go (SetStyle).
const WrapLineState& SourceStreamModel::ensureCommittedLayoutCache(LayoutCache& lc, std::string_view c, float w) {
    float ww = streamWrapWidth(m_style, w);
    if (lc.committedText == c && lc.layoutWidth == w) return lc.committedState;
    if (!lc.committedText.empty() && !c.empty() && lc.layoutWidth == w) {
        // Where c takes up the cached text: at its start (the text grew), or further on (the
        // text's start was cut, and what went lies above every line that can be shown).
        std::size_t from = std::string::npos;
        if (c.starts_with(lc.committedText)) {
            from = 0;
        } else {
            std::string_view needle = core::utf8::cutBytes(c, kContinuationNeedleBytes);
            for (std::size_t pos = lc.committedText.find(needle); pos != std::string::npos && !needle.empty();
                 pos = lc.committedText.find(needle, pos + 1)) {
                std::string_view rest = std::string_view(lc.committedText).substr(pos);
                if (pos > 0 && c.starts_with(rest)) {
                    if (runes(rest) >= visibleSpanRunes(lc.committedState)) from = pos;
                    break;
                }
            }
        }
        if (from != std::string::npos) {
            std::size_t keptBytes = lc.committedText.size() - from;
            std::string suffix = core::replaceAll(c.substr(keptBytes), "\u200B", "");
            if (!suffix.empty()) {
                // Blanks alone are wrapped too, so that the next word is not glued to the last one.
                if (!core::trim(suffix).empty()) ++m_counters.committedSuffixWraps;
                lc.committedState = wrapRuns({{suffix, false}}, ww, lc.committedState, m_style);
                lc.generation = ++m_nextGeneration;
            }
            lc.committedText = std::string(c);
            if (lc.committedState.completeCount >= lc.releasedAt + kReleaseEveryLines) {
                releaseLinesBelow(lc.committedState,
                                  static_cast<std::size_t>(std::max(m_style.visibleLines, 1)) + kSpareLines);
                lc.releasedAt = lc.committedState.completeCount;
            }
            return lc.committedState;
        }
    }
    ++m_counters.committedRebuilds;
    lc.committedText = std::string(c);
    lc.layoutWidth = w;
    lc.committedState = c.empty() ? WrapLineState{}
                                  : wrapRuns({{core::replaceAll(c, "\u200B", ""), false}}, ww, {}, m_style);
    lc.generation = ++m_nextGeneration;
    lc.releasedAt = lc.committedState.completeCount;
    releaseLinesBelow(lc.committedState, static_cast<std::size_t>(std::max(m_style.visibleLines, 1)) + kSpareLines);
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

void SourceStreamModel::syncCueLayout(float w) {
    float ww = streamWrapWidth(m_style, w);
    CueLayoutCache& cc = m_cueCache;
    if (w != cc.layoutWidth) {
        cc.tails.clear();
        cc.base = {};
        cc.layoutWidth = w;
        cc.generation = ++m_nextGeneration;
    }
    if (cc.tails.size() > m_cues.size()) {
        cc.tails.resize(m_cues.size());
        cc.generation = ++m_nextGeneration;
    }
    while (cc.tails.size() < m_cues.size()) {
        const WrapLineState& prev = cc.tails.empty() ? cc.base : cc.tails.back();
        WrapLineState next = wrapCueOntoState(m_cues[cc.tails.size()].text, prev, ww);
        cc.tails.push_back(std::move(next));
        cc.generation = ++m_nextGeneration;
    }
}

WrapLineState SourceStreamModel::lockedCueDisplayState(const RevealedCues& rc, float w) {
    syncCueLayout(w);
    float ww = streamWrapWidth(m_style, w);
    CueLayoutCache& cc = m_cueCache;
    auto tailBefore = [&](std::size_t i) -> const WrapLineState& { return i == 0 ? cc.base : cc.tails[i - 1]; };
    const std::size_t n = m_cues.size();
    if (rc.allCues) return appendLiveTail(m_cueLive, cc.generation, tailBefore(n), rc.live, ww);
    std::size_t f = std::min(rc.fullCues, n);
    if (rc.partialRunes > 0 && f < n) {
        if (cc.partialIndex == f && cc.partialRunes == rc.partialRunes && cc.partialGeneration == cc.generation)
            return cc.partialState;
        // The cue being revealed is wrapped whole up to where the reveal stands: a word that does
        // not fit yet moves down as it will in the end.
        cc.partialState = wrapCueOntoState(firstRunes(m_cues[f].text, rc.partialRunes), tailBefore(f), ww);
        cc.partialIndex = f;
        cc.partialRunes = rc.partialRunes;
        cc.partialGeneration = cc.generation;
        return cc.partialState;
    }
    return tailBefore(f);
}

WrapLineState SourceStreamModel::appendLiveTail(LiveTail& cache, std::uint64_t baseGeneration,
                                                const WrapLineState& tail, std::string_view liveText,
                                                float wrapWidth, pipeline::JoinSpacing join) {
    std::string l(core::trim(liveText));
    if (l.empty()) {
        cache = {};
        return tail;
    }
    if (cache.baseGeneration == baseGeneration && cache.join == join && !cache.text.empty() &&
        l.starts_with(cache.text)) {
        if (l.size() == cache.text.size()) return cache.state;
        ++m_counters.liveWraps;
        cache.state = wrapRuns({{l.substr(cache.text.size()), true}}, wrapWidth, cache.state, m_style);
    } else {
        ++m_counters.liveWraps;
        WrapLineState s = tail;
        if (join == pipeline::JoinSpacing::ByScript) s = maybeAppendCueSeparator(tail, l, wrapWidth, m_style);
        else if (join == pipeline::JoinSpacing::Space && !stateTrailingText(tail).empty())
            s = wrapRuns({{" ", false}}, wrapWidth, tail, m_style);
        cache.state = wrapRuns({{l, true}}, wrapWidth, s, m_style);
    }
    cache.text = std::move(l);
    cache.baseGeneration = baseGeneration;
    cache.join = join;
    return cache.state;
}

std::size_t SourceStreamModel::heldLines() const {
    std::size_t held = heldLineCount(m_layoutCache.committedState);
    held = std::max(held, heldLineCount(m_streamLive.state));
    if (!m_cueCache.tails.empty()) held = std::max(held, heldLineCount(m_cueCache.tails.back()));
    held = std::max(held, heldLineCount(m_cueCache.base));
    held = std::max(held, heldLineCount(m_cueLive.state));
    held = std::max(held, heldLineCount(m_finalCueLive.state));
    return held;
}

// ---- reveal ----

void SourceStreamModel::SetReveal(bool enabled) {
    {
        std::lock_guard lock(m_revealMu);
        m_revealEnabled = enabled;
        if (!enabled) m_revealRunning = false;
    }
    refreshNow();
}

void SourceStreamModel::updateRevealTarget(long n, long k, bool continued, long shift, std::string full) {
    bool start = false;
    {
        std::lock_guard lock(m_revealMu);
        if (!m_revealEnabled) return;
        // A text replaced rather than extended is shown at once up to the previous count; only the
        // rest is revealed. A text that goes on keeps its shown part where it now stands.
        if (continued) m_revealShown = std::clamp(m_revealShown + shift, 0L, n);
        else m_revealShown = std::min(m_revealShown, n);
        m_revealTotal = n;
        m_revealCommitLen = k;
        m_revealFull = std::move(full);
        if (m_revealShown < n && !m_revealRunning) {
            m_revealRunning = true;
            m_revealAccumulator = 0;
            m_revealCatchUpRate = 0;
            m_nextRevealStep = m_ticks.now() + kRevealStep;
            start = true;
        }
    }
    if (start) ensureRevealTicks();
}

void SourceStreamModel::ensureRevealTicks() {
    if (m_ticking) return;
    m_ticking = true;
    std::weak_ptr<SourceStreamModel> weak = weak_from_this();
    if (m_ticks.start([weak] {
            auto self = weak.lock();
            return self && self->revealFrame();
        }))
        return;
    // No display frames: the text shows at once.
    m_ticking = false;
    std::lock_guard lock(m_revealMu);
    m_revealShown = m_revealTotal;
    m_revealRunning = false;
}

std::size_t SourceStreamModel::revealedLineCount(long shown) {
    const float w = m_lastInnerWidth;
    WrapLineState state;
    if (m_lockedCueLayout) {
        state = lockedCueDisplayState(revealedCues(shown), w);
    } else {
        // Counted on copies of the caches: the lines shown are wrapped from the real ones.
        RevealSplit split = revealSplit(shown);
        LayoutCache committed = m_layoutCache;
        committed.releasedAt = std::numeric_limits<std::size_t>::max() / 2;  // its lines are shared
        LiveTail live = m_streamLive;
        if (split.inProgress)
            state = streamingDisplayState(committed, live, core::trim(split.committed), core::trim(split.live), w);
        else
            state = streamingDisplayState(committed, live, core::trim(m_committed), core::trim(m_live), w);
    }
    return state.completeCount + (state.current.runs.empty() ? 0 : 1);
}

long SourceStreamModel::revealReachInOneFrame(long from, long to) {
    const long visible = std::max(m_style.visibleLines, 1);
    // Each rune adds at most one line: fewer runes than visible lines cannot pass a line by.
    if (to - from < std::max(visible, 2L) || m_lastInnerWidth <= 0) return to;
    const std::size_t before = revealedLineCount(from);
    auto fits = [&](long shown) { return revealedLineCount(shown) <= before + static_cast<std::size_t>(visible - 1); };
    if (fits(to)) return to;
    // The furthest count that still fits; a frame always shows one rune more.
    long lo = from + 1, hi = to;
    while (lo < hi) {
        const long mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

bool SourceStreamModel::revealFrame() {
    const auto now = m_ticks.now();
    bool changed = false, finished = false;
    long shownBefore = 0;
    {
        std::lock_guard lock(m_revealMu);
        shownBefore = m_revealShown;
    }
    try {
        std::lock_guard lock(m_revealMu);
        if (!m_revealRunning) {
            finished = true;
        } else {
            for (int steps = 0; steps < kMaxRevealStepsPerFrame && m_nextRevealStep <= now; ++steps) {
                m_nextRevealStep += kRevealStep;
                long total = m_revealTotal;
                long shown = m_revealShown;
                if (shown >= total) {
                    finished = true;
                    break;
                }
                long backlog = total - shown;
                double rate = 42;
                if (backlog >= 25) rate = std::max(static_cast<double>(backlog) / 1.8, 42.0);
                if (total > 120) rate *= 0.72;
                else if (total > 70) rate *= 0.86;
                rate = std::clamp(rate, 18.0, 60.0);
                if (backlog > kCatchUpBacklogRunes)
                    m_revealCatchUpRate = std::max(m_revealCatchUpRate, static_cast<double>(backlog) / 1.8);
                rate = std::max(rate, m_revealCatchUpRate);
                m_revealAccumulator += rate * 0.016;
                long step = static_cast<long>(m_revealAccumulator);
                if (step > 0) {
                    m_revealShown = std::min(shown + step, total);
                    m_revealAccumulator -= static_cast<double>(step);
                    changed = true;
                }
                if (m_revealShown >= total) {
                    finished = true;
                    break;
                }
            }
            // After a stall longer than the catch-up the reveal goes on from now.
            if (!finished && m_nextRevealStep <= now) m_nextRevealStep = now + kRevealStep;
            if (finished) m_revealRunning = false;
        }
    } catch (...) {
        core::logf("source stream reveal panic recovered={}\n{}", core::currentExceptionText(), core::stackTrace());
        std::lock_guard lock(m_revealMu);
        m_revealRunning = false;
        finished = true;
    }
    // Frames that come seldom (a starved machine) would each reveal a second of text or more:
    // lines a frame passes by would never be drawn. Such a frame reveals what the lines can show.
    if (changed) {
        long reached, target;
        {
            std::lock_guard lock(m_revealMu);
            reached = m_revealShown;
            target = m_revealTotal;
        }
        long capped = reached;
        try {
            capped = revealReachInOneFrame(shownBefore, reached);
        } catch (...) {
            capped = reached;
        }
        if (capped < reached) {
            std::lock_guard lock(m_revealMu);
            if (m_revealShown == reached && m_revealTotal == target) {
                m_revealShown = capped;
                m_revealAccumulator = 0;
                if (!m_revealRunning) {
                    m_revealRunning = true;
                    m_nextRevealStep = now + kRevealStep;
                }
                finished = false;
            }
        }
    }
    if (changed || finished) {
        try {
            refreshNow();
        } catch (...) {
            if (finished)
                core::logf("source stream refresh panic recovered={}\n{}", core::currentExceptionText(),
                           core::stackTrace());
            else
                core::logf("source stream reveal refresh panic recovered={}\n{}", core::currentExceptionText(),
                           core::stackTrace());
        }
    }
    bool more;
    {
        std::lock_guard lock(m_revealMu);
        more = m_revealRunning;
    }
    if (!more) m_ticking = false;
    return more;
}

SourceStreamModel::RevealSplit SourceStreamModel::revealSplit(std::optional<long> shownInstead) const {
    std::lock_guard lock(m_revealMu);
    RevealSplit r;
    long total = m_revealTotal;
    const long revealed = shownInstead.value_or(m_revealShown);
    if (!m_revealEnabled || revealed >= total) return r;
    long n = std::max(revealed, 0L);
    std::string shownText = firstRunes(m_revealFull, n);
    long k = std::min(m_revealCommitLen, total);
    r.inProgress = true;
    if (k >= n) {
        r.committed = std::move(shownText);
        return r;
    }
    std::size_t cut = core::utf8::byteOffsetOfRune(m_revealFull, static_cast<std::size_t>(k));
    r.committed = m_revealFull.substr(0, cut);
    r.live = shownText.substr(cut);
    return r;
}

SourceStreamModel::RevealedCues SourceStreamModel::revealedCues(std::optional<long> shownInstead) const {
    bool enabled;
    long shown, total, commitLen;
    {
        std::lock_guard lock(m_revealMu);
        enabled = m_revealEnabled;
        shown = shownInstead.value_or(m_revealShown);
        total = m_revealTotal;
        commitLen = m_revealCommitLen;
    }
    RevealedCues r;
    r.fullCues = m_cues.size();
    if (enabled && shown < total) {
        if (shown <= 0) {
            r.allCues = false;
            r.fullCues = 0;
            return r;
        }
        if (commitLen >= shown) {
            r.allCues = false;
            // The first cue that does not fit into the shown runes.
            auto it = std::upper_bound(m_cues.begin(), m_cues.end(), shown,
                                       [](long v, const CueRecord& c) { return v < c.end; });
            r.fullCues = static_cast<std::size_t>(it - m_cues.begin());
            if (it != m_cues.end()) r.partialRunes = std::max(shown - (it->end - it->runes), 0L);
            return r;
        }
        r.live = firstRunes(core::trim(m_live), shown - commitLen);
        return r;
    }
    r.live = m_live;
    return r;
}

std::vector<std::string> SourceStreamModel::truncateCues(long n) const {
    std::vector<std::string> out;
    if (n <= 0) return out;
    for (const auto& c : m_cues) {
        if (n >= c.end) {
            out.push_back(c.text);
            if (n == c.end) return out;
            continue;
        }
        long remaining = n - (c.end - c.runes);
        if (remaining > 0) out.push_back(firstRunes(c.text, remaining));
        return out;
    }
    return out;
}

SourceStreamModel::RevealState SourceStreamModel::revealState() const {
    std::lock_guard lock(m_revealMu);
    return {m_revealEnabled, m_revealFull, m_revealTotal, m_revealShown, m_revealCommitLen, m_revealRunning};
}

}  // namespace orvanta::display
