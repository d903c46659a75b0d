// The sidecar engine's session task and its commit policy.
#include "asr/session_runner.hpp"
#include "asr/session_runners.hpp"
#include "core/strings.hpp"

namespace orvanta::asr {

namespace {

constexpr std::string_view kFinalTask = "azure_asr_result_final";
constexpr std::string_view kLiveSource = "azure_asr_result";

}  // namespace

ResultEffects SidecarCommitPolicy::handle(const QwenRealtimeResult& r) {
    ResultEffects fx;
    if (core::trim(r.Text).empty()) return fx;
    fx.language = r.Language;
    if (r.IsFinal) {
        fx.task = kFinalTask;
        fx.committed = SourceText{std::string(kFinalTask), r.Text};
    } else {
        fx.queuedLive = SourceText{std::string(kLiveSource), r.Text};
    }
    return fx;
}

void runAzureASRSession(const core::ContextPtr& ctx, const AzureRunnerDeps& d) {
    SidecarCommitPolicy policy;
    RunnerStyle style{
        .taskPrefix = "azure_asr",
        .name = "Azure ASR",
        // The sidecar's error lines come while it runs; they are shown once its session ended.
        .errors = EngineErrors::ShownAfterTheSession,
    };
    runRecognitionSession(ctx, {d.engine, policy, style, d.intake, d.console, d.ui, d.clock});
}

}  // namespace orvanta::asr
