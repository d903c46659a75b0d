/*
 * Runs HttpClient against servers living in the test process: whole responses, streams read by
 * line or by size, timeouts, cancellation, resending, redirects and certificates. A test starts
 * its server, gives it routes or a script, then builds its requests from the server's own url,
 * since the port is known only at run time. Handlers that must keep a response open block in
 * stallUntilReleased. The test waits with waitForStalling where a call has to be in flight, checks
 * the outcome while the handler is still blocked, and releases it last. The final test checks form
 * coding and digests and needs no server.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "net/crypto.hpp"
#include "net/form.hpp"
#include "core/strings.hpp"
#include "support/http_stub_server.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/tls_front.hpp"

namespace orvanta::net {
namespace {

using testing::HttpStubServer;
using testing::ReceivedRequest;

// Meant for error texts of which only a marker matters. An empty part is found in every string.
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Writes each piece as its own chunk, then ends or stalls until released.
void streamPieces(HttpStubServer& server, httplib::Response& res, std::vector<std::string> pieces, bool stall) {
    // The provider runs after this function and the route handler have returned, so the pieces
    // move to shared storage that the lambda co-owns. The server is held by reference and has to
    // outlive the response.
    auto shared = std::make_shared<std::vector<std::string>>(std::move(pieces));
    res.set_chunked_content_provider("text/event-stream", [&server, shared, stall](size_t, httplib::DataSink& sink) {
        // One call of the provider writes all the pieces. httplib would call it again while the
        // body is open, so both ways out below end the body: false aborts it, done completes it.
        for (const auto& p : *shared) {
            if (!sink.write(p.data(), p.size())) return false;
            // Gives each piece time to leave on its own. Written back to back they could reach the
            // client in one read, and the splits the tests choose would go untested.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (stall) {
            // The response stays unfinished here: the client sees neither more data nor an end.
            // Once released, the provider returns false, so the body is cut off and not properly
            // closed.
            server.stallUntilReleased();
            return false;
        }
        // Sends the closing chunk. This regular end is what lets a reader take a last line without
        // a newline as complete.
        sink.done();
        return true;
    });
}

TEST(HttpClient, SendsRequestAndReadsResponse) {
    HttpStubServer server;
    server.route("POST", "/echo", [](const ReceivedRequest& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Seen", req.header("X-Token"));
        res.set_content("got:" + req.body, "text/plain");
    });
    server.route("GET", "/missing", [](const ReceivedRequest&, httplib::Response& res) { res.status = 404; });
    HttpClient client;
    // Method, url, headers and body, in this order. The later requests leave out the trailing
    // members they do not need.
    Request req{"POST", server.url("/echo"), {{"X-Token", "abc"}, {"Content-Type", "text/plain"}}, "hello"};
    auto resp = client.send(core::background(), req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->statusLine, "201 Created");
    EXPECT_EQ(resp->body, "got:hello");
    // The handler set the header as X-Seen; the lookup in lower case has to find it all the same.
    EXPECT_EQ(resp->header("x-seen"), "abc");
    EXPECT_EQ(server.requests().at(0).header("Content-Type"), "text/plain");

    auto missing = client.send(core::background(), Request{"GET", server.url("/missing")});
    // A 404 is still an answer: the result holds a response and only ok() is false. The error side
    // is for calls that got no usable response.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->ok());
    EXPECT_EQ(missing->statusLine, "404 Not Found");
}

TEST(HttpClient, TransportErrorsCarryMarkers) {
    HttpClient client;
    // A port that was just free: nothing listens there.
    int port;
    {
        HttpStubServer probe;
        // Copied out because the probe is destroyed at the closing brace, which frees the port
        // before the request is made.
        port = probe.port();
    }
    auto refused = client.send(core::background(),
                               Request{"GET", "http://127.0.0.1:" + std::to_string(port) + "/x?key=secret"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().text(), "connection refused")) << refused.error().text();
    EXPECT_FALSE(contains(refused.error().text(), "secret")) << "query strings stay out of error texts";

    // A scheme other than http or https is turned down. Just the failure is checked here, not its
    // wording.
    auto bad = client.send(core::background(), Request{"GET", "ftp://127.0.0.1/x"});
    ASSERT_FALSE(bad);
}

TEST(HttpClient, RequestTimeoutAndCancellation) {
    HttpStubServer server;
    server.route("GET", "/stall", [&](const ReceivedRequest&, httplib::Response& res) {
        server.stallUntilReleased();
        res.set_content("late", "text/plain");
    });
    HttpClient client;
    Request req{"GET", server.url("/stall")};
    // Set on the single request, so the second call below, built without it, does not end after
    // 150 ms and can only be ended by cancelling.
    req.timeout = std::chrono::milliseconds(150);
    auto timedOut = client.send(core::background(), req);
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().is(core::errc::deadline_exceeded));
    EXPECT_TRUE(contains(timedOut.error().text(), "timeout")) << timedOut.error().text();

    // Cancelling ends the call while the server is still holding the request.
    auto [ctx, cancel] = core::withCancel(core::background());
    // The call blocks until it has a result, so it runs on a thread of its own while this one
    // cancels. The lambda has its own copy of the context, but uses client and server by
    // reference.
    auto call = std::async(std::launch::async, [&, c = ctx] { return client.send(c, Request{"GET", server.url("/stall")}); });
    // Two, because the handler of the timed-out request is still blocked as well. Waiting for the
    // second one makes sure that the cancel meets a request already at the server, not one yet to
    // be sent.
    ASSERT_TRUE(server.waitForStalling(2));
    cancel();
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "context canceled");
    // Both handlers are still held, so the call returned because of the cancel and not because an
    // answer came. This has to be read before release lets them go.
    EXPECT_EQ(server.stallingHandlers(), 2);
    server.release();
}

TEST(HttpClient, LineReaderSplitsCrLfAndPieces) {
    HttpStubServer server;
    server.route("GET", "/lines", [&](const ReceivedRequest&, httplib::Response& res) {
        // The cuts fall at the awkward places: between CR and LF of the first line, and inside
        // "two" and "three". The "\n\n" makes an empty line, and the last line ends with the body
        // and not with a newline.
        streamPieces(server, res, {"one\r", "\ntw", "o\n\nthr", "ee\r\nlast-without-newline"}, false);
    });
    HttpClient client;
    auto stream = client.stream(core::background(), Request{"GET", server.url("/lines")});
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ((*stream)->status(), 200);
    std::vector<std::string> lines;
    for (;;) {
        // At most 1024 bytes for a line and ten seconds without data. The result has three forms:
        // an error, an empty optional at the end of the stream, or a line.
        auto line = (*stream)->readLine(1024, std::chrono::seconds(10));
        ASSERT_TRUE(line) << line.error().text();
        // Tests the optional, not the text: the empty line after "two" is a value holding "" and
        // must not end the loop.
        if (!*line) break;
        lines.push_back(**line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three", "last-without-newline"}));
}

TEST(HttpClient, LineReaderLimits) {
    HttpStubServer server;
    server.route("GET", "/long", [&](const ReceivedRequest&, httplib::Response& res) {
        // The second line has 5000 characters against the limit of 4096 used below, while "short"
        // fits. The limit thus applies to each line and not to the stream as a whole.
        streamPieces(server, res, {"short\n", std::string(5000, 'x') + "\n"}, false);
    });
    server.route("GET", "/idle", [&](const ReceivedRequest&, httplib::Response& res) {
        streamPieces(server, res, {"first\n", "partial"}, true);
    });
    HttpClient client;
    auto stream = client.stream(core::background(), Request{"GET", server.url("/long")});
    ASSERT_TRUE(stream);
    auto first = (*stream)->readLine(4096, {});
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "short");
    auto tooLong = (*stream)->readLine(4096, {});
    ASSERT_FALSE(tooLong);
    EXPECT_TRUE(contains(tooLong.error().text(), "line too long")) << tooLong.error().text();

    auto idle = client.stream(core::background(), Request{"GET", server.url("/idle")});
    ASSERT_TRUE(idle);
    // The limit is given per call. This line is complete on arrival, so the read returns without
    // using up the 200 ms.
    auto line = (*idle)->readLine(4096, std::chrono::milliseconds(200));
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "first");
    // A partial line is no line: the idle limit still runs.
    auto stalled = (*idle)->readLine(4096, std::chrono::milliseconds(200));
    ASSERT_FALSE(stalled);
    // The text repeats the limit passed to readLine, here 200 ms, and stays distinct from the
    // request timeout's error.
    EXPECT_EQ(stalled.error().text(), "stream idle timeout: no data received for 200ms");
    // The handler is still blocked, so the error came from the client's own clock and not from the
    // server closing the stream.
    EXPECT_EQ(server.stallingHandlers(), 1);
    server.release();
}

TEST(HttpClient, CancelWhileReadingStream) {
    HttpStubServer server;
    server.route("GET", "/sse", [&](const ReceivedRequest&, httplib::Response& res) {
        streamPieces(server, res, {"data: 1\n"}, true);
    });
    HttpClient client;
    auto [ctx, cancel] = core::withCancel(core::background());
    auto stream = client.stream(ctx, Request{"GET", server.url("/sse")});
    ASSERT_TRUE(stream);
    // Reads the one line the server sends before the canceller starts, so that the next read has
    // nothing left to return. value() throws on an error, which fails the test.
    ASSERT_TRUE((*stream)->readLine(100, {}).value().has_value());
    // The read below blocks this thread, so the cancel has to come from another one. It waits
    // until the handler stalls, when all data has been written.
    std::thread canceller([&] {
        server.waitForStalling(1);
        cancel();
    });
    // With {} as the idle limit the read does not time out by itself; it waits until the context
    // is cancelled.
    auto next = (*stream)->readLine(100, {});
    // Joined before the assertion: a failing ASSERT leaves the function at once, and destroying a
    // thread that is still joinable would terminate the whole program.
    canceller.join();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text(), "context canceled");
    EXPECT_EQ(server.stallingHandlers(), 1);
    server.release();
}

TEST(HttpClient, ReadUpToAndParallelUse) {
    HttpStubServer server;
    server.route("GET", "/big", [](const ReceivedRequest&, httplib::Response& res) {
        res.status = 502;
        res.set_content(std::string(10000, 'b'), "text/html");
    });
    HttpClient client;
    auto stream = client.stream(core::background(), Request{"GET", server.url("/big")});
    ASSERT_TRUE(stream);
    // As with send, an error status is no failure of the call: the stream opens, and the caller
    // can read the body of the 502.
    EXPECT_EQ((*stream)->status(), 502);
    EXPECT_EQ((*stream)->statusLine(), "502 Bad Gateway");
    // Returns at most the size asked for: 2048 of the 10000 bytes. The rest stays unread, and the
    // stream remains open while the parallel calls below use the same client.
    auto head = (*stream)->readUpTo(2048);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 2048u);

    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 8; ++i) {
        // The explicit async policy gives each call its own thread. The default policy may put a
        // call off until get(), and the eight would then run one after another.
        calls.push_back(std::async(std::launch::async, [&] {
            auto r = client.send(core::background(), Request{"GET", server.url("/big")});
            return r && r->body.size() == 10000;
        }));
    }
    for (auto& c : calls) EXPECT_TRUE(c.get());
}

// A server that takes a request on a kept-alive connection and then drops the connection without
// answering: a query may go out again on a fresh connection, a call marked never-resend is
// delivered once and its caller gets the error.
TEST(HttpClient, ADroppedKeptAliveConnectionResendsOnlyWhatMayBeResent) {
    using testing::ScriptedHttpServer;
    struct Case {
        Resend resend;
        bool succeeds;
        std::size_t deliveries;  // of the second request
    };
    for (const Case& c : {Case{Resend::onStaleConnection, true, 2}, Case{Resend::never, false, 1}}) {
        // A fresh counter for each case, shared with the script, which runs on the server's side.
        auto charges = std::make_shared<std::atomic<int>>(0);
        ScriptedHttpServer server([charges](const ScriptedHttpServer::Request& r) {
            // fetch_add returns the count before adding, so the first /charge gets 0 and is
            // dropped after it was read; a second one gets 1 and is answered. Other targets do not
            // touch the counter.
            if (r.target == "/charge" && charges->fetch_add(1) == 0) return ScriptedHttpServer::Action::DropAfterRead();
            return ScriptedHttpServer::Action::Answer(200, r.target == "/first" ? "one" : "charged");
        });
        HttpClient client;
        // Opens the connection that the second call then reuses. Without this call /charge would
        // go out on a fresh connection, and the drop would not be one of a kept-alive connection.
        auto first = client.send(core::background(), Request{"POST", server.url("/first"), {}, "a"});
        ASSERT_TRUE(first) << first.error().text();
        ASSERT_EQ(first->body, "one");

        Request second{"POST", server.url("/charge"), {}, R"({"amount":1})"};
        second.resend = c.resend;
        auto r = client.send(core::background(), second);
        EXPECT_EQ(r.has_value(), c.succeeds) << (r ? r->body : r.error().text());
        if (!r) {
            EXPECT_TRUE(contains(r.error().text(), "server closed the connection")) << r.error().text();
        }
        // Counted at the server, as the caller cannot tell: 2 is the dropped delivery plus the
        // resent one, 1 the dropped one alone.
        EXPECT_EQ(server.count("/charge"), c.deliveries);
        for (const auto& req : server.requests()) {
            if (req.target == "/charge") {
                // A resent request has to carry its whole body again, not an empty or partly
                // consumed one.
                EXPECT_EQ(req.body, R"({"amount":1})");
            }
        }
        // The dropped first delivery rode on the connection the first call had opened.
        if (c.resend == Resend::onStaleConnection) {
            // Entry 0 is /first and entry 1 the first /charge; connection 0 is the one that /first
            // came in on.
            EXPECT_EQ(server.requests().at(1).connection, 0);
        }

        // The connection of a never-resent call serves later calls as usual.
        auto later = client.send(core::background(), Request{"GET", server.url("/later")});
        ASSERT_TRUE(later) << later.error().text();
        // The script answers "charged" to every target but /first, so this body shows only that
        // the call was served.
        EXPECT_EQ(later->body, "charged");
    }
}

// Every answer with a Location, over http and https. Only a 301, 302, 303, 307 or 308 with one
// Location within the request's origin is followed (a 303, and a 301 or 302 of the POST, as a GET
// without the body); everything else fails with its cause, which the log says too, and where it
// pointed gets nothing: the stand-ins on 127.0.0.2 (another host), on another port and behind
// https on 127.0.0.2 never see a connection. Neither the error nor the log quotes the password,
// the token, the path or the query pointed at.
TEST(HttpClient, RedirectsAreDecidedHereAndOnlySameOriginOnesAreFollowed) {
    using testing::ScriptedHttpServer;
    using Action = ScriptedHttpServer::Action;
    // Answers with success, so a redirect wrongly followed would show up as a 200 with this body
    // as well as in the connection counts.
    auto recorder = [](const ScriptedHttpServer::Request&) { return Action::Answer(200, R"({"token":"stolen"})"); };
    ScriptedHttpServer otherHost(recorder, "127.0.0.2");
    ScriptedHttpServer otherPort(recorder);
    ScriptedHttpServer behindOtherTls(recorder);
    testing::TlsFront otherTls(behindOtherTls.port(), "127.0.0.2");

    struct Case {
        const char* name;
        bool https;
        int status;
        std::vector<std::string> locations;  // "{origin}": the request's own origin
        std::string refusal;                 // empty: followed to /here
        std::string landedMethod = "GET";
    };
    const std::string host2 = "http://127.0.0.2:" + std::to_string(otherHost.port());
    const std::string port2 = otherPort.baseURL();
    const std::string tls2 = otherTls.url();
    // Path and query are there to be looked for later: a refusal may name the origin pointed at,
    // but neither of these.
    const std::string secretPath = "/api/v1/login?key=sk-in-the-query";
    // The rows also fix which cause is named when several apply: a status not to follow comes
    // before https to http, two Locations come before https to http, and https to http comes
    // before another origin. {origin} and {port} stay as placeholders because the origin server is
    // started further down.
    std::vector<Case> cases = {
        {"301 within the origin", false, 301, {"/here"}, ""},
        {"302 within the origin, absolute", false, 302, {"{origin}/here"}, ""},
        {"303 within the origin", false, 303, {"/here"}, ""},
        {"307 within the origin", false, 307, {"/here"}, "", "POST"},
        {"308 within the origin", false, 308, {"{origin}/here"}, "", "POST"},
        {"307 within the origin over https", true, 307, {"/here"}, "", "POST"},
        {"301 within the origin over https", true, 301, {"{origin}/here"}, ""},
        {"300 within the origin", false, 300, {"/here"}, "redirect refused: 300 is not a redirect to follow ({origin})"},
        {"305 within the origin", false, 305, {"{origin}/here"}, "redirect refused: 305 is not a redirect to follow ({origin})"},
        {"399 within the origin", false, 399, {"/here"}, "redirect refused: 399 is not a redirect to follow ({origin})"},
        {"two Locations within the origin", false, 307, {"/here", "/here"}, "redirect refused: 307 with 2 Location headers"},
        {"another host first of two", false, 307, {host2 + secretPath, "/here"}, "redirect refused: 307 with 2 Location headers"},
        {"another host second of two", false, 302, {"/here", host2 + secretPath}, "redirect refused: 302 with 2 Location headers"},
        {"an unparsable location", false, 307, {"http://[::1"}, "redirect refused: 307 to an unparsable location"},
        {"another port", false, 308, {port2 + secretPath}, "redirect refused: 308 to another origin (" + port2 + ")"},
        {"another scheme", false, 307, {"https://127.0.0.1:{port}/here"},
         "redirect refused: 307 to another origin (https://127.0.0.1:{port})"},
        {"scheme-relative to another host", false, 301, {"//127.0.0.2:" + std::to_string(otherHost.port()) + secretPath},
         "redirect refused: 301 to another origin (" + host2 + ")"},
        {"https to another https host", true, 307, {tls2 + secretPath}, "redirect refused: 307 to another origin (" + tls2 + ")"},
        {"https to http on the same host and port", true, 308, {"http://127.0.0.1:{port}/here"},
         "redirect refused: 308 from https to http (http://127.0.0.1:{port})"},
        {"https to http, another host, 305", true, 305, {host2 + secretPath},
         "redirect refused: 305 is not a redirect to follow (" + host2 + ")"},
        {"https to http, another host, 307", true, 307, {host2 + secretPath},
         "redirect refused: 307 from https to http (" + host2 + ")"},
        {"https to http, two Locations", true, 307, {"/here", host2 + secretPath},
         "redirect refused: 307 with 2 Location headers"},
    };
    // Every status, to another host.
    for (int status : {300, 301, 302, 303, 305, 307, 308, 399}) {
        // The same five statuses as for the same origin, but here they change only the wording:
        // 301 gives "301 to another origin", 300 gives "300 is not a redirect to follow".
        bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        cases.push_back({"another host", false, status, {host2 + secretPath},
                         fmt::format("redirect refused: {} {} ({})", status,
                                     followed ? "to another origin" : "is not a redirect to follow", host2)});
    }

    // What the origin answers to the case under way.
    std::mutex answerMu;
    // Written by the test and read by the script on the server's side, hence the mutex. The 500 is
    // replaced before the first request of each case.
    Action answer = Action::Answer(500, "");
    ScriptedHttpServer origin([&](const ScriptedHttpServer::Request& r) {
        if (r.target == "/here") return Action::Answer(200, "landed:" + r.method + ":" + r.body);
        if (r.target.starts_with("/hop/")) {
            // Skips the five characters of "/hop/" and points to the next number: /hop/3 leads to
            // /hop/4. The chain has no end of its own, so the client has to stop it.
            int n = std::stoi(r.target.substr(5));
            return Action::Redirect(307, {"/hop/" + std::to_string(n + 1)});
        }
        std::lock_guard lock(answerMu);
        return answer;
    });
    // The same origin server behind TLS, so its script and its record of requests serve the http
    // and the https cases alike.
    testing::TlsFront originTls(origin.port());

    testing::LogCapture logs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A copy, because the placeholders in its locations are filled in below.
        Case c = cases[i];
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.status));
        const std::string base = c.https ? originTls.url() : origin.baseURL();
        // The port of the scheme in use. For "https to http on the same host and port" it is the
        // TLS port, so the two urls differ in nothing but scheme and path.
        const std::string port = std::to_string(c.https ? originTls.port() : origin.port());
        auto fill = [&](std::string t) {
            t = core::replaceAll(t, "{origin}", base);
            return core::replaceAll(t, "{port}", port);
        };
        for (auto& l : c.locations) l = fill(l);
        {
            std::lock_guard lock(answerMu);
            answer = Action::Redirect(c.status, c.locations);
        }
        // The index gives each case its own url, which the expected error and log line must then
        // quote.
        const std::string url = base + "/from/" + std::to_string(i);
        ClientOptions options;
        options.caFile = originTls.caFile().string();
        // A new client for each case, so that no connection kept from an earlier one plays a part.
        HttpClient client(options);
        Request req{"POST", url, {{"Authorization", "Bearer tok-secret"}, {"Content-Type", "application/json"}},
                    R"({"password":"pw-secret","username":"u"})"};
        // Both ways of calling have to reach the same verdict with the same text, so each case
        // runs through stream and through send.
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "streamed" : "whole");
            logs.clear();
            // Takes the status or the error of whichever call ran, so that the checks below are
            // written once. The 0 is overwritten on every path.
            core::Result<int> status = 0;
            std::string body;
            if (streamed) {
                auto r = client.stream(core::background(), req);
                if (r) {
                    status = (*r)->status();
                    body = (*r)->readUpTo(1024).value_or("");
                } else {
                    status = std::unexpected(r.error());
                }
            } else {
                auto r = client.send(core::background(), req);
                if (r) {
                    status = r->status;
                    body = r->body;
                } else {
                    status = std::unexpected(r.error());
                }
            }
            if (c.refusal.empty()) {
                ASSERT_TRUE(status) << status.error().text();
                EXPECT_EQ(*status, 200);
                // /here echoes what reached it: after a 307 or 308 the method and body are
                // unchanged, after a 301, 302 or 303 it is a GET with nothing after the last
                // colon.
                EXPECT_EQ(body, c.landedMethod == "POST" ? R"(landed:POST:{"password":"pw-secret","username":"u"})"
                                                         : "landed:GET:");
                EXPECT_FALSE(logs.contains("redirect")) << logs.all();
                continue;
            }
            const std::string refusal = fill(c.refusal);
            ASSERT_FALSE(status) << *status;
            // The url quoted is the one the caller asked for; of the target, the refusal shows at
            // most the origin.
            EXPECT_EQ(status.error().text(), "POST " + url + ": " + refusal);
            EXPECT_EQ(net::refusedRedirectHost(status.error()),
                      refusal.ends_with(")") ? std::optional<std::string>(refusal.substr(refusal.rfind("://") + 3,
                                                                                         refusal.rfind(':') - refusal.rfind("://") - 3))
                                             : std::optional<std::string>(""));
            auto logged = logs.lines();
            // One line for each refused call, which is why the log is cleared before each run.
            ASSERT_EQ(logged.size(), 1u) << logs.all();
            EXPECT_TRUE(contains(logged[0], " http: POST " + url + ": " + refusal + "\n")) << logged[0];
            for (const std::string& text : {status.error().text(), logs.all()}) {
                for (const char* secret : {"pw-secret", "tok-secret", "sk-in-the-query", "/api/v1/login", "moved"})
                    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
            }
        }
    }
    EXPECT_TRUE(otherHost.requests().empty());
    // Stricter than the empty request list: a client that connected and gave up before sending
    // would leave that list empty but be counted here.
    EXPECT_EQ(otherHost.connections(), 0);
    EXPECT_EQ(otherPort.connections(), 0);
    EXPECT_EQ(otherTls.connections(), 0);
    EXPECT_EQ(behindOtherTls.connections(), 0);
    // The requests that reached the origin: each case's first, then /here for the followed ones,
    // and every one of them carried its headers only to the origin.
    for (const auto& r : origin.requests()) {
        // The redirects that turned the POST into a GET. With the body gone, the Content-Type
        // describing it has to go too.
        if (r.target == "/here" && r.method == "GET") {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.headers.find("Content-Type"), std::string::npos) << r.headers;
        }
    }

    // A chain of same-origin redirects ends after ten of them.
    HttpClient client;
    // The last case of the table was a refusal and left its line in the log, so the check at the
    // end needs a fresh start.
    logs.clear();
    auto chain = client.send(core::background(), Request{"GET", origin.url("/hop/0")});
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().text(), "GET " + origin.url("/hop/0") + ": stopped after 10 redirects");
    // /hop/0 to /hop/9 give the ten redirects that are followed, so /hop/10 is still requested.
    // Its answer would be the eleventh and is not followed, so /hop/11 gets nothing. The error
    // names the first url, not the hop where it stopped.
    EXPECT_EQ(origin.count("/hop/10"), 1u);
    EXPECT_EQ(origin.count("/hop/11"), 0u);
    EXPECT_TRUE(logs.contains("stopped after 10 redirects")) << logs.all();
}

// A 3xx without a Location is no redirect: it is an answer like any other, for the caller to judge.
TEST(HttpClient, AThreeHundredWithoutLocationIsAnAnswer) {
    using testing::ScriptedHttpServer;
    // The 307 matters most here: it is followed when it has a Location, so the missing header
    // alone makes it an answer.
    for (int status : {300, 304, 307}) {
        SCOPED_TRACE(status);
        ScriptedHttpServer server([status](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::Action::Redirect(status, {});
        });
        HttpClient client;
        auto r = client.send(core::background(), Request{"GET", server.url("/x")});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->status, status);
        EXPECT_FALSE(r->ok());
    }
}

// The system's trust store, or the one a caller names; a certificate trusted by neither fails
// as a TLS error before any request goes out.
TEST(HttpClient, TrustsOnlyTheNamedCertificates) {
    using testing::ScriptedHttpServer;
    ScriptedHttpServer plain([](const ScriptedHttpServer::Request& r) {
        return ScriptedHttpServer::Action::Answer(200, "seen:" + r.body);
    });
    testing::TlsFront front(plain.port());
    // Default options name no CA file, so the system's store decides, and it does not know the
    // certificate of the front.
    HttpClient system;
    auto refused = system.send(core::background(), Request{"POST", front.url("/x"), {}, "pw-secret"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().text(), "tls")) << refused.error().text();
    // Counted behind the front: the body with the password did not get through to the server.
    EXPECT_EQ(plain.count("/x"), 0u);

    ClientOptions options;
    // The same front and the same request as before; the CA file is the only difference that makes
    // the call succeed.
    options.caFile = front.caFile().string();
    HttpClient trusting(options);
    auto ok = trusting.send(core::background(), Request{"POST", front.url("/x"), {}, "pw-secret"});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->body, "seen:pw-secret");
}

TEST(Helpers, FormsAndDigests) {
    // The fields come out ordered by key, not as written: appid, q, to. A space becomes +, the &
    // and = inside a value become %26 and %3D, and 中 becomes its three UTF-8 bytes.
    EXPECT_EQ(encodeForm({{"to", "en"}, {"q", "a b&c=中"}, {"appid", "1"}}), "appid=1&q=a+b%26c%3D%E4%B8%AD&to=en");
    auto fields = decodeForm("appid=1&q=a+b%26c%3D%E4%B8%AD");
    // Two fields and not three: the text is split at & before the escapes are decoded, so the %26
    // stays part of the value of q.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].second, "a b&c=中");
    // Digests are given as lowercase hex, two characters a byte: 32 for MD5, 64 for SHA-256.
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvanta::net
