#pragma once
// The one runner behind every engine's session task: it starts engine sessions one after another
// for as long as the recognition session lasts, passes each result through the engine's commit
// policy to the text pipeline, shows errors and reconnects with a growing delay, and stops for
// good when the service refuses the key.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "asr/commit_policy.hpp"
#include "asr/engine.hpp"
#include "asr/runner_services.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::asr {

// The first wait before a reconnection, and the longest: doubling from half a second reaches the
// ceiling after five failures in a row, so a service that is down is tried four times a minute.
inline constexpr std::chrono::milliseconds kInitialBackoff{500};
inline constexpr std::chrono::milliseconds kMaxBackoff{15000};

enum class EngineErrors {
    // The first error ends the engine session: it is shown and the runner reconnects.
    EndTheSession,
    // Errors are kept while the session runs and shown once it has ended.
    ShownAfterTheSession,
};

// How one engine's runner appears on the console.
struct RunnerStyle {
    // Its UI tasks are named <prefix>_error, <prefix>_reconnect, <prefix>_auth_failed,
    // <prefix>_connected and <prefix>_stopped.
    std::string taskPrefix;
    // The engine's name in the labels and status texts.
    std::string name;
    EngineErrors errors = EngineErrors::EndTheSession;
    // The status line also says that it reconnects (else only the label shows the delay).
    bool reconnectStatus = true;
    // The status text after a refused key, given the label of the server region.
    std::function<std::string(const std::string& regionLabel)> authFailedStatus;
    // After every engine start the label reads "<name>：识别中" and the status "<name> 已连接".
    bool announcesConnection = false;
    // When it ends, it clears the running flag of its own recognition session (unless a refused
    // key's stop did) and shows "<name>：已停止".
    bool endsRecognition = false;
};

struct RunnerDeps {
    RecognitionEngine& engine;
    CommitPolicy& policy;
    const RunnerStyle& style;
    RecognitionIntake& intake;
    RecognitionConsole& console;
    core::TaskSink& ui;
    core::Clock& clock;
    // The recognition session's number, for endsRecognition.
    std::uint64_t sessionSeq = 0;
    // The session restarts an earlier one (a saved setting, a cleared input): the action that
    // restarted it has told the operator, so its first connection is shown on the label only.
    bool restarted = false;
    // Whether, once the recognition session has ended, the engine session still delivers the
    // server's answer to a stop; its final text is then taken until the output closes.
    std::function<bool()> answersTheStop;
};

// Runs until ctx ends or the service refuses the key.
void runRecognitionSession(const core::ContextPtr& ctx, const RunnerDeps& deps);


}  // namespace orvanta::asr
