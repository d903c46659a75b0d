#pragma once
// Routes each finished translation to the audience: the replacement rules, locking as the
// language's cue, and the display state whose run id lets a later change win over queued tasks.
#include <atomic>
#include <cstdint>
#include <map>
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
    // The pipeline reset: the next publication shows even when it equals the previous one.
    void deletePublishedFingerprints();

    std::uint64_t finalsDelivered() const { return m_finalsDelivered.load(); }
    std::uint64_t noopRedraws() const { return m_noopRedraws.load(); }
    // A copy of a language's state (tests and diagnostics); runID 0 when it has none.
    projTranslationDisplayState displayState(std::string_view language) const;

private:
    TextPipeline& m_p;

    mutable std::mutex m_stateMu;
    std::map<std::string, projTranslationDisplayState, std::less<>> m_states;

    std::mutex m_fingerprintMu;
    std::map<std::string, std::string, std::less<>> m_fingerprints;
    std::mutex m_recordedMu;
    std::set<std::uint64_t> m_sentenceEndRecorded;

    std::atomic<std::uint64_t> m_finalsDelivered{0};
    std::atomic<std::uint64_t> m_noopRedraws{0};
};

}  // namespace orvanta::pipeline
