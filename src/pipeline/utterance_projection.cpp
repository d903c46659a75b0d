/*
 * Turns translated sentences into per-language subtitle cues and keeps the text to display ready
 * joined. OnSourceCommit numbers a source sentence, and PromoteCue later brings its translation
 * under that number, drops fillers and hands the rest to lockCueLocked, which rewrites the
 * utterance's own cue, merges into the newest cue or appends one. syncJoinLocked then patches the
 * cached joined text that the display getters return. Both maps and the window size are guarded by
 * m_mu, and the methods ending in Locked expect the caller to hold it.
 */
#include "pipeline/utterance_projection.hpp"

#include <algorithm>
#include <deque>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/unicode_props.hpp"

namespace orvanta::pipeline {
namespace {

bool isCueTailRune(char32_t r) noexcept {
    if (textfix::unicode::isSpace(r)) return true;
    switch (r) {
        case U'。':
        case U'！':
        case U'？':
        case '.':
        case '!':
        case '?':
        case U'，':
        case ',':
        case U'、':
        case U'；':
        case ';':
        case U'：':
        case ':':
        case '"':
        case '\'':
        case U'”':
        case U'’':
        case U'）':
        case ')':
        case ']':
        case U'】':
        case '>':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string normalizeProjectionCueText(std::string_view text) {
    return core::collapseSpaces(text);
}

// Steps back by whole runes, because a mark such as 。 takes three bytes in UTF-8. Mixed tails go
// in one pass: 好的。” becomes 好的, and a text made only of marks becomes empty.
std::string trimCueTailPunctuation(std::string_view text) {
    auto t = core::trim(text);
    std::size_t end = t.size();
    while (end > 0) {
        auto d = core::utf8::decodeLast(t, end);
        if (!isCueTailRune(d.rune)) break;
        end -= d.size;
    }
    return std::string(core::trim(t.substr(0, end)));
}

// The key for comparing cues, not a text to show: "Hello  World!" and "hello world" both give
// "hello world". Spaces are collapsed again at the end, after the tail is cut.
std::string normalizeCueCompare(std::string_view text) {
    return normalizeProjectionCueText(trimCueTailPunctuation(textfix::unicodeLower(normalizeProjectionCueText(text))));
}

// Decides from the normalised keys but returns one of the two trimmed inputs, so the shown text
// keeps its case and punctuation. The tests run from the strictest to the loosest, and the first
// that holds decides.
std::optional<std::string> coalesceAdjacentCueText(std::string_view prevIn, std::string_view nextIn,
                                                   std::chrono::nanoseconds elapsed) {
    auto prev = core::trim(prevIn);
    auto next = core::trim(nextIn);
    if (prev.empty() || next.empty()) return std::nullopt;
    std::string a = normalizeCueCompare(prev);
    std::string b = normalizeCueCompare(next);
    // A cue of punctuation alone has an empty key. Without this exit it would count as a prefix of
    // any short cue and be merged into it.
    if (a.empty() || b.empty()) return std::nullopt;
    const long ra = static_cast<long>(core::utf8::runeCount(a));
    const long rb = static_cast<long>(core::utf8::runeCount(b));
    // Equal keys can still differ in punctuation: "Good." wins over "Good" with 5 runes to 4. On a
    // tie the newer text wins.
    if (a == b) {
        return core::utf8::runeCount(prev) > core::utf8::runeCount(next) ? std::string(prev) : std::string(next);
    }
    // A translation that grew replaces the old text if it gained at most 18 runes: keys of 10 and
    // 28 runes merge here, while 10 and 29 go on to the tests below. One that shrank by up to 10
    // runes keeps the older, longer text.
    if (b.starts_with(a) && rb - ra <= 18) return std::string(next);
    if (a.starts_with(b) && ra - rb <= 10) return std::string(prev);
    bool merge = shouldSuppressRapidAudienceCommit(prev, next, elapsed);
    if (!merge) {
        long m = std::min(ra, rb);
        long p = computeNormalizedSharedPrefixLen(a, b);
        // For keys of 20, a shared prefix of 18 gives 0.9 and merges, while 17 gives 0.85 and does
        // not. At the minimum length of 14 the ratio asks for 13, as 12 of 14 is only about 0.86.
        merge = m >= 14 && p >= 12 && static_cast<double>(p) / static_cast<double>(m) >= 0.9;
    }
    if (!merge) return std::nullopt;
    return ra > rb ? std::string(prev) : std::string(next);
}

// Compares the text with the newest cues first and returns what follows the first match, trying
// the strict test before the lenient one for each cue. The result may be empty, which the callers
// take as nothing new.
std::string stripLeadingDuplicateOfRecentCues(const std::deque<ProjLockedCue>& cues, std::string_view textIn) {
    auto text = core::trim(textIn);
    if (text.empty() || cues.empty()) return std::string(text);
    std::size_t looked = 0;
    for (auto it = cues.rbegin(); it != cues.rend() && looked < 5; ++it, ++looked) {
        auto cue = core::trim(it->Text);
        // Cues of five runes or fewer are not matched, yet they still use up one of the five
        // places, since the loop header advances the count.
        if (core::utf8::runeCount(cue) <= 5) continue;
        if (auto strict = computeNormalizedForwardTail(cue, text); strict.ok)
            return std::string(core::trim(strict.tail));
        if (auto lenient = computeLenientForwardTail(cue, text); lenient.ok)
            return std::string(core::trim(lenient.tail));
    }
    return std::string(text);
}

std::string joinFollowReadCues(const std::vector<ProjLockedCue>& cues, int maxCues) {
    if (maxCues <= 0) maxCues = kDefaultMaxCues;
    if (cues.empty()) return {};
    std::size_t start = cues.size() > static_cast<std::size_t>(maxCues) ? cues.size() - maxCues : 0;
    std::string out;
    std::string last;
    bool any = false;
    for (std::size_t i = start; i < cues.size(); ++i) {
        std::string t(core::trim(cues[i].Text));
        // An empty cue leaves last untouched, so the texts A, empty, A come out as a single A.
        if (t.empty() || (any && t == last)) continue;
        out = JoinRecognizedChunk(out, t);
        last = std::move(t);
        any = true;
    }
    return std::string(core::trim(out));
}

// The clock is held by reference and must outlive the store.
ProjCueStore::ProjCueStore(int maxCues, core::Clock& clock)
    : m_clock(clock), m_maxCues(maxCues < 1 ? kDefaultMaxCues : maxCues) {}

std::unique_ptr<ProjCueStore> NewProjCueStore(int maxCues, core::Clock& clock) {
    return std::make_unique<ProjCueStore>(maxCues, clock);
}

// Changes what is joined, not what is stored: cues are dropped only when a later one is appended.
// A larger window therefore reaches back as far as the cues still kept.
void ProjCueStore::SetMaxCues(int n) {
    std::lock_guard lock(m_mu);
    m_maxCues = n <= 0 ? kDefaultMaxCues : n;
    for (auto& [key, lang] : m_lockedByLang) rebuildJoinLocked(lang);
}

int ProjCueStore::MaxCues() const {
    std::lock_guard lock(m_mu);
    return m_maxCues;
}

// Blank text creates nothing and returns the latest id, or 0 before the first commit. Ids start at
// 1, which leaves 0 free to mean no utterance. Commit 513 erases utterance 1, so 2 to 513 remain.
std::uint64_t ProjCueStore::OnSourceCommit(std::string_view textIn, bool hasSentenceEnd) {
    auto text = core::trim(textIn);
    if (text.empty()) return m_counter.load();
    std::uint64_t id = m_counter.fetch_add(1) + 1;
    auto now = m_clock.now();
    std::lock_guard lock(m_mu);
    m_utterances[id] = utteranceRecord{std::string(text), now, hasSentenceEnd};
    // Ids rise by one per commit, so the one that falls out of the kept range is known.
    if (id > kKeptUtterances) m_utterances.erase(id - kKeptUtterances);
    return id;
}

std::string ProjCueStore::SourceForUtterance(std::uint64_t id) const {
    if (id == 0) return {};
    std::lock_guard lock(m_mu);
    auto it = m_utterances.find(id);
    if (it == m_utterances.end()) return {};
    return std::string(core::trim(it->second.Source));
}

// Numbering starts again at 1, so an id from before the reset may later name another utterance.
// The window size is kept.
void ProjCueStore::Reset() {
    m_counter.store(0);
    std::lock_guard lock(m_mu);
    m_utterances.clear();
    m_lockedByLang.clear();
}

// Returns the language's current joined text whether or not anything was locked. A missing
// language or id 0 makes it a plain read.
std::string ProjCueStore::PromoteCue(std::string_view languageIn, std::uint64_t id, std::string_view text) {
    auto language = core::trim(languageIn);
    if (language.empty() || id == 0) return FollowReadDisplayText(language);
    {
        // The block ends before FollowReadDisplayText, which takes m_mu itself; std::mutex is not
        // recursive. The early return inside reads through joinedTextLocked for the same reason.
        std::lock_guard lock(m_mu);
        std::string c = normalizeProjectionCueText(normalizeProjectionDisplayTextForLang(language, text));
        if (c.empty() || isLikelyFillerUtterance(c) || isLikelyFillerSequence(c)) return joinedTextLocked(language);
        // Reached only with text worth locking, so a filler does not create an entry for a new
        // language.
        auto it = m_lockedByLang.find(language);
        if (it == m_lockedByLang.end()) it = m_lockedByLang.emplace(std::string(language), LangCues{}).first;
        lockCueLocked(it->second, id, std::move(c), m_clock.now());
    }
    return FollowReadDisplayText(language);
}

void ProjCueStore::lockCueLocked(LangCues& lang, std::uint64_t id, std::string c, TimePoint now) {
    auto& cues = lang.cues;
    if (auto same = lang.byUtterance.find(id); same != lang.byUtterance.end()) {
        const std::size_t number = same->second;
        ProjLockedCue& cue = lang.at(number);
        OwnerWrite& write = lang.writeAt(number);
        // Renewed even when the same text comes again, so both the time to the next cue and the
        // reported latency count from the latest delivery.
        cue.LockedAt = now;
        // Compared with what the owner delivered, not with the cue's text, which may be merged or
        // stripped and so differ from it.
        if (c == write.delivered) return;
        std::string text = relockedTextLocked(lang, number, write, c);
        write.delivered = std::move(c);
        if (text == cue.Text) return;
        cue.Text = std::move(text);
        syncJoinLocked(lang, number);
        return;
    }
    if (!cues.empty()) {
        ProjLockedCue& last = cues.back();
        const auto elapsed = now - last.LockedAt;
        // Only the newest cue can absorb a new utterance; older ones change solely through their
        // owner.
        if (auto merged = coalesceAdjacentCueText(last.Text, c, elapsed)) {
            // A cue has one owner. The previous one loses its index entry here, so a later
            // delivery under its id is handled like a new utterance.
            lang.byUtterance.erase(last.UtteranceID);
            // The exchange installs the merged text and saves the one it replaces as before.
            // Together with elapsed this lets relockedTextLocked repeat the merge later under the
            // same conditions.
            lang.writes.back() = OwnerWrite{c, std::exchange(last.Text, std::move(*merged)), elapsed};
            last.UtteranceID = id;
            last.LockedAt = now;
            lang.byUtterance[id] = lang.end() - 1;
            syncJoinLocked(lang, lang.end() - 1);
            return;
        }
    }
    std::string s = stripLeadingDuplicateOfRecentCues(cues, c);
    // A pure repeat gets neither a cue nor an index entry, so a latency query with this id as
    // owner finds nothing.
    if (s.empty()) return;
    cues.push_back(ProjLockedCue{id, std::move(s), now});
    // Keeps the whole delivery although the cue holds the stripped text, so that a repeated
    // delivery is recognised. Cues and writes must grow and shrink together, as both are indexed
    // by number minus base.
    lang.writes.push_back(OwnerWrite{std::move(c), std::nullopt, {}});
    lang.byUtterance[id] = lang.end() - 1;
    syncJoinLocked(lang, lang.end() - 1);
    // Must follow the sync, because pruning stops at join.windowStart, which the sync has just
    // moved.
    pruneLocked(lang);
}

// The cue's text had the owner's first translation been c: merged with the text the cue held
// before the owner, or appended to it (to the cues before, for a cue the owner began), without
// what repeats the cues before it. A translation that only repeats them leaves the cue as it is.
std::string ProjCueStore::relockedTextLocked(const LangCues& lang, std::size_t number, const OwnerWrite& write,
                                             const std::string& c) const {
    if (write.before) {
        if (auto merged = coalesceAdjacentCueText(*write.before, c, write.elapsed)) return std::move(*merged);
    }
    std::deque<ProjLockedCue> recent;
    // Collects up to five cues before this one, oldest first: for cue 7 these are 2 to 6. If the
    // owner had merged, cue 2 makes room and the text from before the merge becomes the newest
    // entry.
    for (std::size_t i = number; i > lang.base && recent.size() < 5; --i) recent.push_front(lang.at(i - 1));
    if (write.before) {
        if (recent.size() == 5) recent.pop_front();
        recent.push_back(ProjLockedCue{0, *write.before, {}});
    }
    std::string s = stripLeadingDuplicateOfRecentCues(recent, c);
    if (s.empty()) return write.before ? *write.before : lang.at(number).Text;
    return write.before ? JoinRecognizedChunk(*write.before, s) : s;
}

// Cues older than the window (and than the default window) can no longer be shown.
void ProjCueStore::pruneLocked(LangCues& lang) const {
    // A window of 50 still keeps 200 cues, and a window of 300 keeps 300.
    const std::size_t keep =
        std::max<std::size_t>(static_cast<std::size_t>(m_maxCues < 1 ? kDefaultMaxCues : m_maxCues), kDefaultMaxCues);
    while (lang.cues.size() > keep && lang.base < lang.join.windowStart) {
        auto owner = lang.byUtterance.find(lang.cues.front().UtteranceID);
        if (owner != lang.byUtterance.end() && owner->second == lang.base) lang.byUtterance.erase(owner);
        lang.cues.pop_front();
        lang.writes.pop_front();
        // Raising base with each removal keeps cue numbers stable: with four cues gone, cue 7 sits
        // at index 3. The index and the join pieces rely on that.
        ++lang.base;
    }
}

// Returns a cue number, not an index. With base 50, 200 cues and a window of 80, the end is 250
// and the window starts at 170. With fewer cues than the window it is base.
std::size_t ProjCueStore::windowStartFor(const LangCues& lang) const {
    std::size_t n = lang.cues.size();
    std::size_t w = static_cast<std::size_t>(m_maxCues < 1 ? kDefaultMaxCues : m_maxCues);
    return lang.end() - std::min(n, w);
}

void ProjCueStore::rebuildJoinLocked(LangCues& lang) const {
    lang.join.text.clear();
    lang.join.pieces.clear();
    lang.join.windowStart = windowStartFor(lang);
    for (std::size_t i = lang.join.windowStart; i < lang.end(); ++i) appendJoinPieceLocked(lang, i);
}

void ProjCueStore::appendJoinPieceLocked(LangCues& lang, std::size_t index) const {
    auto& join = lang.join;
    auto t = core::trim(lang.at(index).Text);
    if (t.empty()) return;
    // The last piece runs to the end of the text, so its tail can be compared directly. An equal
    // cue gets no piece of its own.
    if (!join.pieces.empty() && std::string_view(join.text).substr(join.pieces.back().textStart) == t) return;
    // With a space needed, "there" after "Hi" gets sepStart 2 and textStart 3. Cutting at sepStart
    // later removes the space along with the piece.
    JoinPiece piece{index, join.text.size(), join.text.size()};
    if (!join.text.empty() && needsJoinSpace(join.text, t)) join.text += ' ';
    piece.textStart = join.text.size();
    join.text.append(t);
    join.pieces.push_back(piece);
}

// The oldest cue left the window: drop its piece, or hand it to an equal cue that was skipped.
bool ProjCueStore::dropJoinFrontLocked(LangCues& lang) const {
    auto& join = lang.join;
    std::size_t old = join.windowStart;
    join.windowStart = old + 1;
    // The cue that left had no piece, so the cheap edit does not apply. False tells syncJoinLocked
    // to rebuild, which works out windowStart afresh.
    if (join.pieces.empty() || join.pieces.front().cue != old) return false;
    std::size_t next = old + 1;
    if (join.pieces.size() > 1 && join.pieces[1].cue == next) {
        // Cuts through the next piece's separator too. "Hi there you" has text starts 0, 3 and 9;
        // a cut of 3 leaves "there you" with starts 0 and 6.
        std::size_t cut = join.pieces[1].textStart;
        join.text.erase(0, cut);
        join.pieces.pop_front();
        for (auto& p : join.pieces) {
            p.sepStart = p.sepStart >= cut ? p.sepStart - cut : 0;
            p.textStart -= cut;
        }
        join.pieces.front().sepStart = 0;
        return true;
    }
    if (next < lang.end()) {
        auto t = core::trim(lang.at(next).Text);
        std::size_t frontEnd = join.pieces.size() > 1 ? join.pieces[1].sepStart : join.text.size();
        if (!t.empty() && std::string_view(join.text).substr(0, frontEnd) == t) {
            // For the cues A, A, B the second A was skipped. When the first leaves, the text stays
            // as it is and the piece just takes the second one's number.
            join.pieces.front().cue = next;
            return true;
        }
    }
    return false;
}

// Brings the joined text up to date when the cues from firstChanged on may have changed. An append
// moves the window by at most one cue, which is edited in place; any other shift costs a rebuild.
void ProjCueStore::syncJoinLocked(LangCues& lang, std::size_t firstChanged) const {
    auto& join = lang.join;
    std::size_t start = windowStartFor(lang);
    if (start == join.windowStart + 1) {
        if (!dropJoinFrontLocked(lang)) {
            rebuildJoinLocked(lang);
            return;
        }
    } else if (start != join.windowStart) {
        rebuildJoinLocked(lang);
        return;
    }
    if (firstChanged < start) return;
    // Later pieces must go as well, since their spacing and the skipping of repeats depend on the
    // text before them. A change to cue 7 of 0 to 9 re-adds 7, 8 and 9.
    while (!join.pieces.empty() && join.pieces.back().cue >= firstChanged) {
        join.text.resize(join.pieces.back().sepStart);
        join.pieces.pop_back();
    }
    for (std::size_t i = firstChanged; i < lang.end(); ++i) appendJoinPieceLocked(lang, i);
}

std::string ProjCueStore::joinedTextLocked(std::string_view language) const {
    auto it = m_lockedByLang.find(language);
    if (it == m_lockedByLang.end()) return {};
    return it->second.join.text;
}

std::string ProjCueStore::ProjectionText(std::string_view language) const {
    std::lock_guard lock(m_mu);
    return joinedTextLocked(language);
}

std::string ProjCueStore::FollowReadDisplayText(std::string_view language) const {
    return ProjectionText(language);
}

std::pair<std::string, std::string> ProjCueStore::DisplayParts(std::string_view language) const {
    return {ProjectionText(language), std::string()};
}

std::vector<std::string> ProjCueStore::LockedCueTexts(std::string_view language) const {
    std::lock_guard lock(m_mu);
    auto it = m_lockedByLang.find(language);
    if (it == m_lockedByLang.end()) return {};
    // Starts at base rather than at the window, so it can return cues the joined text no longer
    // shows.
    return cueTextsLocked(it->second, it->second.base);
}

void ProjCueStore::VisitLockedCueTexts(std::string_view language,
                                       const std::function<void(std::string_view)>& visit) const {
    std::lock_guard lock(m_mu);
    auto it = m_lockedByLang.find(language);
    if (it == m_lockedByLang.end()) return;
    forEachCueTextLocked(it->second, it->second.base, visit);
}

std::vector<std::string> ProjCueStore::cueTextsLocked(const LangCues& lang, std::size_t from) const {
    std::vector<std::string> out;
    out.reserve(lang.end() - from);
    forEachCueTextLocked(lang, from, [&](std::string_view t) { out.emplace_back(t); });
    return out;
}

// Trimmed, without empty texts and without a repeat of the text before.
void ProjCueStore::forEachCueTextLocked(const LangCues& lang, std::size_t from,
                                        const std::function<void(std::string_view)>& visit) const {
    // A view into the stored cue, valid because the caller holds m_mu for the whole walk.
    std::string_view last;
    bool any = false;
    for (std::size_t i = from; i < lang.end(); ++i) {
        std::string_view t = core::trim(lang.at(i).Text);
        if (t.empty() || (any && last == t)) continue;
        visit(t);
        last = t;
        any = true;
    }
}

std::size_t ProjCueStore::UtteranceCount() const {
    std::lock_guard lock(m_mu);
    return m_utterances.size();
}

std::size_t ProjCueStore::CueCount(std::string_view language) const {
    std::lock_guard lock(m_mu);
    auto it = m_lockedByLang.find(language);
    return it == m_lockedByLang.end() ? 0 : it->second.cues.size();
}

std::vector<ProjLockedCue> ProjCueStore::LockedCues(std::string_view language) const {
    std::lock_guard lock(m_mu);
    auto it = m_lockedByLang.find(language);
    if (it == m_lockedByLang.end()) return {};
    return {it->second.cues.begin(), it->second.cues.end()};
}

std::pair<std::int64_t, bool> ProjCueStore::SentenceEndLatencyMS(std::uint64_t id) const {
    return SentenceEndLatencyMS(id, id);
}

std::pair<std::int64_t, bool> ProjCueStore::SentenceEndLatencyMS(std::uint64_t id, std::uint64_t owner) const {
    return lockLatencyMS(id, owner, true);
}

std::pair<std::int64_t, bool> ProjCueStore::LockLatencyMS(std::uint64_t id, std::uint64_t owner) const {
    return lockLatencyMS(id, owner, false);
}

// The commit time comes from id and the lock time from owner's cue. Languages are tried in key
// order and the first with such a cue answers, even if another locked earlier. Fractions are cut:
// 1.9 ms gives 1. An utterance no longer kept gives false.
std::pair<std::int64_t, bool> ProjCueStore::lockLatencyMS(std::uint64_t id, std::uint64_t owner,
                                                          bool sentenceEndOnly) const {
    std::lock_guard lock(m_mu);
    auto u = m_utterances.find(id);
    if (u == m_utterances.end() || (sentenceEndOnly && !u->second.HasSentenceEnd)) return {0, false};
    for (const auto& [key, lang] : m_lockedByLang) {
        auto at = lang.byUtterance.find(owner);
        if (at == lang.byUtterance.end()) continue;
        const auto& cue = lang.at(at->second);
        if (cue.LockedAt == TimePoint{}) continue;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(cue.LockedAt - u->second.CommittedAt);
        return {ms.count(), true};
    }
    return {0, false};
}

}  // namespace orvanta::pipeline
