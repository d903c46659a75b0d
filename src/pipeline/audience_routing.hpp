#pragma once
// Routes each finished translation to the audience: the replacement rules, locking as the
// language's cue, and the display state whose run id lets a later change win over queued tasks.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/display_profile.hpp"
#include "pipeline/protected_text.hpp"

namespace orvanta::pipeline {

class TextPipeline;
class ProjCueStore;

struct projTranslationDisplayState {
    std::string text;
    std::string committed;
    std::string live;
    std::vector<std::string> cueTexts;
    std::uint64_t runID = 0;
};

std::string collapseRepeatedPunctuation(std::string_view text);

std::string resolveAudienceDisplayText(DisplayMode mode, ProjCueStore& store, std::string_view language,
                                       std::uint64_t utteranceID, std::string_view text, bool final,
                                       std::string_view fallback, const ReplacementRuleList& rules);

class AudienceRouter {
public:
    explicit AudienceRouter(TextPipeline& pipeline) : m_p(pipeline) {}

    // UI side; they compute and post, the widgets change only inside the posted tasks.
    // covered: the earlier utterances a translation carries with utteranceID (translated together);
    // their sentence-end latency is taken from utteranceID's cue.
    void deliverAudienceText(std::string_view language, std::string_view text, std::string_view fallback,
                             std::uint64_t utteranceID, bool final, const std::vector<std::uint64_t>& covered = {});
    void publishDisplayParts(std::string_view language, std::string_view committed, std::string_view live);
    void showTranslationStreaming(std::string_view language, std::string_view committed, std::string_view live);
    void showTranslationImmediate(std::string_view language, std::string_view text);
    void clearTranslationDisplay(std::string_view language);
    void invalidateTranslationDisplay(std::string_view language);
    void recordSentenceEndLatency(std::uint64_t utteranceID);
    void recordSentenceEndLatency(std::uint64_t utteranceID, std::uint64_t cueOwner);
    // The first time an utterance's translation (cueOwner's cue) stands in a language's display:
    // counts a preview and records the time from its commit.
    void recordPreviewLatency(std::uint64_t utteranceID, std::uint64_t cueOwner);
    // The pipeline reset: the next publication shows even when it equals the previous one.
    void deletePublishedFingerprints();
    // The cue store was reset and utterance ids start again at 1: their latencies are new.
    void forgetRecordedLatencies();

    std::uint64_t previewsDelivered() const { return m_previewsDelivered.load(); }
    std::uint64_t finalsDelivered() const { return m_finalsDelivered.load(); }
    std::uint64_t noopRedraws() const { return m_noopRedraws.load(); }
    // A copy of a language's state (tests and diagnostics); runID 0 when it has none.
    projTranslationDisplayState displayState(std::string_view language) const;

private:
    struct CachedCueLine {
        std::string text;  // the cue text of the store
        std::string line;  // its display line, empty when it shows nothing
    };
    // One list of cue lines, shared by the state and the display task made for it.
    using CueLines = std::shared_ptr<const std::vector<std::string>>;
    // A language's display state: projTranslationDisplayState, with the streaming path's committed
    // part and whole text made only when asked for.
    struct LanguageDisplay {
        std::string text;        // the immediate path's line
        bool streaming = false;  // the cue lines and the live text stand, not text
        CueLines cues = std::make_shared<const std::vector<std::string>>();
        std::string live;
        std::uint64_t runID = 0;
    };
    static std::string shownText(const LanguageDisplay& st);
    std::vector<std::string> cueLines(const std::string& language);

    TextPipeline& m_p;
    std::map<std::string, std::vector<CachedCueLine>, std::less<>> m_cueLineCache;  // UI side

    mutable std::mutex m_stateMu;
    std::map<std::string, LanguageDisplay, std::less<>> m_states;

    // The utterances whose latency was taken; only the ones the cue store still keeps can come again.
    class RecordedUtterances {
    public:
        // True the first time it is asked for an id.
        bool first(std::uint64_t id);
        void clear();

    private:
        std::mutex m_mu;
        std::set<std::uint64_t> m_ids;
    };

    std::mutex m_fingerprintMu;
    std::map<std::string, std::string, std::less<>> m_fingerprints;
    RecordedUtterances m_sentenceEndRecorded;
    RecordedUtterances m_previewRecorded;

    std::atomic<std::uint64_t> m_previewsDelivered{0};
    std::atomic<std::uint64_t> m_finalsDelivered{0};
    std::atomic<std::uint64_t> m_noopRedraws{0};
};

}  // namespace orvanta::pipeline
