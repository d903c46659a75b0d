#pragma once
// The sentence cut-off and start guard as the recognition runners use them: adapters that give
// the pipeline's own classes the recognition side's interfaces, and the per-session factory.
#include <memory>
#include <optional>

#include "asr/runner_services.hpp"
#include "pipeline/sentence_cutoff.hpp"

namespace orvanta::pipeline {

// The pipeline's cut-off owns the count of consumed runes: a released cut advances it by exactly
// the runes the cut spans (commitCut), whatever count the caller computed for itself.
class CutoffForRecognition final : public asr::PunctuationCutoff {
public:
    CutoffForRecognition(const SentenceCutoffConfig& cfg, core::Clock& clock) : m_cutoff(cfg, clock) {}

    std::pair<std::string, bool> Check(std::string_view text, core::SteadyTime now) override;
    std::size_t consumedRunes() const override;
    // 0 resets the cut-off; after a released cut any other value commits that cut.
    void setConsumedRunes(std::size_t runes) override;
    void clearCandidate() override;

private:
    sentencePunctuationCutoff m_cutoff;
    std::optional<CutoffCheck> m_released;
};

class GuardForRecognition final : public asr::StartGuard {
public:
    explicit GuardForRecognition(std::chrono::milliseconds hold) : m_guard(hold) {}

    std::pair<std::string, bool> Filter(std::string_view text, core::SteadyTime now) override;
    void rearm() override { m_guard.rearm(); }

private:
    sentenceStartGuard m_guard;
};

// Loads configs/sentence_cutoff.json and configs/sentence_start_guard.json (or their embedded
// defaults) for every session, as the runners ask for a new cut-off and guard once per session.
class SentenceRulesForRecognition final : public asr::SentenceRules {
public:
    explicit SentenceRulesForRecognition(core::Clock& clock, std::string cutoffPath = std::string(kSentenceCutoffPath),
                                         std::string guardPath = std::string(kSentenceStartGuardPath))
        : m_clock(clock), m_cutoffPath(std::move(cutoffPath)), m_guardPath(std::move(guardPath)) {}

    std::unique_ptr<asr::PunctuationCutoff> makeCutoff() override;
    std::unique_ptr<asr::StartGuard> makeGuard() override;

private:
    core::Clock& m_clock;
    std::string m_cutoffPath;
    std::string m_guardPath;
};

}  // namespace orvanta::pipeline
