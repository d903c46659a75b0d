#pragma once
// The recognition session tasks of the engines: "qwen_asr_session", "ds_inference_session" and
// "azure_asr_session". Each runs the one session runner with its engine's commit policy and the
// texts its console shows.
#include <cstdint>
#include <functional>
#include <string>

#include "asr/engine.hpp"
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
    // The session restarts an earlier one: its first connection writes no status text.
    bool restarted = false;
};

void runDashScopeASRSession(const core::ContextPtr& ctx, const DashScopeRunnerDeps& deps);

struct AzureRunnerDeps {
    RecognitionEngine& engine;
    RecognitionIntake& intake;
    RecognitionConsole& console;
    core::TaskSink& ui;
    core::Clock& clock;
};

void runAzureASRSession(const core::ContextPtr& ctx, const AzureRunnerDeps& deps);

}  // namespace orvanta::asr
