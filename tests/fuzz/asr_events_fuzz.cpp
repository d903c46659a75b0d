// The recognition events of both websocket engines, read by the real engines from a stand-in
// websocket server on 127.0.0.1: one recognition session per input.
//
// Input: the engine ('0' Qwen realtime, '1' DashScope inference), then one text frame per line.
// The server opens the session as the service does, sends the frames, and closes normally.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "fuzz/fuzz_support.hpp"
#include "fuzz/ws_script_server.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;
using fuzz::WsScriptPeer;
using fuzz::WsScriptServer;

enum class Engine { Qwen, Inference };

struct Session {
    Engine engine = Engine::Qwen;
    std::vector<std::string> frames;
};

std::mutex& sessionMutex() {
    static auto* mu = new std::mutex;
    return *mu;
}
Session& currentSession() {
    static auto* s = new Session;
    return *s;
}

void serve(WsScriptPeer& peer) {
    Session session;
    {
        std::lock_guard lock(sessionMutex());
        session = currentSession();
    }
    if (session.engine == Engine::Qwen) {
        peer.sendText(R"({"event_id":"event_0","type":"session.created","session":{"id":"sess_1"}})");
    }
    // Qwen's session.update, or the inference service's run-task.
    if (!peer.read()) return;
    for (const auto& frame : session.frames) {
        if (!peer.sendText(frame)) return;
    }
    peer.closeWith(1000);
}

WsScriptServer& server() {
    // Lives until the process ends, like the engines' sessions it serves.
    static auto* s = new WsScriptServer(serve);
    // The real clock's timer threads, which the realtime engine's pings use, live as long as the
    // process: started here, before any session's threads are counted.
    static const bool clockStarted = [] {
        (void)core::systemClock().afterFunc(std::chrono::hours(24), [] {})->stop();
        return true;
    }();
    (void)clockStarted;
    return *s;
}

void collect(const std::shared_ptr<asr::RecognitionOutput>& out) {
    for (;;) {
        auto ev = out->next(core::background());
        if (ev.kind == asr::RecognitionOutput::Kind::Result) {
            const auto& r = *ev.result;
            // What reaches the pipeline is text it can show.
            FUZZ_CHECK(!core::trim(r.Text + r.Stash).empty(), core::quote(r.Text));
        } else if (ev.kind != asr::RecognitionOutput::Kind::Error) {
            return;
        }
    }
}

void runQwen(WsScriptServer& ws) {
    asr::QwenRealtimeConfig cfg;
    cfg.Enabled = true;
    cfg.APIKey = "key-1";
    cfg.Model = "qwen3-asr-flash-realtime";
    cfg.BaseURL = ws.url("/api-ws/v1/realtime");
    cfg.Format = "pcm";
    cfg.SampleRate = 16000;
    cfg.Language = "auto";
    cfg.Region = "singapore";
    asr::QwenEngineTimings timings;
    timings.handshake = 5s;
    timings.sessionCreated = 5s;
    asr::QwenRealtimeEngine engine(cfg, timings);
    collect(engine.Start(core::background(), "中文"));
}

void runInference(WsScriptServer& ws) {
    asr::DashScopeInferenceConfig cfg;
    cfg.Enabled = true;
    cfg.APIKey = "key-1";
    cfg.Model = std::string(asr::kFunASRModel);
    cfg.BaseURL = ws.url("/api-ws/v1/inference");
    cfg.Format = "pcm";
    cfg.SampleRate = 16000;
    cfg.Region = "singapore";
    asr::InferenceEngineTimings timings;
    timings.handshake = 5s;
    asr::DashScopeInferenceEngine engine(cfg, timings);
    collect(engine.Start(core::background(), "中文"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    Session session;
    session.engine = in.choice(2) == 0 ? Engine::Qwen : Engine::Inference;
    for (std::string_view line : in.lines()) session.frames.emplace_back(line);
    {
        std::lock_guard lock(sessionMutex());
        currentSession() = session;
    }
    WsScriptServer& ws = server();
    const std::size_t threads = fuzz::threadCount();
    if (session.engine == Engine::Qwen) runQwen(ws);
    else runInference(ws);
    // Every thread of the session ends with it.
    FUZZ_CHECK(fuzz::waitForThreads(threads, 10s), "a recognition session left a thread running");
    return 0;
}
