/*
 * Runs the billing client over real sockets against local test servers. A client holds a list of
 * base URLs, the index of the active one and a login token; a call starts at the active URL and
 * may move to the next, depending on how the attempt failed and whether repeating it could charge
 * twice. The tests therefore look at three sides: the returned result or error, the client's Token
 * and ActiveIndex, and the requests and balances the servers recorded. Calls that need a session
 * follow a login or get a token handed to them. The last tests cover where the base URLs come
 * from.
 */
#include "billing/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "billing/net_transport.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/account_server.hpp"
#include "support/http_stub_server.hpp"
#include "support/scripted_http_server.hpp"

namespace orvanta::billing {
namespace {

using testing::AccountServer;
using namespace std::chrono_literals;

constexpr const char* kFingerprint = "f00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeed";

// The same limit goes to the transport and to the client, so a test that wants a quick time-out
// passes one value here.
std::shared_ptr<Client> clientFor(std::vector<std::string> urls, std::chrono::milliseconds timeout = kRequestTimeout) {
    return NewClientWithFailover(urls, makeNetTransport(timeout), timeout);
}

// An account server that answers the login, and a call with the token, with a redirect to another
// host: the password and the token stay where they were sent, the call fails, and the log says why
// without quoting what was sent.
TEST(BillingClient, ARedirectToAnotherHostGetsNeitherThePasswordNorTheToken) {
    AccountServer server;
    server.addAccount("dora", "pw-dora-secret", 100, "flagship", 3);
    // A second loopback host, so that the redirect leaves the origin without needing a network.
    testing::HttpStubServer elsewhere("127.0.0.2");
    testing::HttpStubServer front;
    for (const char* path : {"/api/v1/login", "/api/v1/session"}) {
        elsewhere.route("POST", path, [](const testing::ReceivedRequest&, httplib::Response& res) {
            // This host would answer with a success. If the client followed the redirect, the
            // login would not fail in the expected way and the request count would show it.
            res.set_content(R"({"token":"t"})", "application/json");
        });
        elsewhere.route("GET", path, [](const testing::ReceivedRequest&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        front.route("POST", path, [&elsewhere, path](const testing::ReceivedRequest&, httplib::Response& res) {
            // A 307 asks for the same method and body again, so following it would send the
            // password on. The GET below uses 302, where the bearer header is what could leak.
            res.status = 307;
            res.set_header("Location", elsewhere.url(path));
        });
        front.route("GET", path, [&elsewhere, path](const testing::ReceivedRequest&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", elsewhere.url(path));
        });
    }
    // Installed before the first call, so the log search at the end covers both the login and the
    // session check.
    testing::LogCapture logs;
    auto redirected = clientFor({front.url("")});
    auto login = redirected->Login("dora", "pw-dora-secret", kFingerprint);
    ASSERT_FALSE(login);
    EXPECT_NE(login.error().text().find("redirect refused: 307 to another origin (http://127.0.0.2:"), std::string::npos)
        << login.error().text();
    EXPECT_EQ(redirected->Token(), "");

    // A token from the real server, then a check of it at the redirecting one.
    auto real = clientFor({server.baseURL()});
    // The token has to be one a server really issued: the log is searched for its text afterwards.
    auto ok = real->Login("dora", "pw-dora-secret", kFingerprint);
    ASSERT_TRUE(ok) << ok.error().text();
    auto checked = clientFor({front.url("")});
    checked->SetToken(ok->token);
    EXPECT_FALSE(checked->ValidateSession());

    // Checked after both calls, so one zero covers the POST with the password and the GET with the
    // token.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("redirect refused")) << logs.all();
    EXPECT_FALSE(logs.contains("pw-dora-secret")) << logs.all();
    EXPECT_FALSE(logs.contains(ok->token)) << logs.all();
}

TEST(BillingClient, LoginConsumeHistoryAndLogoutAgainstTheLedger) {
    AccountServer server;
    server.addAccount("alice", "pw-1", 100, "flagship", 3);
    auto client = clientFor({server.baseURL()});

    auto bad = client->Login("alice", "wrong", kFingerprint);
    ASSERT_FALSE(bad);
    // api() is null for errors that are not a server's refusal, so this has to hold before the
    // status is read.
    ASSERT_NE(bad.error().api(), nullptr);
    EXPECT_EQ(bad.error().api()->StatusCode, 401);
    EXPECT_TRUE(bad.error().hasCode(codes::kInvalidCredentials));
    EXPECT_EQ(client->Token(), "");

    auto login = client->Login("alice", "pw-1", kFingerprint);
    ASSERT_TRUE(login) << login.error().text();
    EXPECT_EQ(login->username, "alice");
    EXPECT_EQ(login->tier, "flagship");
    EXPECT_EQ(login->max_target_languages, 3);
    EXPECT_EQ(login->balance_credits, 100);
    EXPECT_FALSE(login->token.empty());
    EXPECT_EQ(client->Token(), login->token);

    auto session = client->ValidateSession();
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->balance_credits, 100);
    EXPECT_EQ(session->tier, "flagship");

    // A start reports no time and so costs nothing: the balance stays at 100. The message after
    // the assertion is evaluated only on failure, which is when there is an error to read.
    auto start = client->Consume(0, 2, "start", "");
    ASSERT_FALSE(start.error) << start.error->text();
    EXPECT_EQ(start.result.balance_credits, 100);
    // Two languages for three minutes: six credits.
    auto cont = client->Consume(180000, 2, "continue", "");
    ASSERT_FALSE(cont.error);
    EXPECT_EQ(cont.result.charged_millicredits, 6000);
    EXPECT_EQ(cont.result.balance_credits, 94);
    EXPECT_FALSE(cont.result.low_balance_warning);
    // Half a minute in two languages is one credit: 94 becomes 93.
    auto end = client->Consume(30000, 2, "end", "user_stopped");
    ASSERT_FALSE(end.error);
    EXPECT_EQ(end.result.balance_credits, 93);

    auto history = client->GetUsageHistory(50, 0);
    ASSERT_TRUE(history) << history.error().text();
    // The start, continue and end reports make up one history entry, charged 6 + 1 = 7 credits.
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].end_reason, "user_stopped");
    EXPECT_EQ((*history)[0].language_count, 2);
    EXPECT_EQ((*history)[0].total_charged_credits, 7);
    EXPECT_EQ((*history)[0].balance_after_credits, 93);
    EXPECT_FALSE((*history)[0].ended_at.empty());

    // Copied before the logout, which empties the client's token; the server check and the header
    // check below still need it.
    std::string token = client->Token();
    ASSERT_TRUE(client->Logout());
    EXPECT_EQ(client->Token(), "") << "logout leaves no token behind";
    EXPECT_FALSE(server.sessionValid(token));

    // What went over the wire: JSON content type everywhere, the bearer only where asked for.
    auto reqs = server.requests();
    for (const auto& r : reqs) EXPECT_EQ(r.contentType, "application/json") << r.path;
    EXPECT_FALSE(reqs.front().authorization.has_value()) << "login sends no token";
    EXPECT_EQ(reqs.back().path, "/api/v1/logout");
    EXPECT_EQ(reqs.back().authorization.value_or(""), "Bearer " + token);
    bool sawHistory = false;
    // The recorded path includes the query string, so limit and offset are checked along with it.
    for (const auto& r : reqs) sawHistory |= r.path == "/api/v1/usage-history?limit=50&offset=0";
    EXPECT_TRUE(sawHistory);
    for (const auto& r : reqs) {
        // The status picks out the successful login; the earlier one with the wrong password has a
        // different body.
        if (r.path == "/api/v1/login" && r.status == 200) {
            // The body is compared as text, which works because nlohmann::json writes object keys
            // in sorted order.
            EXPECT_EQ(r.body, std::string(R"({"device_fingerprint":")") + kFingerprint +
                                  R"(","password":"pw-1","username":"alice"})");
        }
        // Three reports were sent to this path; the word in the body singles out the middle one.
        if (r.path == "/api/v1/consume" && r.status == 200 && r.body.find("continue") != std::string::npos) {
            EXPECT_EQ(r.body, R"({"active_ms":180000,"end_reason":"","language_count":2,"session_event":"continue"})");
        }
    }

    // After logout the old session is gone for every call that needs it.
    auto after = client->ValidateSession();
    // The client has no token left to send, so the refusal is for a missing token and not for an
    // invalid session.
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().hasCode(codes::kMissingToken));
}

TEST(BillingClient, RunningOutOfBalanceGivesAZeroRecordAndTheRefusal) {
    AccountServer server;
    server.addAccount("bob", "pw", 1);
    auto client = clientFor({server.baseURL()});
    ASSERT_TRUE(client->Login("bob", "pw", kFingerprint));
    // Starting is possible with a single credit, because no time is charged yet.
    ASSERT_FALSE(client->Consume(0, 3, "start", "").error);

    // Three languages for one minute cost 3 credits; only 1 is left.
    auto out = client->Consume(60000, 3, "continue", "");
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->hasCode(codes::kInsufficientBalance));
    EXPECT_EQ(out.error->api()->StatusCode, 402);
    EXPECT_EQ(out.error->text(), "billing server error (402): insufficient_balance");
    // Consume returns a result next to the error. On a refusal its numbers are zero, so callers
    // must look at the error before they use the balance.
    EXPECT_EQ(out.result.balance_credits, 0);
    EXPECT_EQ(out.result.charged_millicredits, 0);
    // The last credit is gone on the server although the refused report shows no charge.
    EXPECT_EQ(server.balanceMillicredits("bob"), 0);

    // With an empty balance even a start that would cost nothing is refused.
    auto again = client->Consume(0, 3, "start", "");
    EXPECT_TRUE(again.error && again.error->hasCode(codes::kInsufficientBalance));
}

TEST(BillingClient, RegistrationPasswordChangeConfigAndVersion) {
    AccountServer server;
    // Has to come before the registration, as it sets what the new account begins with.
    server.setNewAccountBalance(5);
    auto client = clientFor({server.baseURL()});

    auto badEmail = client->RequestRegistrationCode("carol", "not-an-email", "pw", kFingerprint);
    ASSERT_FALSE(badEmail);
    EXPECT_TRUE(badEmail.error().hasCode("invalid_email"));

    auto expires = client->RequestRegistrationCode("carol", "carol@example.test", "pw", kFingerprint);
    ASSERT_TRUE(expires) << expires.error().text();
    EXPECT_EQ(*expires, 600);
    // A wrong code neither logs in nor uses up the registration: the right code, read from the
    // server, still works afterwards.
    auto wrong = client->VerifyRegistrationCode("carol@example.test", "000000");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().hasCode("invalid_code"));
    EXPECT_EQ(client->Token(), "");
    auto created = client->VerifyRegistrationCode("carol@example.test", server.registrationCode("carol@example.test"));
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(created->username, "carol");
    EXPECT_EQ(created->balance_credits, 5);
    // Verifying the code is also a login, so the client keeps the token it gets, just as after
    // Login.
    EXPECT_EQ(client->Token(), created->token);

    // The account's password is the one given when the code was requested; the verification step
    // does not ask for it again.
    auto badOld = client->ChangePassword("nope", "pw2");
    ASSERT_FALSE(badOld);
    EXPECT_TRUE(badOld.error().hasCode(codes::kInvalidOldPassword));
    ASSERT_TRUE(client->ChangePassword("pw", "pw2"));
    EXPECT_TRUE(client->Login("carol", "pw2", kFingerprint));

    // The first row sets most fields and the second only a few, which shows that absent keys leave
    // their fields empty instead of failing the whole list. The value of extra is JSON inside a
    // string and must arrive as unparsed text.
    server.setProviders("carol", nlohmann::json::array({
                                     {{"kind", "translate"},
                                      {"provider", "deepl"},
                                      {"api_key", "k-1"},
                                      {"timeout_ms", 9000},
                                      {"extra", R"({"app_id":"a"})"},
                                      {"sort_order", 2},
                                      {"label", "DeepL"}},
                                     {{"kind", "asr"}, {"provider", "qwen_asr"}, {"region", "beijing"}},
                                 }));
    auto rows = client->GetAPIConfig();
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].provider, "deepl");
    EXPECT_EQ((*rows)[0].api_key, "k-1");
    EXPECT_EQ((*rows)[0].timeout_ms, 9000);
    EXPECT_EQ((*rows)[0].extra, R"({"app_id":"a"})");
    EXPECT_EQ((*rows)[1].region, "beijing");
    EXPECT_EQ((*rows)[1].endpoint, "");

    server.setLatestVersion({{"version", "1.2.0"}, {"notes", "n"}, {"recent_versions", {"1.2.0", "1.1.4"}}});
    auto latest = client->GetLatestVersion();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->version, "1.2.0");
    EXPECT_EQ(latest->recent_versions, (std::vector<std::string>{"1.2.0", "1.1.4"}));
    // The client does hold a token at this point, so its absence from the request is a property of
    // the call.
    EXPECT_FALSE(server.requests().back().authorization.has_value()) << "the version query sends no token";
}

TEST(BillingClient, FailsOverFromADeadMainURLAndStaysOnTheBackup) {
    AccountServer backup;
    backup.addAccount("dave", "pw", 50);
    auto client = clientFor({AccountServer::deadBaseURL(), backup.baseURL()});
    // Without a call the first URL in the list is the active one, here the dead one.
    ASSERT_EQ(client->ActiveIndex(), 0u);

    // Refused connections never reached a server: even the login (a POST) moves on.
    auto login = client->Login("dave", "pw", kFingerprint);
    ASSERT_TRUE(login) << login.error().text();
    EXPECT_EQ(client->ActiveIndex(), 1u);
    // The download page follows the active URL, so after the failover it points at a server that
    // answers.
    EXPECT_EQ(client->DownloadPageURL(), backup.baseURL() + "/download");

    ASSERT_FALSE(client->Consume(0, 1, "start", "").error);
    auto cont = client->Consume(60000, 1, "continue", "");
    ASSERT_FALSE(cont.error);
    EXPECT_EQ(cont.result.balance_credits, 49);
    // Both reports went straight to the backup, where one minute in one language took 50 credits
    // to 49.
    EXPECT_EQ(backup.count("/api/v1/consume"), 2u);
}

TEST(BillingClient, ComesBackToTheMainURLOnlyWhenTheBackupFails) {
    AccountServer main, backup;
    for (auto* s : {&main, &backup}) s->setLatestVersion({{"version", "9.9.9"}});
    auto client = clientFor({main.baseURL(), backup.baseURL()});

    // A 200 with an empty body is a failed attempt for a query: the backup is tried.
    main.injectReply("/api/v1/latest-version", 200, "");
    // The injected empty answer serves one request only; later requests to the main server get its
    // normal reply.
    ASSERT_TRUE(client->GetLatestVersion());
    EXPECT_EQ(client->ActiveIndex(), 1u);
    ASSERT_TRUE(client->GetLatestVersion());
    EXPECT_EQ(main.count("/api/v1/latest-version"), 1u) << "later calls start with the backup";
    EXPECT_EQ(backup.count("/api/v1/latest-version"), 2u);

    // A 502 is an answer with an error status, so the client reports it and stays where it is. The
    // body is HTML, which gives no error code, and the message ends after the colon.
    backup.injectReply("/api/v1/latest-version", 502, "<html>bad gateway</html>");
    auto refused = client->GetLatestVersion();
    ASSERT_FALSE(refused) << "a refusal is not failed over";
    EXPECT_EQ(refused.error().text(), "billing server error (502): ");
    EXPECT_EQ(refused.error().api()->Code, "");
    EXPECT_EQ(client->ActiveIndex(), 1u);

    // Unlike the 502, a 200 that cannot be parsed counts as a failed attempt. The search goes on
    // from index 1 and wraps round to the main URL at index 0.
    backup.injectReply("/api/v1/latest-version", 200, "not json");
    ASSERT_TRUE(client->GetLatestVersion());
    EXPECT_EQ(client->ActiveIndex(), 0u);

    // Every URL failing leaves the active one where it was.
    main.injectReply("/api/v1/latest-version", 200, "");
    backup.injectReply("/api/v1/latest-version", 200, "[1,");
    // Both servers give unusable answers, the first an empty body and the second cut-off JSON, so
    // the whole list is tried without success.
    ASSERT_FALSE(client->GetLatestVersion());
    EXPECT_EQ(client->ActiveIndex(), 0u);
}

TEST(BillingClient, AnAnswerThatIsNotJSONIsReportedByPositionNeverByItsText) {
    // Answers carry tokens and keys; the JSON parser's own message repeats the text at the fault.
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
    };
    // The positions are one-based. The truncated body is 35 bytes long, so its error is at byte
    // 36, just past the end; in the second body 22 bytes come before the control character, which
    // is byte 23. 1e400 is well-formed JSON but too large for a double.
    const Case cases[] = {
        {"truncated", R"({"token":"tok-secret-1","user_id":4)", "invalid JSON at line 1, column 36 (byte 36): unexpected end of input"},
        {"control character", "{\"token\":\"tok-secret-1\x1e\"}", "(byte 23): unescaped control character in a string"},
        {"number out of range", R"({"token":"tok-secret-1","user_id":1e400})", "number out of range"},
    };
    for (const auto& c : cases) {
        AccountServer server;
        server.addAccount("erin", "pw", 10);
        auto client = clientFor({server.baseURL()});
        // The token sits in a successful login answer, the place where a quoted piece of the body
        // would give away a working session.
        server.injectReply("/api/v1/login", 200, c.body);
        auto login = client->Login("erin", "pw", kFingerprint);
        ASSERT_FALSE(login) << c.name;
        EXPECT_NE(login.error().text().find(c.reason), std::string::npos) << c.name << ": " << login.error().text();
        // Each body contains the word secret, so finding it in the message would mean that text
        // from the answer got through.
        EXPECT_EQ(login.error().text().find("secret"), std::string::npos) << c.name << ": " << login.error().text();
    }
}

TEST(BillingClient, ARefusalOfTheMainURLIsNotFailedOver) {
    AccountServer main, backup;
    main.addAccount("erin", "pw", 10);
    auto client = clientFor({main.baseURL(), backup.baseURL()});
    // The server has never issued this token, so it answers with a refusal. That is an answer like
    // any other, and the backup is left alone.
    client->SetToken("stale");
    auto r = client->ValidateSession();
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().api(), nullptr);
    EXPECT_EQ(r.error().api()->StatusCode, 401);
    EXPECT_EQ(r.error().api()->Code, "session_invalid");
    EXPECT_EQ(r.error().text(), "billing server error (401): session_invalid");
    EXPECT_EQ(client->ActiveIndex(), 0u);
    EXPECT_EQ(backup.requests().size(), 0u);

    // Errors are matched by code alone: a and b differ in status and in the third field but are
    // the same error, while a and c share the status and are not.
    APIError a{401, "session_invalid", 0}, b{403, "session_invalid", 5}, c{401, "device_banned", 0};
    EXPECT_TRUE(a.Is(b));
    EXPECT_FALSE(a.Is(c));
}

TEST(BillingClient, AStateChangingCallThatReachedTheMainServerIsNeverSentToTheBackup) {
    AccountServer main, backup;
    main.addAccount("frank", "pw", 100);
    backup.addAccount("frank", "pw", 100);
    // Calls that are answered go through a client that waits for the answer; the calls meant to
    // time out go through one with a short time-out, against a server that holds its answer
    // until the end of the test, so the time-out passes first however slow the machine.
    auto client = clientFor({main.baseURL(), backup.baseURL()});
    ASSERT_TRUE(client->Login("frank", "pw", kFingerprint));
    ASSERT_FALSE(client->Consume(0, 1, "start", "").error);
    // A separate client with its own active index and a copy of the token. It needs no start of
    // its own, because the session lives on the server.
    auto impatient = clientFor({main.baseURL(), backup.baseURL()}, 1000ms);
    impatient->SetToken(client->Token());
    constexpr auto kNever = std::chrono::minutes(10);  // ends with the server

    // The main server charges, then answers too late: the client times out reading.
    main.setReplyDelay("/api/v1/consume", kNever);
    auto out = impatient->Consume(120000, 1, "continue", "");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->api(), nullptr) << "a time-out is a plain error";
    // Two minutes in one language cost 2000 of the 100000 millicredits. The balance shows that the
    // report was booked even though the caller got an error, which is why sending it to the backup
    // could charge twice.
    EXPECT_EQ(main.balanceMillicredits("frank"), 98000) << "charged once, on the main server";
    EXPECT_EQ(backup.count("/api/v1/consume"), 0u) << "not charged again by the backup";
    EXPECT_EQ(impatient->ActiveIndex(), 0u);

    // A 2xx whose body cannot be read was received too: no second charge either.
    main.setReplyDelay("/api/v1/consume", 0ms);
    // The status says the report was received, so the unreadable body must not lead to a second
    // delivery. A query with the same answer would move on to the backup.
    main.injectReply("/api/v1/consume", 200, "");
    auto empty = client->Consume(60000, 1, "continue", "");
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(backup.count("/api/v1/consume"), 0u);
    EXPECT_EQ(client->ActiveIndex(), 0u);

    // A query may be asked again elsewhere.
    main.setReplyDelay("/api/v1/session", kNever);
    // Without a token the backup answers with a refusal of its own. The main server is still
    // holding its reply, so an error with that code can only have come from the backup.
    impatient->SetToken("");
    auto q = impatient->ValidateSession();
    ASSERT_FALSE(q);
    EXPECT_TRUE(q.error().hasCode(codes::kMissingToken)) << "answered by the backup";
    // A refusal counts as being answered, so the backup becomes the active URL.
    EXPECT_EQ(impatient->ActiveIndex(), 1u);
}

// The main server takes every call and never answers while the backup is up: everything but a
// usage report moves to the backup after one time-out, the usage report stays undelivered
// elsewhere since the main server may have charged it.
TEST(BillingClientFailover, AHangingMainServerFailsOverExceptForUsageReports) {
    using testing::ScriptedHttpServer;
    // Reads the requests and counts them but never replies, so each attempt ends with the client's
    // time-out.
    ScriptedHttpServer main([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Action::Hang(); });
    AccountServer backup;
    backup.addAccount("lea", "pw-lea", 100);
    // A new client for each call starts at index 0 again. One client used throughout would stay on
    // the backup after its first failover and never meet the hanging server again.
    auto fresh = [&] { return clientFor({main.baseURL(), backup.baseURL()}, 300ms); };

    auto loginClient = fresh();
    auto login = loginClient->Login("lea", "pw-lea", kFingerprint);
    ASSERT_TRUE(login) << login.error().text();
    EXPECT_EQ(loginClient->ActiveIndex(), 1u);
    const std::string token = login->token;

    // The path is the request target as the main server counts it, query string included; the call
    // returns whether the client got a result.
    struct Case {
        const char* path;
        std::function<bool(Client&)> call;
    };
    // The order matters: the verification reads the code that the request before it created on the
    // backup. That lookup is inside the lambda, so it happens when the case runs and not when the
    // table is built.
    const Case cases[] = {
        {"/api/v1/register/request-code",
         [](Client& c) { return c.RequestRegistrationCode("max", "max@example.test", "pw-max", kFingerprint).has_value(); }},
        {"/api/v1/register/verify-code",
         [&](Client& c) {
             return c.VerifyRegistrationCode("max@example.test", backup.registrationCode("max@example.test")).has_value();
         }},
        {"/api/v1/session", [&](Client& c) { return c.ValidateSession(Bearer::Given(token)).has_value(); }},
        {"/api/v1/usage-history?limit=50&offset=0",
         [&](Client& c) {
             // This call takes no bearer argument, so the token has to be stored in the client
             // first.
             c.SetToken(token);
             return c.GetUsageHistory(50, 0).has_value();
         }},
        {"/api/v1/latest-version", [](Client& c) { return c.GetLatestVersion().has_value(); }},
    };
    for (const auto& c : cases) {
        auto client = fresh();
        EXPECT_TRUE(c.call(*client)) << c.path;
        // Exactly one attempt at the main server: a time-out is not followed by a second try at
        // the same URL.
        EXPECT_EQ(main.count(c.path), 1u) << c.path;
        EXPECT_EQ(client->ActiveIndex(), 1u) << c.path;
    }

    auto meterClient = fresh();
    // The token is valid on the backup, so the report would have been accepted there. That it
    // fails shows the client held it back.
    auto out = meterClient->Consume(0, 1, "start", "", Bearer::Given(token));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->api(), nullptr);
    EXPECT_EQ(main.count("/api/v1/consume"), 1u);
    EXPECT_EQ(backup.count("/api/v1/consume"), 0u) << "a usage report that may have been charged went elsewhere";
    // A call that does not move on leaves the active URL alone, so the next call tries the main
    // server again.
    EXPECT_EQ(meterClient->ActiveIndex(), 0u);
}

// A main server that cannot even be connected to (its connection queue is full) never saw the
// report: that one may go to the backup.
TEST(BillingClientFailover, AUsageReportThatNeverLeftGoesToTheBackup) {
    // A bare socket, because the test needs a port that listens but is never accepted from. The
    // port is left at 0 for the system to choose and read back with getsockname.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // Linux still lets one connection wait with a backlog of 0, which is why there are two fillers
    // below.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Fill the queue that is never accepted from: further connection attempts go unanswered.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, as connect would otherwise wait here on the full queue. The result is
        // ignored: an attempt still in progress is expected.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // Gives the kernel time to finish the handshake that fills the queue before the client tries
    // to connect.
    std::this_thread::sleep_for(50ms);
    const std::string mainURL = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    AccountServer backup;
    backup.addAccount("ned", "pw-ned", 100);
    auto client = clientFor({mainURL, backup.baseURL()}, 300ms);
    client->SetToken("");
    // The login goes through another client that knows only the backup. The client under test thus
    // stays at index 0, and the report is its first contact with the main URL.
    auto login = clientFor({backup.baseURL()})->Login("ned", "pw-ned", kFingerprint);
    ASSERT_TRUE(login);
    auto out = client->Consume(0, 1, "start", "", Bearer::Given(login->token));
    EXPECT_FALSE(out.error) << out.error->text();
    // The time-out struck while connecting, before a byte of the report was sent, so delivering it
    // to the backup cannot charge twice.
    EXPECT_EQ(backup.count("/api/v1/consume"), 1u);
    EXPECT_EQ(client->ActiveIndex(), 1u);
    // The fillers stay open until here, since they are what keeps the queue full.
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

// A server that reads a usage report and then drops the connection without an answer: the
// report is delivered once, the caller gets the error, and no other server sees it.
TEST(BillingClient, AUsageReportIsDeliveredOnceWhenTheServerDropsTheConnection) {
    using testing::ScriptedHttpServer;
    // Shared with the handler and atomic, so the count holds even when requests are handled on
    // another thread.
    auto consumes = std::make_shared<std::atomic<int>>(0);
    ScriptedHttpServer server([consumes](const ScriptedHttpServer::Request& r) {
        // The target is compared first, so only usage reports are counted. The first one, the
        // start, is answered; the second is read in full and then dropped.
        if (r.target == "/api/v1/consume" && ++*consumes == 2) return ScriptedHttpServer::Action::DropAfterRead();
        return ScriptedHttpServer::Action::Answer(
            200, R"({"charged_millicredits":0,"balance_millicredits":5000,"balance_credits":5,"low_balance_warning":false})");
    });
    AccountServer backup;
    auto client = clientFor({server.baseURL(), backup.baseURL()});
    client->SetToken("tok-1");
    auto start = client->Consume(0, 1, "start", "");
    ASSERT_FALSE(start.error) << start.error->text();
    EXPECT_EQ(start.result.balance_credits, 5);

    auto cont = client->Consume(60000, 1, "continue", "");
    ASSERT_TRUE(cont.error);
    // No answer arrived, so this is a plain transport error with no status or code to look at.
    EXPECT_EQ(cont.error->api(), nullptr);
    EXPECT_NE(cont.error->text().find("server closed the connection"), std::string::npos) << cont.error->text();
    // Two means the start and the dropped report. An HTTP layer that quietly repeats a request on
    // a fresh connection would make it three.
    EXPECT_EQ(server.count("/api/v1/consume"), 2u) << "the dropped report was sent again";
    EXPECT_EQ(backup.count("/api/v1/consume"), 0u);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].body, R"({"active_ms":60000,"end_reason":"","language_count":1,"session_event":"continue"})");
}

TEST(BillingClient, NoBaseURLFailsEveryCall) {
    // Entries that are blank after trimming are left out, so the list ends up empty rather than
    // holding unusable URLs.
    auto client = NewClientWithFailover({"", "   ", "\t"});
    EXPECT_TRUE(client->BaseURLs().empty());
    EXPECT_EQ(client->DownloadPageURL(), "/download");
    auto r = client->ValidateSession();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "billing: no server URL configured");
    // Consume reports the same error through its own result type, where the error sits beside the
    // record.
    auto c = client->Consume(0, 1, "start", "");
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->text(), "billing: no server URL configured");
}

TEST(BillingClientToken, LogoutTakesTheTokenSoALaterLoginIsUntouched) {
    AccountServer server;
    server.addAccount("gina", "pw", 10);
    server.addAccount("hank", "pw", 10);
    auto client = clientFor({server.baseURL()});
    ASSERT_TRUE(client->Login("gina", "pw", kFingerprint));
    std::string first = client->Token();

    // The console takes the token on the UI side and sends the logout later from a task; a login
    // in between must neither be logged out nor lose its token.
    std::string taken = client->TakeToken();
    // TakeToken returns the token and empties the client in one call, leaving the caller as its
    // only holder.
    EXPECT_EQ(taken, first);
    EXPECT_EQ(client->Token(), "");
    ASSERT_TRUE(client->Login("hank", "pw", kFingerprint));
    std::string second = client->Token();
    // LogoutWith sends the token it is given and leaves the stored one alone, which by now belongs
    // to the second account.
    ASSERT_TRUE(client->LogoutWith(taken));
    EXPECT_EQ(server.requests().back().authorization.value_or(""), "Bearer " + first);
    EXPECT_EQ(client->Token(), second);
    EXPECT_TRUE(server.sessionValid(second));
    EXPECT_FALSE(server.sessionValid(first));
    // Sent with the stored token, so it confirms that the newer login still works from end to end.
    EXPECT_TRUE(client->ValidateSession());
}

TEST(BillingClientToken, ARevokedSessionClearsItsTokenButNotANewerOne) {
    AccountServer server;
    server.addAccount("ivy", "pw", 10);
    auto client = clientFor({server.baseURL()});
    ASSERT_TRUE(client->Login("ivy", "pw", kFingerprint));
    std::string first = client->Token();
    ASSERT_TRUE(client->Login("ivy", "pw", kFingerprint));  // replaces the first session
    std::string second = client->Token();

    // Sends the replaced token explicitly, standing in for a late answer to a call made before the
    // second login. The client may forget its token only if the refused one is the one it holds.
    auto stale = client->ValidateSession(Bearer::Given(first));
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().hasCode(codes::kSessionInvalid));
    EXPECT_EQ(client->Token(), second) << "an answer about an old login leaves the new token";

    server.revokeSessions("ivy");
    // Here the refused token is the stored one, so it is cleared.
    auto revoked = client->ValidateSession();
    ASSERT_FALSE(revoked);
    EXPECT_TRUE(revoked.error().hasCode(codes::kSessionInvalid));
    EXPECT_EQ(client->Token(), "") << "a revoked token is not kept";
}

TEST(BillingClient, BannedDeviceAndDisabledAccount) {
    AccountServer server;
    server.addAccount("jack", "pw", 10);
    server.addAccount("kate", "pw", 10);
    auto client = clientFor({server.baseURL()});
    ASSERT_TRUE(client->Login("jack", "pw", kFingerprint));
    // The ban takes effect on the session already open, refused with 403, and on a login to a
    // different account from the same fingerprint.
    server.banDevice(kFingerprint);
    auto s = client->ValidateSession();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().hasCode(codes::kDeviceBanned));
    EXPECT_EQ(s.error().api()->StatusCode, 403);
    auto l = client->Login("kate", "pw", kFingerprint);
    ASSERT_FALSE(l);
    EXPECT_TRUE(l.error().hasCode(codes::kDeviceBanned));

    server.disableAccount("kate");
    // Uses another fingerprint, because the ban on the first one would be reported instead of the
    // disabled account.
    auto d = client->Login("kate", "pw", "other-device");
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().hasCode(codes::kAccountDisabled));
}

class BaseURLSources : public ::testing::Test {
protected:
    void writeConfig(const std::string& text) {
        std::filesystem::create_directories(home.settings());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the loader reads it. Writing again replaces the old content.
        std::ofstream(home.settings() / "billing_config.json") << text;
    }
    // Points HOME at an empty folder, which keeps a settings file of the person running the tests
    // out of the results.
    testing::TempHome home;
    testing::ScopedEnv env;
};

TEST_F(BaseURLSources, EnvironmentWinsAndIsTrimmed) {
    // A usable file is present, so the result shows that the environment takes precedence and not
    // merely that it is read.
    writeConfig(R"({"server_base_url": "https://file.example"})");
    env.set(kBillingURLEnv, "  https://env.example/ ");
    env.set(kBillingBackupURLEnv, " https://backup.example// ");
    auto urls = LoadServerBaseURLs();
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, (std::vector<std::string>{"https://env.example", "https://backup.example"}));

    // Trimming goes on after the slash is removed: the space in front of it goes too. A blank
    // backup is dropped, which leaves a list of one.
    env.set(kBillingURLEnv, "https://env.example /");
    env.set(kBillingBackupURLEnv, "   ");
    urls = LoadServerBaseURLs();
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, (std::vector<std::string>{"https://env.example"}));
}

TEST_F(BaseURLSources, ConfigFileThenEmbeddedDefault) {
    // Both are unset, since values from the surrounding shell would win over the file.
    env.set(kBillingURLEnv, std::nullopt);
    env.set(kBillingBackupURLEnv, std::nullopt);

    writeConfig(R"({"server_base_url": "https://main.example/", "server_backup_url": " https://b.example/ "})");
    auto urls = LoadServerBaseURLs();
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, (std::vector<std::string>{"https://main.example", "https://b.example"}));

    // Uses EXPECT because ASSERT contains a plain return and cannot be used in a lambda that
    // returns a value. On failure it hands back an empty list, and the size check in the caller
    // fails.
    auto embedded = [] {
        auto e = LoadServerBaseURLs();
        EXPECT_TRUE(e);
        return e.value_or(std::vector<std::string>{});
    };
    // Four ways for a file to give no URL: a blank value, text that is not JSON, a value of the
    // wrong type and a document that is not an object. None of them is an error; the built-in pair
    // is used.
    for (const char* passedOver : {R"({"server_base_url": "   "})", "not json", R"({"server_base_url": 5})", "[]"}) {
        writeConfig(passedOver);
        auto got = embedded();
        ASSERT_EQ(got.size(), 2u) << passedOver;
        // rfind with position 0 tests for a prefix. The URLs themselves are not spelled out, so
        // the defaults can change without touching this test.
        EXPECT_EQ(got[0].rfind("https://", 0), 0u) << got[0];
        EXPECT_EQ(got[1].rfind("https://", 0), 0u) << got[1];
        EXPECT_NE(got[0].back(), '/');
    }
    // A missing file is treated like one without a usable URL.
    std::filesystem::remove(home.settings() / "billing_config.json");
    EXPECT_EQ(embedded().size(), 2u);
}

}  // namespace
}  // namespace orvanta::billing
