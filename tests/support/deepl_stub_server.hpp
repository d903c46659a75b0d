#pragma once
// Stand-in DeepL service: POST /v2/translate with "Authorization: DeepL-Auth-Key <key>" and a JSON
// body {"source_lang","target_lang","text":[...]}; a wrong key gets 403 {"message":"Wrong key"}.
// Otherwise answers with the next scripted reply (the last repeats).
#include <nlohmann/json.hpp>

#include <deque>
#include <string>

#include "support/http_stub_server.hpp"

namespace orvanta::testing {

struct DeepLReply {
    int status = 200;
    std::string body;  // empty: a translation of the text, "<text> (<target>)"
    std::string contentType = "application/json";
};

class DeepLStubServer {
public:
    explicit DeepLStubServer(std::string key) : m_key(std::move(key)) {
        m_http.route("POST", "/v2/translate", [this](const ReceivedRequest& req, httplib::Response& res) {
            if (req.header("Authorization") != "DeepL-Auth-Key " + m_key) {
                res.status = 403;
                res.set_content(R"({"message":"Wrong key"})", "application/json");
                return;
            }
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (req.header("Content-Type") != "application/json" || !body.is_object() || !body["text"].is_array() ||
                !body["source_lang"].is_string() || !body["target_lang"].is_string()) {
                res.status = 400;
                res.set_content(R"({"message":"Bad request"})", "application/json");
                return;
            }
            DeepLReply reply = next();
            res.status = reply.status;
            if (reply.body.empty()) {
                nlohmann::json out = {{"translations",
                                       {{{"detected_source_language", body["source_lang"]},
                                         {"text", body["text"][0].get<std::string>() + " (" +
                                                      body["target_lang"].get<std::string>() + ")"}}}}};
                res.set_content(out.dump(), "application/json");
            } else {
                res.set_content(reply.body, reply.contentType);
            }
        });
    }
    void script(std::vector<DeepLReply> replies) {
        std::lock_guard lock(m_mu);
        m_replies.assign(replies.begin(), replies.end());
    }
    std::string endpoint() const { return m_http.url("/v2/translate"); }
    HttpStubServer& http() { return m_http; }

private:
    DeepLReply next() {
        std::lock_guard lock(m_mu);
        if (m_replies.empty()) return {};
        DeepLReply r = m_replies.front();
        if (m_replies.size() > 1) m_replies.pop_front();
        return r;
    }
    std::string m_key;
    std::mutex m_mu;
    std::deque<DeepLReply> m_replies;
    HttpStubServer m_http;
};

}  // namespace orvanta::testing
