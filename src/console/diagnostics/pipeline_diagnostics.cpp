/*
 * Builds a DiagnosticsInputs out of closures, so no figure is read at set-up: each closure goes to
 * the pipeline's live counters when it is called. The two latency windows are handed on as given
 * and are not read here.
 */
#include "console/diagnostics/pipeline_diagnostics.hpp"

#include "core/latency_window.hpp"
#include "pipeline/text_pipeline.hpp"

namespace orvanta::console {

DiagnosticsInputs pipelineDiagnostics(pipeline::TextPipeline& textPipeline, core::sloLatencyWindow* sentenceEndLatency,
                                      core::sloLatencyWindow* previewLatency) {
    // The closures capture this pointer by value, because the local itself is gone by the time
    // they run.
    pipeline::TextPipeline* text = &textPipeline;
    DiagnosticsInputs inputs;
    inputs.translationFigures = [text] {
        // The counters are loaded one after another, not as one snapshot. A translation that
        // finishes midway can leave requested from before it and completed from after it, so do
        // not expect the figures of one read to add up exactly.
        const pipeline::translationStatistics& st = text->statistics();
        TranslationFigures f;
        f.requested = st.requested.load();
        f.completed = st.completed.load();
        f.cancelled = st.canceled.load();
        f.superseded = st.superseded.load();
        f.stale = st.stale.load();
        f.requestLastMS = st.lastCostMS.load();
        f.requestMaxMS = st.maxCostMS.load();
        f.requestSumMS = st.costSumMS.load();
        f.targetCompleted = st.targetCompleted.load();
        f.targetSucceeded = st.targetSuccess.load();
        f.targetTimedOut = st.targetTimeout.load();
        f.targetFailed = st.targetFailed.load();
        f.firstDisplays = st.firstTargetCount.load();
        f.firstDisplayLastMS = st.firstTargetLastMS.load();
        f.firstDisplayMaxMS = st.firstTargetMaxMS.load();
        f.firstDisplaySumMS = st.firstTargetSumMS.load();
        f.accumulatedPeak = st.accumulatedPeakRunes.load();
        return f;
    };
    inputs.firstTargetCostsSince = [text](std::chrono::steady_clock::time_point since) {
        return text->statistics().firstTargetCostPoints.valuesSince(since);
    };
    inputs.audienceFigures = [text] {
        AudienceFigures a;
        a.previews = text->audience().previewsDelivered();
        a.finals = text->audience().finalsDelivered();
        a.noops = text->audience().noopRedraws();
        return a;
    };
    inputs.targetStatusLine = [text] { return text->results().targetStatusLine(); };
    inputs.sentenceEndLatency = sentenceEndLatency;
    inputs.previewLatency = previewLatency;
    return inputs;
}

}  // namespace orvanta::console
