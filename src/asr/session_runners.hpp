#pragma once
// The recognition session runners: the background tasks "qwen_asr_session" and
// "ds_inference_session" that keep engine sessions going for one recognition session, hand
// results to the text pipeline as UI tasks and reconnect with a growing delay.
#include <cstdint>
#include <functional>
#include <string>

#include "asr/runner_services.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::asr {

struct QwenRunnerDeps {
    QwenSessionEngine& engine;
    RecognitionIntake& intake;
    RecognitionConsole& console;
    core::TaskSink& ui;
    core::Clock& clock;
};

// Runs until ctx ends or the service refuses the key.
void runQwenASRSession(const core::ContextPtr& ctx, const QwenRunnerDeps& deps);

struct RecognitionContextSettings {
    bool enabled = false;
    int maxSentences = 5;
};

struct DashScopeRunnerDeps {
    InferenceSessionEngine& engine;
    RecognitionIntake& intake;
    RecognitionConsole& console;
    SentenceRules& rules;
    core::TaskSink& ui;
    core::Clock& clock;
    // "FunASR" or "QwenAudio3".
    std::string shortName;
    // The session's number from asrSessionSeq.
    std::uint64_t sessionSeq = 0;
    // ContextEnabled and ContextMaxSentences of the kept settings record, read at each use.
    std::function<RecognitionContextSettings()> contextSettings;
};

void runDashScopeASRSession(const core::ContextPtr& ctx, const DashScopeRunnerDeps& deps);

}  // namespace orvanta::asr
