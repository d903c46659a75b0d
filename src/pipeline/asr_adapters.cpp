/*
 * Forwards the recognition side's calls to the pipeline's own cut-off and start guard. A passing
 * Check leaves its result pending in m_released, and the next setConsumedRunes or clearCandidate
 * uses it up, so one result is committed at most once; a failing Check drops the pending one. Each
 * makeCutoff and makeGuard call loads its settings again.
 */
#include "pipeline/asr_adapters.hpp"

namespace orvanta::pipeline {

std::pair<std::string, bool> CutoffForRecognition::Check(std::string_view text, core::SteadyTime) {
    CutoffCheck check = m_cutoff.Check(text);
    if (check.ok)
        m_released = check;
    else
        m_released.reset();
    return {check.cut, check.ok};
}

std::size_t CutoffForRecognition::consumedRunes() const {
    return static_cast<std::size_t>(m_cutoff.consumedRunes());
}

void CutoffForRecognition::setConsumedRunes(std::size_t runes) {
    if (runes == 0) {
        m_cutoff.reset();
        m_released.reset();
        return;
    }
    if (m_released) {
        m_cutoff.commitCut(*m_released);
        m_released.reset();
    }
}

// Commits a pending cut just as a non-zero setConsumedRunes does; whichever is called second finds
// m_released empty and does nothing.
void CutoffForRecognition::clearCandidate() {
    if (m_released) {
        m_cutoff.commitCut(*m_released);
        m_released.reset();
    }
}

std::pair<std::string, bool> GuardForRecognition::Filter(std::string_view text, core::SteadyTime now) {
    auto out = m_guard.Filter(text, now);
    return {std::move(out.text), out.ok};
}

std::unique_ptr<asr::PunctuationCutoff> SentenceRulesForRecognition::makeCutoff() {
    return std::make_unique<CutoffForRecognition>(loadSentenceCutoffConfig(m_cutoffPath), m_clock);
}

std::unique_ptr<asr::StartGuard> SentenceRulesForRecognition::makeGuard() {
    return std::make_unique<GuardForRecognition>(std::chrono::milliseconds(loadSentenceStartGuardConfig(m_guardPath)));
}

}  // namespace orvanta::pipeline
