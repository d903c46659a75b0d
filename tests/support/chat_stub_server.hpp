#pragma once
// Stand-in chat-completions service (OpenAI-compatible), on 127.0.0.1.
//
// What the service does: it takes POST /v1/chat/completions with "Authorization: Bearer <key>"
// and a JSON body naming the model, the messages (here a system and a user message) and
// "stream": true. It answers 200 with a text/event-stream of "data: " lines, each carrying
// {"choices":[{"delta":{"content":...}}]}, ended by "data: [DONE]"; or an error status with a
// body. A wrong key gets 401; a request it cannot take gets 400 (the reason is kept in
// problems(), so that a test can assert the console sent none).
//
// What a test adds, by name: script() (the replies in order, the last one repeating),
// answerWith() (a reply made from the request, which may wait for the test), and in a ChatReply
// the stream's bytes split anywhere with the line endings given (sse), a stream that stops
// without ending (sse with stall), or any status and body (plain). With nothing scripted it
// answers 500 "no reply scripted".
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/http_stub_server.hpp"

namespace orvanta::testing {

struct ChatReply {
    int status = 200;
    std::string body;                 // for non-SSE replies
    std::string contentType = "application/json";
    std::vector<std::string> pieces;  // SSE bytes, each written and flushed on its own
    bool stallAfterPieces = false;    // keep the connection open without data
    std::vector<std::pair<std::string, std::string>> headers;  // repeated names are sent repeated

    static ChatReply sse(std::vector<std::string> pieces, bool stall = false) {
        ChatReply r;
        r.pieces = std::move(pieces);
        r.stallAfterPieces = stall;
        r.contentType = "text/event-stream";
        return r;
    }
    static ChatReply plain(int status, std::string body, std::string type = "application/json") {
        ChatReply r;
        r.status = status;
        r.body = std::move(body);
        r.contentType = std::move(type);
        return r;
    }
    // A status with one Location header for each location given.
    static ChatReply redirect(int status, const std::vector<std::string>& locations) {
        ChatReply r = plain(status, "moved", "text/plain");
        for (const auto& l : locations) r.headers.emplace_back("Location", l);
        return r;
    }
};

// One "data: " event carrying a content delta.
inline std::string chatDelta(const std::string& content, const char* eol = "\n") {
    nlohmann::json j = {{"choices", {{{"delta", {{"content", content}}}}}}};
    return "data: " + j.dump() + eol + eol;
}

class ChatStubServer {
public:
    explicit ChatStubServer(std::string apiKey = "sk-test") : m_apiKey(std::move(apiKey)) {
        m_http.route("POST", "/v1/chat/completions", [this](const ReceivedRequest& req, httplib::Response& res) {
            std::string problem = check(req);
            if (!problem.empty()) {
                {
                    std::lock_guard lock(m_mu);
                    m_problems.push_back(problem);
                }
                if (problem == kBadKey) {
                    res.status = 401;
                    res.set_content(R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}})",
                                    "application/json");
                } else {
                    res.status = 400;
                    res.set_content(problem, "text/plain");
                }
                return;
            }
            ChatReply reply = next(req);
            res.status = reply.status;
            for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
            if (reply.pieces.empty() && !reply.stallAfterPieces) {
                res.set_content(reply.body, reply.contentType);
                return;
            }
            auto pieces = std::make_shared<std::vector<std::string>>(reply.pieces);
            bool stall = reply.stallAfterPieces;
            res.set_chunked_content_provider(reply.contentType, [this, pieces, stall](size_t, httplib::DataSink& sink) {
                for (const auto& p : *pieces) {
                    if (!sink.write(p.data(), p.size())) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (stall) {
                    m_http.stallUntilReleased();
                    return false;
                }
                sink.done();
                return true;
            });
        });
    }

    void script(std::vector<ChatReply> replies) {
        std::lock_guard lock(m_mu);
        m_replies.assign(replies.begin(), replies.end());
    }
    // Answers every request from its body instead of the script; the reply may wait for the
    // test (each request has a server thread of its own).
    void answerWith(std::function<ChatReply(const nlohmann::json& body)> reply) {
        std::lock_guard lock(m_mu);
        m_answer = std::move(reply);
    }
    std::string endpoint() const { return m_http.url("/v1/chat/completions"); }
    HttpStubServer& http() { return m_http; }
    std::vector<std::string> problems() const {
        std::lock_guard lock(m_mu);
        return m_problems;
    }
    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : m_http.requests()) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
        return out;
    }

private:
    static constexpr const char* kBadKey = "bad authorization";

    std::string check(const ReceivedRequest& req) const {
        if (req.header("Authorization") != "Bearer " + m_apiKey) return kBadKey;
        if (req.header("Content-Type") != "application/json") return "bad content type";
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) return "body is not JSON";
        if (!body.value("stream", false)) return "stream not requested";
        if (!body.contains("model") || !body["model"].is_string()) return "no model";
        const auto& msgs = body["messages"];
        if (!msgs.is_array() || msgs.size() != 2 || msgs[0].value("role", "") != "system" ||
            msgs[1].value("role", "") != "user") {
            return "bad messages";
        }
        return {};
    }
    ChatReply next(const ReceivedRequest& req) {
        std::unique_lock lock(m_mu);
        if (auto answer = m_answer) {
            lock.unlock();
            return answer(nlohmann::json::parse(req.body, nullptr, false));
        }
        if (m_replies.empty()) return ChatReply::plain(500, "no reply scripted");
        ChatReply r = m_replies.front();
        if (m_replies.size() > 1) m_replies.pop_front();
        return r;
    }

    std::string m_apiKey;
    mutable std::mutex m_mu;
    std::deque<ChatReply> m_replies;
    std::function<ChatReply(const nlohmann::json&)> m_answer;
    std::vector<std::string> m_problems;
    HttpStubServer m_http;  // last: stopped first, while the members its handlers use still live
};

}  // namespace orvanta::testing
