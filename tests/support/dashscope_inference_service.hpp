#pragma once
// DashScope's inference recogniser (Fun-ASR, Qwen-Audio-3.0) as it speaks on its websocket, for
// stand-ins that play it.
//
// What the service does, and all it does:
// - It says nothing until the client's run-task (a JSON text frame whose header carries the
//   action, the task id and "streaming": "duplex"); it answers task-started for that task.
// - The audio then comes as binary frames of raw PCM; they are not acknowledged. What it
//   recognises goes out as result-generated events, each one sentence: its text so far with
//   sentence_end false, then the whole sentence with sentence_end true, under one sentence_id.
// - In a pause it is silent: no frame while nothing is heard.
// - The client's finish-task is answered by task-finished, once: the task is over then, and a
//   second finish-task for it is taken in silence, as is audio after it.
// - A task that fails ends with task-failed, carrying error_code and error_message.
//
// What a test adds is not here but named where it is used: transport faults on the peer
// (WsPeer::drop, stall, closeWith), a refused handshake (WsRefusal) and a ping policy
// (WsStandinServer::strictPings).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ws_standin_server.hpp"

namespace orvanta::testing::dashscope_inference {

// The path the console dials.
inline constexpr const char* kPath = "/api-ws/v1/inference";

struct Sentence {
    std::string text;
    bool end = false;
    std::int64_t id = 0;
    bool heartbeat = false;
    std::int64_t beginMs = 0, endMs = 0;  // where in the task's audio the sentence stands
};

// ---- the service's events ----

inline std::string taskEvent(const std::string& event, const std::string& task) {
    return nlohmann::json{{"header", {{"event", event}, {"task_id", task}}}, {"payload", nlohmann::json::object()}}
        .dump();
}
inline std::string taskStarted(const std::string& task) { return taskEvent("task-started", task); }
inline std::string taskFinished(const std::string& task) { return taskEvent("task-finished", task); }

inline std::string taskFailed(const std::string& task, const std::string& code, const std::string& message) {
    return nlohmann::json{{"header",
                           {{"event", "task-failed"}, {"task_id", task}, {"error_code", code}, {"error_message", message}}},
                          {"payload", nlohmann::json::object()}}
        .dump();
}

inline std::string resultGenerated(const std::string& task, const Sentence& s) {
    nlohmann::json sentence{{"begin_time", s.beginMs}, {"end_time", s.endMs}, {"text", s.text},
                            {"heartbeat", s.heartbeat}, {"sentence_end", s.end}, {"sentence_id", s.id}};
    return nlohmann::json{{"header", {{"event", "result-generated"}, {"task_id", task}}},
                          {"payload", {{"output", {{"sentence", sentence}}}}}}
        .dump();
}

// ---- what the client sends ----

struct ClientRequest {
    std::string action;  // "run-task", "finish-task"
    std::string task;
    nlohmann::json body;
};

// The request a text frame carries; nullopt for audio and for frames without a header.
inline std::optional<ClientRequest> clientRequest(const WsFrame& frame) {
    if (!frame.text) return std::nullopt;
    auto body = nlohmann::json::parse(frame.data, nullptr, false);
    if (!body.is_object() || !body.contains("header") || !body["header"].is_object()) return std::nullopt;
    return ClientRequest{body["header"].value("action", std::string()), body["header"].value("task_id", std::string()),
                         std::move(body)};
}

// ---- one connection ----

// What the service recognised in one frame of audio: the sentences to send, in order (none in
// a pause).
using Hear = std::function<std::vector<Sentence>(const std::string& pcm)>;

// Plays one connection: each run-task starts a task, its audio goes through hear(), its first
// finish-task ends it. Returns when the client leaves.
inline void serve(WsPeer& peer, const Hear& hear) {
    std::string task;
    bool running = false;
    while (auto frame = peer.read()) {
        if (auto request = clientRequest(*frame)) {
            if (request->action == "run-task") {
                task = request->task;
                running = true;
                peer.sendText(taskStarted(task));
            } else if (request->action == "finish-task" && running && request->task == task) {
                running = false;
                peer.sendText(taskFinished(task));
            }
            continue;
        }
        if (frame->text || !running) continue;
        for (const auto& sentence : hear(frame->data)) peer.sendText(resultGenerated(task, sentence));
    }
}

}  // namespace orvanta::testing::dashscope_inference
