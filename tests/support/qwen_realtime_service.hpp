#pragma once
// The Qwen realtime recogniser as it speaks on its websocket, for stand-ins that play it.
//
// What the service does, and all it does:
// - Once the upgrade is accepted it sends session.created, before anything else.
// - It takes the client's session.update, input_audio_buffer.append (base64 PCM, one per chunk)
//   and input_audio_buffer.commit. It acknowledges none of them one by one: appended audio is
//   answered only by what it recognises in it.
// - What it recognises in an utterance goes out as any number of
//   conversation.item.input_audio_transcription.text events (the settled text so far and an
//   unsure tail, "stash"), then one ...completed with the whole transcript.
// - In a pause it is silent: no frame while nothing is heard.
// - A session may end with session.finished or a close frame; an error event reports a fault
//   and the session goes on.
//
// What a test adds is not here but named where it is used: transport faults on the peer
// (WsPeer::drop, stall, closeWith), a refused handshake (WsRefusal) and a ping policy
// (WsStandinServer::strictPings).
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ws_standin_server.hpp"

namespace orvanta::testing::qwen_realtime {

// The path the console dials (the model comes as a query).
inline constexpr const char* kPath = "/api-ws/v1/realtime";

// ---- the service's events ----

inline std::string sessionCreated() { return R"({"event_id":"s0","type":"session.created","session":{}})"; }

// The emotion label goes along when there is one.
inline std::string transcriptionText(const std::string& text, const std::string& stash,
                                     const std::string& language = "zh", const std::string& emotion = {}) {
    nlohmann::json event{{"type", "conversation.item.input_audio_transcription.text"},
                         {"text", text},
                         {"stash", stash},
                         {"language", language}};
    if (!emotion.empty()) event["emotion"] = emotion;
    return event.dump();
}

inline std::string transcriptionCompleted(const std::string& transcript, const std::string& language = "zh") {
    return nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                          {"transcript", transcript},
                          {"language", language}}
        .dump();
}

inline std::string transcriptionFailed(const std::string& message) {
    return nlohmann::json{{"type", "conversation.item.input_audio_transcription.failed"},
                          {"error", {{"message", message}}}}
        .dump();
}

inline std::string serverError(const std::string& code, const std::string& message) {
    return nlohmann::json{{"type", "error"}, {"error", {{"code", code}, {"message", message}}}}.dump();
}

inline std::string sessionFinished() { return R"({"type":"session.finished"})"; }

// ---- what the client sends ----

// Standard base64 with padding, as the appends carry their audio.
inline std::string fromBase64(const std::string& in) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : in) {
        auto at = kAlphabet.find(c);
        if (at == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(at);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The type of a client event ("session.update", "input_audio_buffer.append", ...), or nullopt
// for a frame that is no JSON object.
inline std::optional<std::string> clientEventType(const WsFrame& frame) {
    auto event = nlohmann::json::parse(frame.data, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    return event.value("type", std::string());
}

// The PCM an input_audio_buffer.append carries; nullopt for any other frame.
inline std::optional<std::string> appendedAudio(const WsFrame& frame) {
    auto event = nlohmann::json::parse(frame.data, nullptr, false);
    if (!event.is_object() || event.value("type", std::string()) != "input_audio_buffer.append") return std::nullopt;
    return fromBase64(event.value("audio", std::string()));
}

// ---- one session ----

// What the service recognised in one chunk of appended audio: the events to send, in order
// (none in a pause).
using Hear = std::function<std::vector<std::string>(const std::string& pcm)>;

// Plays one session: session.created, then for every appended chunk the events hear() makes of
// it; everything else the client sends is taken in silence. Returns when the client leaves.
inline void serve(WsPeer& peer, const Hear& hear) {
    peer.sendText(sessionCreated());
    while (auto frame = peer.read()) {
        auto pcm = appendedAudio(*frame);
        if (!pcm) continue;
        for (const auto& event : hear(*pcm)) peer.sendText(event);
    }
}

}  // namespace orvanta::testing::qwen_realtime
