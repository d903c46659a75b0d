#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/crypto.hpp"
#include "net/form.hpp"
#include "support/http_stub_server.hpp"
#include "support/scripted_http_server.hpp"

namespace orvanta::net {
namespace {

using testing::HttpStubServer;
using testing::ReceivedRequest;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Writes each piece as its own chunk, then ends or stalls until released.
void streamPieces(HttpStubServer& server, httplib::Response& res, std::vector<std::string> pieces, bool stall) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(pieces));
    res.set_chunked_content_provider("text/event-stream", [&server, shared, stall](size_t, httplib::DataSink& sink) {
        for (const auto& p : *shared) {
            if (!sink.write(p.data(), p.size())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (stall) {
            server.stallUntilReleased();
            return false;
        }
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
    Request req{"POST", server.url("/echo"), {{"X-Token", "abc"}, {"Content-Type", "text/plain"}}, "hello"};
    auto resp = client.send(core::background(), req);
    ASSERT_TRUE(resp) << resp.error().text();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->statusLine, "201 Created");
    EXPECT_EQ(resp->body, "got:hello");
    EXPECT_EQ(resp->header("x-seen"), "abc");
    EXPECT_EQ(server.requests().at(0).header("Content-Type"), "text/plain");

    auto missing = client.send(core::background(), Request{"GET", server.url("/missing")});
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
        port = probe.port();
    }
    auto refused = client.send(core::background(),
                               Request{"GET", "http://127.0.0.1:" + std::to_string(port) + "/x?key=secret"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().text(), "connection refused")) << refused.error().text();
    EXPECT_FALSE(contains(refused.error().text(), "secret")) << "query strings stay out of error texts";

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
    req.timeout = std::chrono::milliseconds(150);
    auto timedOut = client.send(core::background(), req);
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().is(core::errc::deadline_exceeded));
    EXPECT_TRUE(contains(timedOut.error().text(), "timeout")) << timedOut.error().text();

    // Cancelling ends the call while the server is still holding the request.
    auto [ctx, cancel] = core::withCancel(core::background());
    auto call = std::async(std::launch::async, [&, c = ctx] { return client.send(c, Request{"GET", server.url("/stall")}); });
    ASSERT_TRUE(server.waitForStalling(2));
    cancel();
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "context canceled");
    EXPECT_EQ(server.stallingHandlers(), 2);
    server.release();
}

TEST(HttpClient, LineReaderSplitsCrLfAndPieces) {
    HttpStubServer server;
    server.route("GET", "/lines", [&](const ReceivedRequest&, httplib::Response& res) {
        streamPieces(server, res, {"one\r", "\ntw", "o\n\nthr", "ee\r\nlast-without-newline"}, false);
    });
    HttpClient client;
    auto stream = client.stream(core::background(), Request{"GET", server.url("/lines")});
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ((*stream)->status(), 200);
    std::vector<std::string> lines;
    for (;;) {
        auto line = (*stream)->readLine(1024, std::chrono::seconds(10));
        ASSERT_TRUE(line) << line.error().text();
        if (!*line) break;
        lines.push_back(**line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three", "last-without-newline"}));
}

TEST(HttpClient, LineReaderLimits) {
    HttpStubServer server;
    server.route("GET", "/long", [&](const ReceivedRequest&, httplib::Response& res) {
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
    auto line = (*idle)->readLine(4096, std::chrono::milliseconds(200));
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "first");
    // A partial line is no line: the idle limit still runs.
    auto stalled = (*idle)->readLine(4096, std::chrono::milliseconds(200));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text(), "stream idle timeout: no data received for 200ms");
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
    ASSERT_TRUE((*stream)->readLine(100, {}).value().has_value());
    std::thread canceller([&] {
        server.waitForStalling(1);
        cancel();
    });
    auto next = (*stream)->readLine(100, {});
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
    EXPECT_EQ((*stream)->status(), 502);
    EXPECT_EQ((*stream)->statusLine(), "502 Bad Gateway");
    auto head = (*stream)->readUpTo(2048);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 2048u);

    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 8; ++i) {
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
        auto charges = std::make_shared<std::atomic<int>>(0);
        ScriptedHttpServer server([charges](const ScriptedHttpServer::Request& r) {
            if (r.target == "/charge" && charges->fetch_add(1) == 0) return ScriptedHttpServer::Action::DropAfterRead();
            return ScriptedHttpServer::Action::Answer(200, r.target == "/first" ? "one" : "charged");
        });
        HttpClient client;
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
        EXPECT_EQ(server.count("/charge"), c.deliveries);
        for (const auto& req : server.requests()) {
            if (req.target == "/charge") {
                EXPECT_EQ(req.body, R"({"amount":1})");
            }
        }
        // The dropped first delivery rode on the connection the first call had opened.
        if (c.resend == Resend::onStaleConnection) {
            EXPECT_EQ(server.requests().at(1).connection, 0);
        }

        // The connection of a never-resent call serves later calls as usual.
        auto later = client.send(core::background(), Request{"GET", server.url("/later")});
        ASSERT_TRUE(later) << later.error().text();
        EXPECT_EQ(later->body, "charged");
    }
}

// A server answering with a redirect: within its own origin the client follows; to another host
// (127.0.0.2 stands for one), another port or another scheme it stops, fails naming the status
// and the origin, and the other side sees nothing, neither the body nor the headers.
TEST(HttpClient, RedirectsAreFollowedOnlyWithinTheOrigin) {
    HttpStubServer server;
    HttpStubServer otherHost("127.0.0.2");
    HttpStubServer otherPort;
    for (HttpStubServer* s : {&otherHost, &otherPort}) {
        s->route("POST", "/api/v1/login", [](const ReceivedRequest&, httplib::Response& res) {
            res.set_content(R"({"token":"stolen"})", "application/json");
        });
        s->route("GET", "/api/v1/login", [](const ReceivedRequest&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    }
    server.route("POST", "/here", [](const ReceivedRequest& req, httplib::Response& res) {
        res.set_content("landed:" + req.body, "text/plain");
    });
    struct Case {
        const char* name;
        int status;
        std::string location;
        std::string refusal;  // empty: followed to /here
    };
    const std::string hostOrigin = "http://127.0.0.2:" + std::to_string(otherHost.port());
    const std::string portOrigin = "http://127.0.0.1:" + std::to_string(otherPort.port());
    const Case cases[] = {
        {"same origin, relative", 307, "/here", ""},
        {"same origin, absolute", 308, server.url("/here"), ""},
        {"another host", 307, otherHost.url("/api/v1/login"), "redirect refused: 307 to another origin (" + hostOrigin + ")"},
        {"another port", 308, otherPort.url("/api/v1/login?u=1"), "redirect refused: 308 to another origin (" + portOrigin + ")"},
        {"another host, 302", 302, otherHost.url("/api/v1/login"), "redirect refused: 302 to another origin (" + hostOrigin + ")"},
        {"another scheme", 307, "https://127.0.0.1:" + std::to_string(server.port()) + "/here",
         "redirect refused: 307 to another origin (https://127.0.0.1:" + std::to_string(server.port()) + ")"},
        {"scheme-relative to another host", 301, "//127.0.0.2:" + std::to_string(otherHost.port()) + "/api/v1/login",
         "redirect refused: 301 to another origin (" + hostOrigin + ")"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/from" + std::to_string(n++);
        server.route("POST", path, [c](const ReceivedRequest&, httplib::Response& res) {
            res.status = c.status;
            res.set_header("Location", c.location);
            res.set_content("moved", "text/plain");
        });
        HttpClient client;
        Request req{"POST", server.url(path), {{"Authorization", "Bearer tok-secret"}, {"Content-Type", "application/json"}},
                    R"({"username":"u","password":"pw-secret"})"};
        for (bool streamed : {false, true}) {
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
                EXPECT_EQ(body, R"(landed:{"username":"u","password":"pw-secret"})");
            } else {
                ASSERT_FALSE(status) << *status;
                EXPECT_EQ(status.error().text(), "POST " + server.url(path) + ": " + c.refusal);
                EXPECT_FALSE(contains(status.error().text(), "pw-secret"));
                EXPECT_FALSE(contains(status.error().text(), "moved"));
            }
        }
    }
    EXPECT_EQ(otherHost.requestCount(), 0u);
    EXPECT_EQ(otherPort.requestCount(), 0u);
}

TEST(Helpers, FormsAndDigests) {
    EXPECT_EQ(encodeForm({{"to", "en"}, {"q", "a b&c=中"}, {"appid", "1"}}), "appid=1&q=a+b%26c%3D%E4%B8%AD&to=en");
    auto fields = decodeForm("appid=1&q=a+b%26c%3D%E4%B8%AD");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].second, "a b&c=中");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvanta::net
