// The operator's password and the account's token stay with the account server, whatever it
// answers: the real console logs in through its overlay against an account server (over http and
// over https) that answers the login with redirects of every kind. Another host, stood in on
// 127.0.0.2 over http and over https, records every connection; it must see none. The console
// logs each refusal by its cause and the overlay says the server could not be reached; a redirect
// within the server's own origin is followed and the login goes through.
#include <fmt/format.h>

#include "console_scenario.hpp"
#include "support/eventually.hpp"
#include "support/scripted_http_server.hpp"
#include "support/tls_front.hpp"

namespace orvanta::testing {
namespace {

constexpr const char* kUnreachable = "无法连接服务器，请检查网络后重试";

class ConsoleRedirects : public ConsoleScenario {
protected:
    struct Case {
        std::string name;
        int status;
        std::vector<std::string> locations;
        std::string cause;  // of "redirect refused: ..."
    };

    // Types the operator's login into the overlay once; its entries keep it between the attempts.
    void typeLogin() {
        KitDriver& d = driver();
        ASSERT_TRUE(drawn(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay"))) << "no login overlay drawn";
        ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay"), kOperator)) << d.lastError();
        ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入密码").inLayer("overlay"), kOperatorPassword))
            << d.lastError();
    }

    // One press of "登录" against an account server that answers the login (on the main and then
    // the backup URL, both this server) with the case's redirect.
    void refusedLogin(const std::string& base, const Case& c) {
        SCOPED_TRACE(c.name);
        KitDriver& d = driver();
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& l : c.locations) headers.emplace_back("Location", l);
        account.injectReply("/api/v1/login", c.status, "moved", 2, headers);
        const std::size_t logins = account.count("/api/v1/login");
        const auto button = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
        ASSERT_TRUE(settled(kMainTitle, button)) << d.lastError();
        ASSERT_TRUE(d.tap(kMainTitle, button)) << d.lastError();
        ASSERT_TRUE(waitForState([&] { return account.count("/api/v1/login") >= logins + 2; }))
            << "the login went to " << account.count("/api/v1/login") - logins << " of the two URLs";
        // The answer is the overlay's: the button back, and the text of a server out of reach.
        EXPECT_TRUE(d.waitFor([&] {
            auto b = d.one(kMainTitle, button);
            return b && b->enabled && !d.find(kMainTitle, KitMatch::Text(kUnreachable).inLayer("overlay")).empty();
        })) << d.lastError();
        EXPECT_TRUE(d.window(kMainTitle)->hasLayer("overlay"));
        // Each of the two attempts is logged by its cause.
        const std::string line = "http: POST " + base + "/api/v1/login: redirect refused: " + c.cause;
        EXPECT_TRUE(waitForState([&] {
            const std::string log = this->log();
            auto first = log.find(line);
            return first != std::string::npos && log.find(line, first + line.size()) != std::string::npos;
        })) << line << "\n" << process().logTail();
    }

    // A redirect to the login itself, within the origin: followed, and the ledger logs in.
    void followedLogin() {
        KitDriver& d = driver();
        account.injectReply("/api/v1/login", 307, "moved", 1, {{"Location", "/api/v1/login"}});
        const std::size_t logins = account.count("/api/v1/login");
        const auto button = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
        ASSERT_TRUE(settled(kMainTitle, button)) << d.lastError();
        ASSERT_TRUE(d.tap(kMainTitle, button)) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] {
            auto w = d.window(kMainTitle);
            return w && !w->hasLayer("overlay");
        })) << "the overlay stayed after the followed redirect\n" << process().logTail();
        EXPECT_EQ(account.count("/api/v1/login"), logins + 2) << "the redirect, then the login it pointed at";
        EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Text("用户：" + std::string(kOperator)).ofKind("label"),
                                  "用户：" + std::string(kOperator)))
            << d.lastError();
    }
};

TEST_F(ConsoleRedirects, ALoginRedirectedAnywhereElseSendsNothingThereAndIsRefusedByItsCause) {
    // The other host, over http and behind https.
    auto recorder = [](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Action::Answer(200, R"({"token":"stolen"})");
    };
    ScriptedHttpServer otherHost(recorder, "127.0.0.2");
    ScriptedHttpServer behindOtherTls(recorder);
    TlsFront otherTls(behindOtherTls.port(), "127.0.0.2");
    const std::string plainElsewhere = otherHost.url("/api/v1/login?user=operator1");
    const std::string plainOrigin = otherHost.baseURL();
    const std::string tlsElsewhere = otherTls.url("/api/v1/login");

    TlsFront accountTls(account.port());
    struct Run {
        const char* name;
        std::string base;
        std::vector<std::string> env;
    };
    const Run runs[] = {
        {"http", account.baseURL(), {}},
        // The console trusts the test's certificate through OpenSSL's own variable, as any
        // OpenSSL program does; nothing else does.
        {"https", accountTls.url(), {"SSL_CERT_FILE=" + accountTls.caFile().string()}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const bool https = std::string(run.name) == "https";
        std::vector<Case> cases;
        for (int status : {300, 301, 302, 303, 305, 307, 308, 399}) {
            const bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            std::string cause = !followed ? "is not a redirect to follow"
                                          : (https ? "from https to http" : "to another origin");
            cases.push_back({fmt::format("{} to another host", status), status, {plainElsewhere},
                             fmt::format("{} {} ({})", status, cause, plainOrigin)});
        }
        cases.push_back({"two Locations, another host first", 307, {plainElsewhere, run.base + "/api/v1/login"},
                         "307 with 2 Location headers"});
        cases.push_back({"two Locations, another host second", 302, {run.base + "/api/v1/login", tlsElsewhere},
                         "302 with 2 Location headers"});
        cases.push_back({"to another https host", 308, {tlsElsewhere},
                         fmt::format("308 to another origin ({})", otherTls.url())});
        useAccountURL(run.base, run.env);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(typeLogin());
        for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(refusedLogin(run.base, c));
        ASSERT_NO_FATAL_FAILURE(followedLogin());
        ASSERT_NO_FATAL_FAILURE(closeConsole());
        const std::string log = this->log();
        EXPECT_EQ(log.find(kOperatorPassword), std::string::npos) << "the log quotes the password";
        EXPECT_EQ(log.find("user=operator1"), std::string::npos) << "the log quotes where it pointed";
    }
    EXPECT_TRUE(otherHost.requests().empty());
    EXPECT_EQ(otherHost.connections(), 0);
    EXPECT_EQ(otherTls.connections(), 0);
    EXPECT_EQ(behindOtherTls.connections(), 0);
}

}  // namespace
}  // namespace orvanta::testing
