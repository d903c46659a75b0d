#pragma once
// Stand-in Baidu translation service, on 127.0.0.1.
//
// What the service does: it takes a form POST on /api/trans/vip/translate (appid, from, q,
// salt, sign, to) whose sign is MD5(appid + q + salt + secret), and answers JSON with "from",
// "to" and "trans_result" [{"src","dst"}], or with "error_code" and "error_msg" (54001 for a
// bad sign, 54000 for a missing field); the HTTP status says nothing.
//
// What a test adds, by name: script() (the replies in order, the last one repeating: an error
// code, an empty result, a status, or a raw body that is no JSON), and badRequests(). It also
// holds the client to the field order the console writes (sorted), answering 54000 otherwise,
// which the real service does not check. With nothing scripted the translation is "ok".
#include <nlohmann/json.hpp>

#include <deque>
#include <string>

#include "support/http_digest.hpp"
#include "support/http_stub_server.hpp"

namespace orvanta::testing {

struct BaiduReply {
    int status = 200;
    std::string errorCode;  // "" for a translation
    std::string errorMsg;
    std::string dst;        // "" and no error: an empty trans_result
    std::string rawBody;    // when set, sent as it stands (content type text/html)
};

class BaiduStubServer {
public:
    BaiduStubServer(std::string appID, std::string secret) : m_appID(std::move(appID)), m_secret(std::move(secret)) {
        m_http.route("POST", "/api/trans/vip/translate", [this](const ReceivedRequest& req, httplib::Response& res) {
            handle(req, res);
        });
    }
    void script(std::vector<BaiduReply> replies) {
        std::lock_guard lock(m_mu);
        m_replies.assign(replies.begin(), replies.end());
    }
    std::string endpoint() const { return m_http.url("/api/trans/vip/translate"); }
    HttpStubServer& http() { return m_http; }
    int badRequests() const {
        std::lock_guard lock(m_mu);
        return m_bad;
    }

private:
    void handle(const ReceivedRequest& req, httplib::Response& res) {
        httplib::Params params;
        httplib::detail::parse_query_text(req.body, params);
        auto field = [&](const char* k) {
            auto it = params.find(k);
            return it == params.end() ? std::string() : it->second;
        };
        // Field order on the wire: appid, from, q, salt, sign, to.
        std::vector<std::string> keys;
        for (std::string_view b = req.body; !b.empty();) {
            auto amp = b.find('&');
            auto part = b.substr(0, amp);
            keys.emplace_back(part.substr(0, part.find('=')));
            b = amp == std::string_view::npos ? std::string_view{} : b.substr(amp + 1);
        }
        bool ok = req.header("Content-Type") == "application/x-www-form-urlencoded" &&
                  keys == std::vector<std::string>{"appid", "from", "q", "salt", "sign", "to"} &&
                  field("appid") == m_appID;
        if (!ok) {
            std::lock_guard lock(m_mu);
            ++m_bad;
            res.set_content(R"({"error_code":"54000","error_msg":"PARAM_FROM_TO_OR_Q_EMPTY"})", "application/json");
            return;
        }
        if (md5HexOf(field("appid") + field("q") + field("salt") + m_secret) != field("sign")) {
            std::lock_guard lock(m_mu);
            ++m_bad;
            res.set_content(R"({"error_code":"54001","error_msg":"Invalid Sign"})", "application/json");
            return;
        }
        BaiduReply reply = next();
        res.status = reply.status;
        if (!reply.rawBody.empty()) {
            res.set_content(reply.rawBody, "text/html");
            return;
        }
        nlohmann::json body = {{"from", field("from")}, {"to", field("to")}};
        if (!reply.errorCode.empty()) {
            body["error_code"] = reply.errorCode;
            body["error_msg"] = reply.errorMsg;
        } else if (!reply.dst.empty()) {
            body["trans_result"] = {{{"src", field("q")}, {"dst", reply.dst}}};
        } else {
            body["trans_result"] = nlohmann::json::array();
        }
        res.set_content(body.dump(), "application/json");
    }
    BaiduReply next() {
        std::lock_guard lock(m_mu);
        if (m_replies.empty()) return BaiduReply{200, "", "", "ok"};
        BaiduReply r = m_replies.front();
        if (m_replies.size() > 1) m_replies.pop_front();
        return r;
    }

    std::string m_appID;
    std::string m_secret;
    mutable std::mutex m_mu;
    std::deque<BaiduReply> m_replies;
    int m_bad = 0;
    HttpStubServer m_http;
};

}  // namespace orvanta::testing
