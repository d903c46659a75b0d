/*
 * Serves websocket connections one after another on a single thread and hands each to a script
 * through a wrapper that turns Beast's error codes into nullopt or false. The constructor stores
 * the script before it starts the thread, since the accept loop may use it at once. After the
 * script returns, the same wrapper is read until the client is gone, and then the next connection
 * is accepted. The destructor raises a flag, connects once to its own listener and joins, so it
 * waits for a connection still being served.
 */
#include "fuzz/ws_script_server.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace orvanta::fuzz {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A client that stops talking ends its connection after this long.
constexpr int kIdleSeconds = 10;

class Peer final : public WsScriptPeer {
public:
    explicit Peer(websocket::stream<tcp::socket>& ws) : m_ws(ws) {}

    std::optional<std::string> read() override {
        if (m_gone) return std::nullopt;
        beast::flat_buffer buf;
        beast::error_code ec;
        m_ws.read(buf, ec);
        if (ec) {
            m_gone = true;
            return std::nullopt;
        }
        return beast::buffers_to_string(buf.data());
    }
    bool sendText(const std::string& data) override {
        if (m_gone) return false;
        beast::error_code ec;
        m_ws.text(true);
        m_ws.write(asio::buffer(data), ec);
        if (ec) m_gone = true;
        return !ec;
    }
    void closeWith(int code) override {
        if (m_gone) return;
        beast::error_code ec;
        m_ws.close(websocket::close_reason(static_cast<websocket::close_code>(code)), ec);
    }

private:
    websocket::stream<tcp::socket>& m_ws;
    // Set by the first failed read or write and never cleared, so later calls return at once
    // without touching the stream.
    bool m_gone = false;
};

}  // namespace

struct WsScriptServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    Script script;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void serve(tcp::socket sock) {
        beast::error_code ec;
        sock.set_option(tcp::no_delay(true), ec);
        timeval idle{kIdleSeconds, 0};
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        websocket::stream<tcp::socket> ws(std::move(sock));
        // 64u << 20 is 67,108,864 bytes; a longer incoming message fails the read, which ends the
        // peer.
        ws.read_message_max(64u << 20);
        ws.accept(ec);
        if (ec) return;
        Peer peer(ws);
        script(peer);
        // Reads until the client closes or leaves, answering its close and pings.
        while (peer.read()) {
        }
    }

    void run() {
        for (;;) {
            beast::error_code ec;
            tcp::socket sock(ioc);
            acceptor.accept(sock, ec);
            // Tested before the error code and before serve, so the destructor's wake-up
            // connection is dropped and never reaches the script.
            if (stopping) return;
            if (!ec) serve(std::move(sock));
        }
    }
};

WsScriptServer::WsScriptServer(Script script) : m_impl(std::make_unique<Impl>()) {
    m_impl->script = std::move(script);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

WsScriptServer::~WsScriptServer() {
    m_impl->stopping = true;
    // Wakes the accept with a connection of its own.
    beast::error_code ec;
    asio::io_context ioc;
    tcp::socket wake(ioc);
    wake.connect(m_impl->acceptor.local_endpoint(), ec);
    m_impl->thread.join();
}

std::string WsScriptServer::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(m_impl->acceptor.local_endpoint().port()) + path;
}

}  // namespace orvanta::fuzz
