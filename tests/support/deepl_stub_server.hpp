#pragma once
// Stand-in DeepL service, on 127.0.0.1.
//
// What the service does: it takes POST /v2/translate with "Authorization: DeepL-Auth-Key <key>"
// and a JSON body {"source_lang","target_lang","text":[...]} and answers
// {"translations":[{"detected_source_language","text"}]}; a wrong key gets 403
// {"message":"Wrong key"}, a body it cannot take 400.
//
// What a test adds, by name: script() (the replies in order, the last one repeating; a reply
// with a body of the test's choosing stands for any other status or answer, one with a location
// for a redirect). With nothing scripted the translation is the text followed by " (<target>)".
#include <nlohmann/json.hpp>

#include <deque>
#include <string>

#include "support/http_stub_server.hpp"

namespace orvanta::testing {

struct DeepLReply {
    int status = 200;
    std::string body;  // empty: a translation of the text, "<text> (<target>)"
    std::string contentType = "application/json";
    std::string location;  // with a 3xx status: where the redirect points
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
            if (!reply.location.empty()) res.set_header("Location", reply.location);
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
