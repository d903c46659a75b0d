#pragma once
// The cue store: every committed source sentence as a numbered utterance, and per target
// language the translated cues locked for display, with near-duplicates merged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.hpp"

namespace orvanta::pipeline {

using TimePoint = std::chrono::steady_clock::time_point;

inline constexpr int kDefaultMaxCues = 200;
// How much of the talk the store keeps. Utterances: the newest ones, far more than a request can
// still be waiting for. Cues of a language: the newest ones the joined text can show (and never
// fewer than the default window, so a switch to a larger window still finds its cues).
inline constexpr std::size_t kKeptUtterances = 512;

struct utteranceRecord {
    std::string Source;
    TimePoint CommittedAt{};
    bool HasSentenceEnd = false;
};

struct ProjLockedCue {
    std::uint64_t UtteranceID = 0;
    std::string Text;
    TimePoint LockedAt{};
};

// Cue-text helpers of the store.
std::string normalizeProjectionCueText(std::string_view text);
std::string trimCueTailPunctuation(std::string_view text);
std::string normalizeCueCompare(std::string_view text);
// The merged text, or nullopt when the two cues stay apart.
std::optional<std::string> coalesceAdjacentCueText(std::string_view prev, std::string_view next,
                                                   std::chrono::nanoseconds elapsed);
std::string stripLeadingDuplicateOfRecentCues(const std::deque<ProjLockedCue>& cues, std::string_view text);
// The newest maxCues cues joined oldest first, consecutive equal texts once.
std::string joinFollowReadCues(const std::vector<ProjLockedCue>& cues, int maxCues);

class ProjCueStore {
public:
    explicit ProjCueStore(int maxCues, core::Clock& clock = core::systemClock());
    ProjCueStore(const ProjCueStore&) = delete;
    ProjCueStore& operator=(const ProjCueStore&) = delete;

    void SetMaxCues(int n);
    int MaxCues() const;
    std::uint64_t OnSourceCommit(std::string_view text, bool hasSentenceEnd);
    std::string SourceForUtterance(std::uint64_t id) const;
    void Reset();
    std::string PromoteCue(std::string_view language, std::uint64_t id, std::string_view text);
    std::string ProjectionText(std::string_view language) const;
    std::string FollowReadDisplayText(std::string_view language) const;
    std::pair<std::string, std::string> DisplayParts(std::string_view language) const;
    // Every cue text the store keeps for the language (what its subtitles can still show).
    std::vector<std::string> LockedCueTexts(std::string_view language) const;
    // Calls visit with each of those texts in turn, under the store's mutex (visit must not call
    // the store), without copying them.
    void VisitLockedCueTexts(std::string_view language, const std::function<void(std::string_view)>& visit) const;
    // How many utterances and cues of a language the store holds (diagnostics and tests).
    std::size_t UtteranceCount() const;
    std::size_t CueCount(std::string_view language) const;
    // A copy of the language's raw locked list, oldest first (diagnostics and tests).
    std::vector<ProjLockedCue> LockedCues(std::string_view language) const;
    // (commit-to-lock milliseconds, true) for a sentence-ending utterance with a locked cue.
    std::pair<std::int64_t, bool> SentenceEndLatencyMS(std::uint64_t id) const;
    // The same for an utterance translated together with later ones, whose cue belongs to owner.
    std::pair<std::int64_t, bool> SentenceEndLatencyMS(std::uint64_t id, std::uint64_t owner) const;
    // (commit-to-lock milliseconds, true) for any utterance whose translation (owner's cue) is
    // locked in some language, whether or not it ends a sentence.
    std::pair<std::int64_t, bool> LockLatencyMS(std::uint64_t id, std::uint64_t owner) const;

private:
    // The joined text of a language's newest cues, kept in step with every cue write so that a
    // promotion costs the same however long the talk has run.
    // Cues are numbered from the first one locked since the last reset; the oldest ones are
    // dropped once they can no longer be shown, and base is the number of the oldest one kept.
    struct JoinPiece {
        std::size_t cue;        // number of the cue
        std::size_t sepStart;   // where the piece's separator (if any) begins in text
        std::size_t textStart;  // where the piece's text begins
    };
    struct JoinCache {
        std::string text;
        std::deque<JoinPiece> pieces;
        std::size_t windowStart = 0;
    };
    // How the utterance that owns a cue wrote into it. The same translation delivered again (the
    // request's summary hands each language its last one once more) leaves the cue as it stands;
    // another translation of the owner is locked as if it had come in its place, so a cue never
    // loses what it took from the cues it merged with.
    struct OwnerWrite {
        std::string delivered;              // the owner's text as it was last locked
        std::optional<std::string> before;  // the cue's text before the owner merged into it
        std::chrono::nanoseconds elapsed{};  // from that text's lock to the merge
    };
    struct LangCues {
        std::deque<ProjLockedCue> cues;
        std::deque<OwnerWrite> writes;  // one per cue, in step with cues
        std::size_t base = 0;
        std::unordered_map<std::uint64_t, std::size_t> byUtterance;  // utterance id -> cue number
        JoinCache join;

        std::size_t end() const { return base + cues.size(); }
        ProjLockedCue& at(std::size_t number) { return cues[number - base]; }
        const ProjLockedCue& at(std::size_t number) const { return cues[number - base]; }
        OwnerWrite& writeAt(std::size_t number) { return writes[number - base]; }
    };

    std::pair<std::int64_t, bool> lockLatencyMS(std::uint64_t id, std::uint64_t owner, bool sentenceEndOnly) const;
    void lockCueLocked(LangCues& lang, std::uint64_t id, std::string c, TimePoint now);
    std::string relockedTextLocked(const LangCues& lang, std::size_t number, const OwnerWrite& write,
                                   const std::string& c) const;
    void pruneLocked(LangCues& lang) const;
    std::size_t windowStartFor(const LangCues& lang) const;
    void rebuildJoinLocked(LangCues& lang) const;
    void appendJoinPieceLocked(LangCues& lang, std::size_t index) const;
    void syncJoinLocked(LangCues& lang, std::size_t firstChanged) const;
    bool dropJoinFrontLocked(LangCues& lang) const;
    std::string joinedTextLocked(std::string_view language) const;
    std::vector<std::string> cueTextsLocked(const LangCues& lang, std::size_t from) const;
    void forEachCueTextLocked(const LangCues& lang, std::size_t from,
                              const std::function<void(std::string_view)>& visit) const;

    core::Clock& m_clock;
    mutable std::mutex m_mu;
    std::atomic<std::uint64_t> m_counter{0};
    std::unordered_map<std::uint64_t, utteranceRecord> m_utterances;
    std::map<std::string, LangCues, std::less<>> m_lockedByLang;
    int m_maxCues;
};

std::unique_ptr<ProjCueStore> NewProjCueStore(int maxCues, core::Clock& clock = core::systemClock());

}  // namespace orvanta::pipeline
