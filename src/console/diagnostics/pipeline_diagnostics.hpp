#pragma once
// The diagnostics ticker's inputs from the text pipeline: its translation statistics, the audience
// figures, the target status line and the two latency windows.
#include "console/diagnostics/diagnostics_ticker.hpp"

namespace orvanta::core {
class sloLatencyWindow;
}

namespace orvanta::pipeline {
class TextPipeline;
}

namespace orvanta::console {

// The functions read the pipeline when the ticker asks; the pipeline and the windows outlive it.
DiagnosticsInputs pipelineDiagnostics(pipeline::TextPipeline& textPipeline, core::sloLatencyWindow* sentenceEndLatency,
                                      core::sloLatencyWindow* previewLatency);

}  // namespace orvanta::console
