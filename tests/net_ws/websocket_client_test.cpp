/*
 * Runs the WebSocket client against loopback sockets, from the dial through reads, writes and
 * pings to the close or abort. A WsStandinServer plays the peer by running a script over its
 * frames, and record(i) then tells what connection i sent, counted from zero. Failures come back
 * as results, so a successful dial is asserted before the connection behind it is used. Reads
 * block, so a test that must act during one puts the read or the abort on a second thread and
 * joins it before looking at the outcome.
 */
#include "net/websocket_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/ws_standin_server.hpp"

namespace orvanta::net {
namespace {

using namespace std::chrono_literals;
using testing::WsPeer;
using testing::WsStandinServer;

// Answers in the kind of frame that came in, so a test can check that the client keeps text and
// binary apart. The loop ends when read() yields no frame.
void echo(WsPeer& p) {
    while (auto f = p.read()) {
        if (f->text)
            p.sendText(f->data);
        else
            p.sendBinary(f->data);
    }
}

TEST(WebSocketClient, SendsHeadersAndEchoesTextAndBinary) {
    WsStandinServer server(echo);
    WsDialOptions opts;
    opts.headers = {{"Authorization", "Bearer k1"}, {"OpenAI-Beta", "realtime=v1"}};
    auto conn = WebSocketConn::dial(core::background(), server.url("/api-ws/v1/realtime?model=a%2Bb"), opts);
    ASSERT_TRUE(conn) << conn.error().error.text();
    ASSERT_TRUE((*conn)->writeText("{\"a\":1}", 2s));
    auto m = (*conn)->read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, WsMessageType::Text);
    EXPECT_EQ(m->data, "{\"a\":1}");
    // The explicit length is needed: the literal begins with a zero byte, so without the 3 the
    // string would be empty. 0xff is not valid UTF-8, so these bytes could not pass as text.
    std::string bin("\x00\x01\xff", 3);
    ASSERT_TRUE((*conn)->writeBinary(bin, 2s));
    m = (*conn)->read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, WsMessageType::Binary);
    EXPECT_EQ(m->data, bin);

    // The target must arrive with %2B still escaped, as decoding and encoding it again could turn
    // it into a plus sign. The header names were given in mixed case but are looked up in lower
    // case.
    auto rec = server.record(0);
    EXPECT_EQ(rec.target, "/api-ws/v1/realtime?model=a%2Bb");
    EXPECT_EQ(rec.headers["authorization"], "Bearer k1");
    EXPECT_EQ(rec.headers["openai-beta"], "realtime=v1");
    EXPECT_EQ(rec.headers["host"], "127.0.0.1:" + std::to_string(server.port()));
}

TEST(WebSocketClient, RefusedHandshakeCarriesStatusAndBoundedBody) {
    struct Case {
        int status;
        std::string body;
        std::size_t keep;
    };
    // The first body is 24 characters long and comes back whole; the second is cut from 5000
    // characters to 2048.
    for (const Case& c : {Case{401, "{\"code\":\"InvalidApiKey\"}", 24}, Case{500, std::string(5000, 'x'), 2048}}) {
        WsStandinServer server(echo, [&](int) { return testing::WsRefusal{c.status, c.body}; });
        auto conn = WebSocketConn::dial(core::background(), server.url());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().status, c.status);
        EXPECT_EQ(conn.error().body, c.body.substr(0, c.keep));
    }
}

TEST(WebSocketClient, DialFailuresWithoutAnswerHaveStatusZero) {
    // A port that was just free: nobody listens.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so bind lets the kernel pick a free one and getsockname
    // reads back which.
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    auto conn = WebSocketConn::dial(core::background(), "ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().status, 0);

    EXPECT_FALSE(WebSocketConn::dial(core::background(), "http://127.0.0.1/"));

    // TLS against a plain server fails in the TLS stage, without an HTTP status.
    WsStandinServer plain(echo);
    auto tls = WebSocketConn::dial(core::background(), "wss://127.0.0.1:" + std::to_string(plain.port()) + "/");
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().status, 0);
}

TEST(WebSocketClient, HeaderValuesWithLineBreaksAreRefused) {
    WsStandinServer server(echo);
    WsDialOptions opts;
    // A CR LF inside a value would end the header line and make the rest a header of its own. The
    // refusal has to come before connecting, hence the count of zero connections below.
    opts.headers = {{"Authorization", "Bearer k\r\nX-Evil: 1"}};
    auto conn = WebSocketConn::dial(core::background(), server.url(), opts);
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().error.is(core::errc::invalid_argument));
    EXPECT_EQ(server.connectionCount(), 0);
}

// A listener that accepts TCP but never answers the upgrade.
struct SilentListener {
    int fd = -1;
    int port = 0;
    // No accept() call is needed: the kernel completes connections into the listen backlog by
    // itself, so the client's connect succeeds and it is the handshake that hangs.
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
};

TEST(WebSocketClient, HandshakeTimeoutAndCancellation) {
    SilentListener silent;
    WsDialOptions opts;
    opts.handshakeTimeout = 200ms;
    auto timedOut = WebSocketConn::dial(core::background(), silent.url(), opts);
    ASSERT_FALSE(timedOut);
    EXPECT_NE(timedOut.error().error.text().find("timeout"), std::string::npos);

    auto [ctx, cancel] = core::withCancel(core::background());
    // dial() blocks this thread, so the cancel has to come from another one. It is joined before
    // the assertions, because an ASSERT returns early and destroying a joinable std::thread
    // terminates the process.
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel();
    });
    auto canceled = WebSocketConn::dial(ctx, silent.url());
    canceller.join();
    ASSERT_FALSE(canceled);
    EXPECT_TRUE(canceled.error().error.is(core::errc::cancelled));
}

TEST(WebSocketClient, CloseCodesTravelBothWays) {
    WsStandinServer server([](WsPeer& p) {
        auto f = p.read();
        if (f && f->data == "bye") {
            p.closeWith(1001, "going away");
            return;
        }
        // For other messages the script keeps reading until the client closes, which lets the
        // client's close code reach the record.
        while (p.read()) {
        }
    });
    auto a = WebSocketConn::dial(core::background(), server.url());
    ASSERT_TRUE(a);
    ASSERT_TRUE((*a)->writeText("bye", 2s));
    auto r = (*a)->read();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(core::errc::closed));
    EXPECT_EQ((*a)->closeCode(), 1001);

    auto b = WebSocketConn::dial(core::background(), server.url());
    ASSERT_TRUE(b);
    ASSERT_TRUE((*b)->writeText("hello", 2s));
    EXPECT_TRUE((*b)->close(1000, "done", 2s));
    // The record is filled on the server's side, so the script has to end before the code is
    // compared.
    ASSERT_TRUE(server.waitForScriptEnd(1));
    EXPECT_EQ(server.record(1).clientCloseCode, 1000);
}

// Pongs are read while a read waits and told to the pong handler, one for each ping; a peer that
// is silent leaves a read without a deadline waiting until the connection is aborted.
TEST(WebSocketClient, PongsReachThePongHandlerAndSilenceAloneEndsNoRead) {
    WsStandinServer server([](WsPeer& p) {
        // Reading answers pings; the reply comes only when asked for.
        while (auto f = p.read()) {
            if (f->data == "go") p.sendText("done");
        }
    });
    auto conn = WebSocketConn::dial(core::background(), server.url());
    ASSERT_TRUE(conn);
    // Atomic because the handler counts while another thread polls. It is declared after conn and
    // so destroyed before it, which is why the handler holding a reference to it is cleared before
    // the test ends.
    std::atomic<int> pongs{0};
    (*conn)->setPongHandler([&] { ++pongs; });
    core::Result<WsMessage> got = core::fail("none");
    std::thread reader([&] { got = (*conn)->read(); });
    // Each ping waits for its own pong before the next is sent, so a lost or doubled pong shows up
    // at the ping where it happened.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE((*conn)->ping(2s));
        ASSERT_TRUE(orvanta::testing::waitUntil([&] { return pongs.load() == i; })) << "ping " << i;
    }
    ASSERT_TRUE((*conn)->writeText("go", 2s));
    reader.join();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->data, "done");
    EXPECT_EQ(server.record(0).pings, 5);

    std::atomic<bool> returned{false};
    core::Result<WsMessage> late = core::fail("none");
    std::thread silent([&] {
        late = (*conn)->read();
        returned = true;
    });
    // A read that would end of silence would end here; the wait itself only bounds the test.
    EXPECT_FALSE(orvanta::testing::waitUntil([&] { return returned.load(); }, 300ms));
    (*conn)->setPongHandler({});
    (*conn)->abort();
    silent.join();
    EXPECT_FALSE(late);
}

TEST(WebSocketClient, FixedReadDeadlineAndAbortUnblockReads) {
    WsStandinServer server([](WsPeer& p) { p.stall(); });
    auto conn = WebSocketConn::dial(core::background(), server.url());
    ASSERT_TRUE(conn);
    (*conn)->setReadDeadline(std::chrono::steady_clock::now() + 150ms);
    // The deadline is a fixed point in time, 150 ms after it was set, not a span that starts with
    // the read.
    auto r = (*conn)->read();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("timeout"), std::string::npos);

    auto other = WebSocketConn::dial(core::background(), server.url());
    ASSERT_TRUE(other);
    std::thread aborter([&] {
        std::this_thread::sleep_for(50ms);
        (*other)->abort();
    });
    EXPECT_FALSE((*other)->read());
    aborter.join();
    EXPECT_FALSE((*other)->writeText("x", 1s));
}

TEST(WebSocketClient, WriteToAPeerThatStopsReadingMissesItsDeadline) {
    WsStandinServer server([](WsPeer& p) { p.stall(); });
    auto conn = WebSocketConn::dial(core::background(), server.url());
    ASSERT_TRUE(conn);
    std::string big(1 << 20, 'a');
    bool failed = false;
    // The first writes may succeed because socket buffers take them in. Up to 256 writes of 1 MiB
    // are far more than such buffers hold, so one of them must block past its 200 ms; the loop
    // stops there.
    for (int i = 0; i < 256 && !failed; ++i) failed = !(*conn)->writeBinary(big, 200ms);
    EXPECT_TRUE(failed);
    EXPECT_TRUE((*conn)->aborted());
}

}  // namespace
}  // namespace orvanta::net
