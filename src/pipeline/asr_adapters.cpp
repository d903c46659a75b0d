#include "pipeline/asr_adapters.hpp"

#include "pipeline/recognition_intake.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/translation_text.hpp"

namespace orvanta::pipeline {

void IntakeForRecognition::applyASRResult(std::string_view source, std::string_view language, std::string_view text,
                                          bool final) {
    m_intake.applyASRResult(source, language, text, final);
}

void IntakeForRecognition::applyASRLiveSnapshot(std::string_view text) {
    m_intake.applyASRLiveSnapshot(text);
}

void IntakeForRecognition::countFinalApplied() {
    m_intake.countFinalApplied();
}

void IntakeForRecognition::queueASRLiveUpdate(std::string_view source, std::string_view language,
                                              std::string_view text) {
    m_intake.queueASRLiveUpdate(source, language, text);
}

void IntakeForRecognition::countFinalProduced() {
    m_intake.countFinalProduced();
}

void IntakeForRecognition::markASRSessionStarted() {
    m_intake.markASRSessionStarted();
}

std::string IntakeForRecognition::canonicalSourceText() {
    return m_intake.canonicalSourceText();
}

std::string IntakeForRecognition::liveSourceText() {
    return m_intake.liveSourceText();
}

std::string IntakeForRecognition::normalizeASRRecognizedText(std::string_view text) {
    return pipeline::normalizeASRRecognizedText(text);
}

std::string IntakeForRecognition::trimTrailingTextWindowPreferBoundary(std::string_view text, std::size_t runes) {
    return pipeline::trimTrailingTextWindowPreferBoundary(text, static_cast<int>(runes));
}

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
