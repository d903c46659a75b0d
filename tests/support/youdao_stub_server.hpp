#pragma once
// Stand-in Youdao service, on 127.0.0.1.
//
// What the service does: it takes a form POST on /api with the v3 signature
// SHA-256(appKey + input + salt + curtime + secret), input being the text itself up to 20 code
// points, else its first 10, its length and its last 10, and answers {"errorCode":"0",
// "translation":[...]}, or an errorCode alone ("202" for a bad sign).
//
// What a test adds, by name: script() (the replies in order, the last one repeating: an error
// code such as "207", a status, or a raw body that is no JSON), and the salts and texts it was
// sent. With nothing scripted the translation is "ok".
#include <nlohmann/json.hpp>

#include <deque>
#include <string>

#include "support/http_digest.hpp"
#include "support/http_stub_server.hpp"

namespace orvanta::testing {

// Code points of UTF-8 text, written out here so the stand-in does not reuse the client's helper.
inline std::vector<std::string> youdaoCodePoints(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

inline std::string youdaoSignInput(const std::string& q) {
    auto cps = youdaoCodePoints(q);
    if (cps.size() <= 20) return q;
    std::string head, tail;
    for (std::size_t i = 0; i < 10; ++i) head += cps[i];
    for (std::size_t i = cps.size() - 10; i < cps.size(); ++i) tail += cps[i];
    return head + std::to_string(cps.size()) + tail;
}

struct YoudaoReply {
    int status = 200;
    std::string errorCode = "0";
    std::string translation = "ok";
    std::string rawBody;
};

class YoudaoStubServer {
public:
    YoudaoStubServer(std::string appKey, std::string secret) : m_appKey(std::move(appKey)), m_secret(std::move(secret)) {
        m_http.route("POST", "/api", [this](const ReceivedRequest& req, httplib::Response& res) {
            httplib::Params p;
            httplib::detail::parse_query_text(req.body, p);
            auto f = [&](const char* k) {
                auto it = p.find(k);
                return it == p.end() ? std::string() : it->second;
            };
            {
                std::lock_guard lock(m_mu);
                m_salts.push_back(f("salt"));
                m_inputs.push_back(f("q"));
            }
            std::string want = sha256HexOf(f("appKey") + youdaoSignInput(f("q")) + f("salt") + f("curtime") + m_secret);
            if (f("appKey") != m_appKey || f("signType") != "v3" || f("sign") != want ||
                req.header("Content-Type") != "application/x-www-form-urlencoded") {
                res.set_content(R"({"errorCode":"202"})", "application/json");
                return;
            }
            YoudaoReply reply = next();
            res.status = reply.status;
            if (!reply.rawBody.empty()) {
                res.set_content(reply.rawBody, "text/html");
                return;
            }
            nlohmann::json out = {{"errorCode", reply.errorCode}};
            if (reply.errorCode == "0") out["translation"] = {reply.translation};
            res.set_content(out.dump(), "application/json");
        });
    }
    void script(std::vector<YoudaoReply> replies) {
        std::lock_guard lock(m_mu);
        m_replies.assign(replies.begin(), replies.end());
    }
    std::string endpoint() const { return m_http.url("/api"); }
    HttpStubServer& http() { return m_http; }
    std::vector<std::string> salts() const {
        std::lock_guard lock(m_mu);
        return m_salts;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mu);
        return m_inputs;
    }

private:
    YoudaoReply next() {
        std::lock_guard lock(m_mu);
        if (m_replies.empty()) return {};
        YoudaoReply r = m_replies.front();
        if (m_replies.size() > 1) m_replies.pop_front();
        return r;
    }
    std::string m_appKey;
    std::string m_secret;
    mutable std::mutex m_mu;
    std::deque<YoudaoReply> m_replies;
    std::vector<std::string> m_salts;
    std::vector<std::string> m_inputs;
    HttpStubServer m_http;
};

}  // namespace orvanta::testing
