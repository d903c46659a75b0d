#include "pipeline/pipeline_reset.hpp"

#include "core/log.hpp"
#include "core/strings.hpp"
#include "pipeline/text_pipeline.hpp"

namespace orvanta::pipeline {

void PipelineReset::cancelTranslationPipeline(ClearPreview, ClearOverlay clearOverlay, ResetStream resetStream,
                                              std::string_view) {
    TranslationDispatch& dispatch = m_p.dispatch();
    dispatch.stopDebounce();
    if (resetStream == ResetStream::No) {
        // A cancel that keeps the translations (the stop of recognition) keeps what is on its way
        // to them too: a running request goes on, the committed text waiting goes out after it,
        // and the last request's signature stays, so nothing a request carried is sent (and paid
        // for in every language) again. An idle scheduler passes through a flight that ends at once.
        TranslationFlight flight = m_p.scheduler().RequestContextIfIdle(kTranslationResetTimeout);
        if (flight.ok) {
            if (flight.cancel) flight.cancel();
            m_p.scheduler().OnComplete(flight.generation);
        }
    } else {
        dispatch.clearDeferredUtterances();
        // A fresh flight cancels every active one and moves the generation past them; ending it at
        // once leaves the scheduler idle.
        TranslationFlight flight = m_p.scheduler().RequestContext(kTranslationResetTimeout);
        if (flight.cancel) flight.cancel();
        m_p.scheduler().OnComplete(flight.generation);
        dispatch.clearLastRequestSignature();
        resetTranslationState();
    }
    if (clearOverlay == ClearOverlay::Yes) {
        if (auto* windows = m_p.deps().windows) windows->clearAllSubtitleDisplays();
    }
}

void PipelineReset::forceClearTranslation() {
    cancelTranslationPipeline(ClearPreview::Yes, ClearOverlay::Yes, ResetStream::Yes, "force_clear");
}

void PipelineReset::resetTranslationState() {
    m_p.results().clearLastTranslations();
    m_p.dispatch().clearDeferredUtterances();
    m_p.results().clearTargetStatus();
    std::vector<std::string> languages;
    if (auto* windows = m_p.deps().windows) languages = windows->displayLanguages();
    AudienceRouter& audience = m_p.audience();
    for (const auto& language : languages) audience.invalidateTranslationDisplay(language);
    m_p.cueStore().Reset();
    m_p.dispatch().forgetLastBatch();
    m_p.intake().setLatestUtteranceID(0);
    audience.deletePublishedFingerprints();
    audience.forgetRecordedLatencies();
    for (const auto& language : languages) {
        if (!core::trim(language).empty()) audience.showTranslationImmediate(language, "");
    }
}

void PipelineReset::applyDisplayModeProfile(DisplayMode mode) {
    auto& deps = m_p.deps();
    SilenceDurationTarget* engine = deps.selectedQwenEngine ? deps.selectedQwenEngine() : nullptr;
    std::optional<std::int64_t> configured =
        deps.configuredQwenSilenceMs ? deps.configuredQwenSilenceMs() : std::optional<std::int64_t>{};
    std::string speaker = deps.languages.currentSourceLang ? deps.languages.currentSourceLang() : std::string();
    applyDisplayModeToPipeline(mode, &m_p.cueStore(), engine, configured, speaker, ModeApplyPhase::Switch,
                               m_p.profiles());
    core::logf("[display_mode] profile applied mode= {} label= {}", DisplayModeText(mode), Label(mode));
}

}  // namespace orvanta::pipeline
