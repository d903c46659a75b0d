/*
 * Owns the parts of the pipeline and is the hub through which they find each other: each part is
 * built with a reference to this object and asks it for its neighbours and for the shared
 * dependencies and statistics.
 */
#pragma once
// The live text pipeline as one long-lived object: the cue store, the scheduler and trigger, and
// the parts that carry a recognised sentence to its translations on the audience's screen.
#include <memory>

#include "pipeline/audience_routing.hpp"
#include "pipeline/pipeline_deps.hpp"
#include "pipeline/pipeline_reset.hpp"
#include "pipeline/recognition_intake.hpp"
#include "pipeline/target_results.hpp"
#include "pipeline/translation_dispatch.hpp"
#include "pipeline/translation_request.hpp"
#include "pipeline/translation_scheduler.hpp"
#include "pipeline/utterance_projection.hpp"

namespace orvanta::pipeline {

class TextPipeline {
public:
    explicit TextPipeline(PipelineDeps deps);
    // The parts keep a reference to this object, so a copy's parts would still point at the
    // original.
    TextPipeline(const TextPipeline&) = delete;
    TextPipeline& operator=(const TextPipeline&) = delete;

    PipelineDeps& deps() { return m_deps; }
    const DisplayProfileTable& profiles() const { return *m_profiles; }
    DisplayMode displayMode() const;
    bool translateEnabled() const;

    ProjCueStore& cueStore() { return *m_cueStore; }
    TranslationScheduler& scheduler() { return *m_scheduler; }
    TranslationTrigger& trigger() { return *m_trigger; }
    SourceIntake& intake() { return m_intake; }
    TranslationDispatch& dispatch() { return m_dispatch; }
    TranslationRequestRunner& requests() { return m_requests; }
    TargetResults& results() { return m_results; }
    AudienceRouter& audience() { return m_audience; }
    PipelineReset& reset() { return m_reset; }
    translationStatistics& statistics() { return m_stats; }

private:
    // Declared first, since the members below are built from it. It is also destroyed last, after
    // the parts that refer to it.
    PipelineDeps m_deps;
    // Not owned. The constructor falls back to the active profiles when none are given, so it is
    // never null.
    const DisplayProfileTable* m_profiles;
    translationStatistics m_stats;
    std::unique_ptr<ProjCueStore> m_cueStore;
    std::unique_ptr<TranslationScheduler> m_scheduler;
    std::unique_ptr<TranslationTrigger> m_trigger;
    SourceIntake m_intake;
    TranslationDispatch m_dispatch;
    TranslationRequestRunner m_requests;
    TargetResults m_results;
    AudienceRouter m_audience;
    PipelineReset m_reset;
};

}  // namespace orvanta::pipeline
