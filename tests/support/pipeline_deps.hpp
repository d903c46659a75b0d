#pragma once
// The text pipeline's dependencies with only what it cannot run without: the UI-task sink, the
// clock, the background-task starter (a request's tasks too) and the two shared filter lists.
// Tests fill in the rest.
#include "pipeline/pipeline_deps.hpp"

namespace orvanta::testing {

inline pipeline::PipelineDeps barePipelineDeps(core::TaskSink& ui, core::Clock& clock, core::SafeGo safeGo,
                                                pipeline::SharedReplacementRules& rules,
                                                pipeline::SharedSensitiveWords& words) {
    return pipeline::PipelineDeps{.ui = ui,
                                  .clock = clock,
                                  .safeGo = safeGo,
                                  .requestTasks = safeGo,
                                  .labels = {},
                                  .languages = {},
                                  .translateEnabled = {},
                                  .displayMode = {},
                                  .currentTranslator = {},
                                  .replacementRules = rules,
                                  .sensitiveWords = words};
}

}  // namespace orvanta::testing
