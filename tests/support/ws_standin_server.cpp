/*
 * Runs a websocket server on a loopback port and plays each completed upgrade with a script the
 * test supplies. One thread blocks in accept and gives each connection an index and a thread of
 * its own; that thread reads the upgrade request, refuses it or completes the handshake, then
 * hands the script a peer object through which the frames pass. What arrives is written to the
 * record at that index under one mutex, which the snapshot and waiting calls take as well. The
 * destructor shuts the sockets down, ends the accept loop and joins the threads.
 */
#include "support/eventually.hpp"
#include "support/ws_standin_server.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace orvanta::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct WsStandinServer::Impl {
    // Never run, since the socket calls here are all blocking ones. Declared first so that it
    // outlives the acceptor and the sockets built on it.
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    Script script;
    std::function<WsRefusal(int)> refuse;
    std::thread acceptThread;
    std::optional<WsPingSchedule> pingSchedule;
    const core::Clock* clock = nullptr;
    // Call with mu held: strictPings changes clock under it.
    std::chrono::steady_clock::time_point now() const { return clock ? clock->now() : std::chrono::steady_clock::now(); }

    // Guards the members below, and pingSchedule and clock above.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool stopping = false;
    std::vector<WsConnectionRecord> records;
    // Grows in step with records and sockets, so one index fits all three. Its packed bits share
    // bytes, so even threads writing different entries need mu.
    std::vector<bool> scriptDone;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<tcp::socket>> sockets;

    void serve(std::shared_ptr<tcp::socket> sock, int index);
};

namespace {

// Lives on the stack of serve and refers to the stream there, so a script must not keep it after
// returning.
class Peer final : public WsPeer {
public:
    Peer(WsStandinServer::Impl& impl, websocket::stream<tcp::socket&>& ws, int index)
        : m_impl(impl), m_ws(ws), m_index(index) {}

    std::optional<WsFrame> read() override {
        if (m_gone) return std::nullopt;
        beast::flat_buffer buf;
        beast::error_code ec;
        // mu must not be held here: the ping callback runs inside this read and locks it. A ping
        // also waits unnoticed while the script is not reading.
        m_ws.read(buf, ec);
        if (ec) {
            m_gone = true;
            // Only a close frame from the client gives a code; after a plain disconnect
            // clientCloseCode stays empty.
            if (ec == websocket::error::closed) {
                std::lock_guard lock(m_impl.mu);
                m_impl.records[m_index].clientCloseCode = static_cast<int>(m_ws.reason().code);
            }
            return std::nullopt;
        }
        WsFrame f{m_ws.got_text(), beast::buffers_to_string(buf.data())};
        {
            std::lock_guard lock(m_impl.mu);
            auto& rec = m_impl.records[m_index];
            rec.frames.push_back(f);
            // Starts the ping schedule, so only the first frame may set it.
            if (!rec.firstFrameAt) rec.firstFrameAt = m_impl.now();
        }
        m_impl.cv.notify_all();
        return f;
    }

    bool sendText(const std::string& data) override { return send(true, data); }
    bool sendBinary(const std::string& data) override { return send(false, data); }

    // The close call also waits for the client's answering close frame. Afterwards reads give
    // nullopt and sends give false.
    void closeWith(int code, const std::string& reason) override {
        beast::error_code ec;
        m_ws.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
        m_gone = true;
    }

    void drop() override {
        beast::error_code ec;
        m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        {
            std::lock_guard lock(m_impl.mu);  // as the server's own close (see serve)
            m_ws.next_layer().close(ec);
        }
        m_gone = true;
    }

    void stall() override {
        // The wait releases mu while it sleeps, so other connections can go on recording.
        std::unique_lock lock(m_impl.mu);
        m_impl.cv.wait(lock, [&] { return m_impl.stopping; });
    }

    int index() const override { return m_index; }

private:
    // False means the connection is finished: one failed write sets m_gone, and later calls no
    // longer touch the stream.
    bool send(bool text, const std::string& data) {
        if (m_gone) return false;
        beast::error_code ec;
        m_ws.text(text);
        m_ws.write(asio::buffer(data), ec);
        if (ec) m_gone = true;
        return !ec;
    }

    WsStandinServer::Impl& m_impl;
    websocket::stream<tcp::socket&>& m_ws;
    int m_index;
    bool m_gone = false;
};

}  // namespace

void WsStandinServer::Impl::serve(std::shared_ptr<tcp::socket> sock, int index) {
    beast::error_code ec;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(*sock, buf, req, ec);
    if (!ec) {
        std::lock_guard lock(mu);
        auto& rec = records[index];
        rec.target = std::string(req.target());
        for (const auto& field : req) {
            std::string name(field.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A header sent twice keeps its last value.
            rec.headers[name] = std::string(field.value());
        }
    }
    cv.notify_all();
    // Called without mu, so the callback may itself ask the server for its records or count.
    WsRefusal refusal = (!ec && refuse) ? refuse(index) : WsRefusal{};
    if (!ec && refusal.status > 0) {
        http::response<http::string_body> res{static_cast<http::status>(refusal.status), req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = refusal.body;
        res.prepare_payload();
        http::write(*sock, res, ec);
        sock->shutdown(tcp::socket::shutdown_both, ec);
    } else if (!ec && websocket::is_upgrade(req)) {
        // The stream only borrows the socket, so the destructor can still reach the handle through
        // sockets and interrupt a blocked read.
        websocket::stream<tcp::socket&> ws(*sock);
        ws.control_callback([this, index, sock](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::ping) return;
            std::lock_guard lock(mu);
            auto& rec = records[index];
            // Counted before the check, so the first ping is number 1 and its place is firstAfter
            // with no interval added.
            rec.pings++;
            const auto now = this->now();
            if (pingSchedule) {
                // Each ping is held to its own place on the schedule, counted from the session's
                // first frame: a ping the client sent late does not make the next one, sent on
                // time, look early.
                const WsPingSchedule& s = *pingSchedule;
                // A ping before the client's first data frame has no place on the schedule and
                // counts as a violation.
                bool ok = s.every.count() > 0 && rec.firstFrameAt;
                if (ok) {
                    // With firstAfter 10 s, every 5 s and slack 500 ms, the third ping's place is
                    // 10 + 2 * 5 = 20 s after the first frame, and it passes from 19.5 s on. There
                    // is no upper limit.
                    const auto place = *rec.firstFrameAt + s.firstAfter + (rec.pings - 1) * s.every;
                    ok = now >= place - s.slack;
                }
                if (!ok) {
                    rec.pingViolations++;
                    // Only the raw socket here: the stream is in the middle of its own read.
                    ::shutdown(sock->native_handle(), SHUT_RDWR);
                }
            }
            rec.lastPingAt = now;
        });
        // The request was already taken off the socket above, so it is passed in rather than read
        // again.
        ws.accept(req, ec);
        if (!ec) {
            Peer peer(*this, ws, index);
            script(peer);
        }
    }
    {
        // Closed under the lock the stop's shutdown of every socket reads the handles under, so
        // that never meets a handle being closed, nor a number the system has given out again.
        std::lock_guard lock(mu);
        beast::error_code ignored;
        sock->close(ignored);
        // Set on every path that reaches here, so waitForScriptEnd also returns for a refused or
        // failed handshake.
        scriptDone[index] = true;
    }
    cv.notify_all();
}

WsStandinServer::WsStandinServer(Script script, std::function<WsRefusal(int)> refuse)
    : m_impl(std::make_unique<Impl>()) {
    Impl* impl = m_impl.get();
    impl->script = std::move(script);
    impl->refuse = std::move(refuse);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(ep.protocol());
    impl->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl->acceptor.bind(ep);
    impl->acceptor.listen();
    // Binding to port 0 let the system choose a free port; this reads back which one.
    m_port = impl->acceptor.local_endpoint().port();
    impl->acceptThread = std::thread([impl] {
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(impl->ioc);
            beast::error_code ec;
            impl->acceptor.accept(*sock, ec);
            // Held until the thread is stored. A connection is thus either registered before
            // stopping is set, and shut down by the destructor, or it is turned away here.
            std::lock_guard lock(impl->mu);
            if (impl->stopping) return;
            if (ec) continue;
            int index = static_cast<int>(impl->records.size());
            impl->records.emplace_back();
            impl->scriptDone.push_back(false);
            impl->sockets.push_back(sock);
            impl->threads.emplace_back([impl, sock, index] { impl->serve(sock, index); });
        }
    });
}

WsStandinServer::~WsStandinServer() {
    Impl* impl = m_impl.get();
    {
        std::lock_guard lock(impl->mu);
        impl->stopping = true;
        // The raw call only: the script threads still use the socket objects.
        for (auto& s : impl->sockets)
            if (s->is_open()) ::shutdown(s->native_handle(), SHUT_RDWR);
    }
    impl->cv.notify_all();
    // Wake the blocking accept with a connection of our own.
    {
        beast::error_code ec;
        tcp::socket poke(impl->ioc);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(m_port)), ec);
    }
    // Joined before the script threads are collected, so that no new one can be added afterwards.
    impl->acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl->mu);
        // Taken out so the joins run without mu, which serve needs for its last steps; joining
        // under the lock would deadlock.
        threads.swap(impl->threads);
    }
    for (auto& t : threads) t.join();
}

// Connections already open are affected too, since the callback looks the schedule up at each
// ping. The clock is not owned and must outlive its use by them.
void WsStandinServer::strictPings(WsPingSchedule schedule, const core::Clock* clock) {
    std::lock_guard lock(m_impl->mu);
    m_impl->pingSchedule = schedule;
    m_impl->clock = clock;
}

std::string WsStandinServer::url(const std::string& pathAndQuery) const {
    return "ws://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

int WsStandinServer::connectionCount() const {
    std::lock_guard lock(m_impl->mu);
    return static_cast<int>(m_impl->records.size());
}

bool WsStandinServer::waitForConnections(int n, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return connectionCount() >= n; }, timeout);
}

WsConnectionRecord WsStandinServer::record(int i) const {
    std::lock_guard lock(m_impl->mu);
    // An index not yet accepted gives an empty record, so wait for the connection first.
    if (i < 0 || i >= static_cast<int>(m_impl->records.size())) return {};
    return m_impl->records[i];
}

bool WsStandinServer::waitForScriptEnd(int i, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mu);
    return m_impl->cv.wait_for(lock, timeout, [&] {
        // An index beyond the end counts as not done yet, so the wait may start before the client
        // connects.
        return i < static_cast<int>(m_impl->scriptDone.size()) && m_impl->scriptDone[i];
    });
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    return eventually(cond, timeout);
}

}  // namespace orvanta::testing
