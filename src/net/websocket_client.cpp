/*
 * Opens websocket connections over TCP or TLS with Boost.Beast and offers blocking calls on top of
 * its asynchronous operations. Each connection owns a State whose io_context runs on one thread.
 * The calling thread posts work there and waits on a future that the completion handler fulfils,
 * so the stream, resolver and timers are touched on that thread once dialling has begun. A dial
 * runs resolve, connect, optional TLS handshake and upgrade as a chain of handlers. After that,
 * reads take turns through a mutex and writes through a flag with a deadline. Both directions
 * share the aborted flag and the text of the first socket failure, which decide the error a caller
 * sees.
 */
#include "net/websocket_client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "core/strings.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace orvanta::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {

// The values travel through writeOp as a plain int, because the enum is local to this source and
// the class declaration cannot name it.
enum WriteOp { kOpText, kOpBinary, kOpPing, kOpClose };

// The host and its port go to the resolver, and the host alone to the TLS name checks; hostHeader
// and target go into the upgrade request.
struct ParsedURL {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string hostHeader;
    std::string target;
};

core::Result<ParsedURL> parseURL(std::string_view url) {
    ParsedURL out;
    // Six characters are enough to hold the longer scheme prefix; only this copy is lower-cased,
    // so host and target keep their case.
    std::string lower = core::toLower(url.substr(0, std::min<std::size_t>(url.size(), 6)));
    std::string_view rest;
    if (lower.starts_with("wss://")) {
        out.tls = true;
        rest = url.substr(6);
    } else if (lower.starts_with("ws://")) {
        rest = url.substr(5);
    } else {
        return core::fail(fmt::format("websocket: unsupported URL {}", core::quote(url)), core::errc::invalid_argument);
    }
    // The authority ends at the first slash or question mark; with neither, substr takes the whole
    // rest and the target becomes "/".
    std::size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // A request target has to start with a slash, so a query directly after the host gets one. The
    // target is never empty here, which makes front() valid.
    if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
    if (authority.find('@') != std::string_view::npos)
        return core::fail("websocket: user information in URL is not supported", core::errc::invalid_argument);
    std::string_view hostPart = authority;
    std::string_view portPart;
    // Brackets keep the colons of an IPv6 address apart from the port's colon: "[::1]:9000" has
    // its closing bracket at index 4, which gives host "::1" and port "9000". Only a colon may
    // follow the bracket.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return core::fail("websocket: bad host in URL", core::errc::invalid_argument);
        hostPart = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return core::fail("websocket: bad host in URL", core::errc::invalid_argument);
            portPart = authority.substr(close + 2);
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        hostPart = authority.substr(0, colon);
        portPart = authority.substr(colon + 1);
    }
    if (hostPart.empty()) return core::fail("websocket: missing host in URL", core::errc::invalid_argument);
    // An empty port passes this loop, so "host:" is accepted and takes the scheme's default port
    // below.
    for (char c : portPart)
        if (c < '0' || c > '9') return core::fail("websocket: bad port in URL", core::errc::invalid_argument);
    out.host = std::string(hostPart);
    out.port = portPart.empty() ? (out.tls ? "443" : "80") : std::string(portPart);
    // The authority is kept as written, with brackets and any port, while host has lost both.
    out.hostHeader = std::string(authority);
    return out;
}

// A CR or LF would end the header line early and turn the remainder into further header lines. The
// dial applies this to names as well as values.
bool headerValueSafe(std::string_view v) {
    for (char c : v)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string ecText(const error_code& ec) { return ec.message(); }

// Applies what is set of the liveness to a connected socket; a setting the system refuses leaves
// its own (a connection that then lives longer is no fault of its own).
void applyLiveness(int fd, const TcpLiveness& l) {
    auto set = [fd](int level, int name, int value) { (void)::setsockopt(fd, level, name, &value, sizeof value); };
    // This option counts in milliseconds, whereas the keep-alive times below are in whole seconds.
    if (l.userTimeout.count() > 0) set(IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(l.userTimeout.count()));
    // With no keep-alive field set, SO_KEEPALIVE itself is left alone. Any one positive field
    // switches it on: keepAliveProbes = 3 alone enables probing with the system's own idle time
    // and interval.
    if (l.keepAliveIdle.count() <= 0 && l.keepAliveInterval.count() <= 0 && l.keepAliveProbes <= 0) return;
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    if (l.keepAliveIdle.count() > 0) set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(l.keepAliveIdle.count()));
    if (l.keepAliveInterval.count() > 0) set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(l.keepAliveInterval.count()));
    if (l.keepAliveProbes > 0) set(IPPROTO_TCP, TCP_KEEPCNT, l.keepAliveProbes);
}

// "16 MiB", or the bytes when the limit is no whole number of MiB.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // 16777216 gives "16 MiB", while 1572864 (one and a half MiB) gives "1572864 bytes" instead of
    // a rounded figure.
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

// Everything the handlers need. They hold a raw pointer to it, so it must outlive the I/O thread;
// the connection's destructor joins that thread before the members go. The io_context is declared
// first so that the resolver, stream and timers built on it are destroyed before it.
struct WebSocketConn::State {
    asio::io_context ioc;
    // Keeps run() from returning while no operation is pending, as happens between two reads.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    ssl::context sslCtx{ssl::context::tls_client};
    tcp::resolver resolver{ioc};
    std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    asio::steady_timer readTimer{ioc};
    asio::steady_timer dialTimer{ioc};
    // Holds one message; bounded by the largest message taken (set at the dial).
    beast::flat_buffer readBuf;
    // Used for the error text only; the limit itself is enforced by the maximum size of readBuf. 0
    // means no limit.
    std::size_t maxMessage = 0;
    std::thread thread;

    // Read deadline state; touched on the I/O thread only.
    std::optional<core::SteadyTime> fixedDeadline;
    // True from the start of an async_read until its handler runs. The timer code does nothing
    // while it is false.
    bool reading = false;
    // Tells the read handler that the socket was closed by the read timer and not by abort() or a
    // failure.
    bool readTimedOut = false;
    // Told of every pong the peer sends.
    std::mutex pongMu;
    std::function<void()> onPong;

    std::atomic<bool> aborted{false};
    // -1 stands for no close frame read yet; closeCode() turns any negative value into nullopt.
    std::atomic<int> closeCode{-1};
    // The first failure of the socket itself (a time-out of the connection, a reset) in either
    // direction: a read that fails only because a write broke the stream tells this instead.
    std::mutex brokenMu;
    std::string brokenBy;
    void noteBroken(std::string text) {
        std::lock_guard lock(brokenMu);
        if (brokenBy.empty()) brokenBy = std::move(text);
    }
    std::string broken() {
        std::lock_guard lock(brokenMu);
        return brokenBy;
    }
    // Held for the whole of read(), so a second reader waits until the first has finished,
    // whatever the read deadline is.
    std::mutex readMu;
    // One write at a time; a writer waits for its turn until its own deadline. A flag under a
    // mutex with a condition variable rather than a std::timed_mutex, whose deadline lock the
    // thread sanitizer of g++ 12 cannot see (tests/sanitizer/timed_mutex.cpp).
    std::mutex writeTurnMu;
    std::condition_variable writeTurnFreed;
    bool writing = false;

    // The condition is tested before the clock, so a free turn is granted even when the deadline
    // has already passed. On false the caller holds no turn and must not give one back.
    bool takeWriteTurn(core::SteadyTime deadline) {
        std::unique_lock lock(writeTurnMu);
        if (!writeTurnFreed.wait_until(lock, deadline, [this] { return !writing; })) return false;
        writing = true;
        return true;
    }
    void giveBackWriteTurn() {
        {
            std::lock_guard lock(writeTurnMu);
            writing = false;
        }
        // Waking one waiter is enough, since only one can take the turn.
        writeTurnFreed.notify_one();
    }

    // Calls f with whichever stream the URL's scheme selected, so f has to compile for both the
    // plain and the TLS type.
    template <class F>
    void withStream(F&& f) {
        std::visit([&](auto& p) { f(*p); }, ws);
    }

    // I/O thread.
    void closeSocket() {
        // Closing makes pending operations on the socket complete with an error, which is how
        // time-outs and aborts get their handlers to run. The error code overload keeps a failing
        // close from throwing.
        withStream([](auto& s) {
            error_code ec;
            beast::get_lowest_layer(s).socket().close(ec);
        });
    }

    // I/O thread: points the read timer at the current deadline.
    void armReadTimer() {
        // Without a pending read the deadline is merely stored; read() calls this again once it
        // has set reading.
        if (!reading) return;
        if (!fixedDeadline) {
            readTimer.cancel();
            return;
        }
        // Setting a new expiry cancels the earlier wait, whose handler then sees operation_aborted
        // and leaves.
        readTimer.expires_at(*fixedDeadline);
        readTimer.async_wait([this](const error_code& ec) {
            if (ec == asio::error::operation_aborted || !reading) return;
            // An expiry already queued when the deadline moved can no longer be cancelled. If the
            // deadline went from second 10 to second 20, the handler that fires at 10 finds time
            // left and waits again.
            if (fixedDeadline && std::chrono::steady_clock::now() < *fixedDeadline) {
                armReadTimer();
                return;
            }
            readTimedOut = true;
            closeSocket();
        });
    }

    // I/O thread.
    void notePong() {
        // The handler is copied under the lock and called outside it, so it may itself call
        // setPongHandler without deadlock, and replacing it meanwhile does not destroy the
        // function being run.
        std::function<void()> fn;
        {
            std::lock_guard lock(pongMu);
            fn = onPong;
        }
        if (fn) fn();
    }
};

WebSocketConn::WebSocketConn() : m_state(std::make_unique<State>()) {
    // The guard must exist before the thread starts, or run() could find nothing to do and return
    // at once.
    m_state->work.emplace(asio::make_work_guard(m_state->ioc));
    m_state->thread = std::thread([s = m_state.get()] { s->ioc.run(); });
}

// Must not run on the connection's own I/O thread, because it joins that thread.
WebSocketConn::~WebSocketConn() {
    State* s = m_state.get();
    s->aborted = true;
    // The socket and timers belong to the I/O thread, so they are shut down there. stop() then
    // makes run() return even if handlers are still queued.
    asio::post(s->ioc, [s] {
        s->closeSocket();
        s->readTimer.cancel();
        s->dialTimer.cancel();
        s->resolver.cancel();
        s->ioc.stop();
    });
    s->work.reset();
    if (s->thread.joinable()) s->thread.join();
}

// Blocks the caller on a promise while the I/O thread works through the steps. Each step either
// starts the next or calls finish with its own name, so exactly one outcome reaches the waiting
// thread.
std::expected<std::shared_ptr<WebSocketConn>, WsDialError> WebSocketConn::dial(const core::ContextPtr& ctxIn,
                                                                               std::string_view url,
                                                                               const WsDialOptions& options) {
    core::ContextPtr ctx = ctxIn ? ctxIn : core::background();
    auto parsed = parseURL(url);
    if (!parsed) return std::unexpected(WsDialError{parsed.error()});
    for (const auto& [name, value] : options.headers) {
        if (!headerValueSafe(name) || !headerValueSafe(value))
            return std::unexpected(
                WsDialError{core::Error("websocket: header " + core::quote(name) + " holds a line break",
                                        core::errc::invalid_argument)});
    }
    // A context that has already ended returns here, before a thread is started.
    if (auto err = ctx->err()) return std::unexpected(WsDialError{*err});

    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<WebSocketConn> conn(new WebSocketConn());
    State* s = conn->m_state.get();
    // The size of a message is bounded by the read buffer, not by the stream's own message limit:
    // at that limit the stream fails the connection with a closing handshake that waits for the
    // peer to stop sending, so a peer still pushing a huge frame would hold the read until its
    // deadline and the read would end as a time-out. A full buffer ends the read at once.
    s->maxMessage = options.maxMessageBytes;
    if (s->maxMessage > 0) s->readBuf = beast::flat_buffer(s->maxMessage);
    if (parsed->tls) {
        // This covers the certificate chain only; the host name is checked by the callback
        // installed before the TLS handshake.
        s->sslCtx.set_verify_mode(ssl::verify_peer);
        error_code ec;
        s->sslCtx.set_default_verify_paths(ec);
        if (!options.caFile.empty()) {
            s->sslCtx.load_verify_file(options.caFile, ec);
            if (ec)
                return std::unexpected(WsDialError{core::Error("websocket: tls: load trust file: " + ecText(ec))});
        }
        s->ws = std::make_unique<TlsWs>(s->ioc, s->sslCtx);
    } else {
        s->ws = std::make_unique<PlainWs>(s->ioc);
    }

    struct DialOutcome {
        error_code ec;
        std::string stage;
        int status = 0;
        std::string body;
        bool timedOut = false;
    };
    // Shared ownership, because the handlers copy their captures and a std::promise cannot be
    // copied.
    auto promise = std::make_shared<std::promise<DialOutcome>>();
    auto outcome = std::make_shared<DialOutcome>();
    auto response = std::make_shared<websocket::response_type>();
    response->result(0u);  // stays 0 unless an answer is parsed
    auto timedOut = std::make_shared<bool>(false);
    ParsedURL target = *parsed;
    auto headers = options.headers;
    const TcpLiveness liveness = options.liveness;

    // The single end of the chain. It must run once per dial, as a second set_value would throw.
    auto finish = [s, promise, outcome, response](error_code ec, std::string stage) {
        s->dialTimer.cancel();
        outcome->ec = ec;
        outcome->stage = std::move(stage);
        // Only a failure with a parsed answer carries a status: a server replying 401 gives 401
        // and its body, while a failed connect leaves the result at 0.
        if (ec && response->result_int() > 0) {
            outcome->status = static_cast<int>(response->result_int());
            outcome->body = response->body();
        }
        promise->set_value(*outcome);
    };

    asio::post(s->ioc, [s, target, headers, finish, response, timedOut, liveness, timeout = options.handshakeTimeout] {
        s->dialTimer.expires_after(timeout);
        s->dialTimer.async_wait([s, timedOut](const error_code& ec) {
            // An error here means the wait was cancelled, normally by finish.
            if (ec) return;
            *timedOut = true;
            // The chain may be waiting on the resolver or on the socket, so both are ended; the
            // step that was pending then fails and reports through finish.
            s->resolver.cancel();
            s->closeSocket();
        });
        s->resolver.async_resolve(target.host, target.port, [s, target, headers, finish, response, liveness](
                                                                 const error_code& ec, tcp::resolver::results_type results) {
            if (ec) return finish(ec, "resolve");
            s->withStream([&](auto& ws) {
                beast::get_lowest_layer(ws).async_connect(results, [s, &ws, target, headers, finish, response, liveness](
                                                                       const error_code& ec, const tcp::endpoint&) {
                    if (ec) return finish(ec, "connect");
                    // Applied right after the connect, so the settings also hold during the TLS
                    // handshake and the upgrade.
                    applyLiveness(beast::get_lowest_layer(ws).socket().native_handle(), liveness);
                    // Switches off the time-outs of the TCP stream, leaving timing to the dial
                    // timer and to the deadlines of reads and writes.
                    beast::get_lowest_layer(ws).expires_never();
                    auto upgrade = [s, &ws, target, headers, finish, response] {
                        // No handshake or idle time-out and no automatic pings from the websocket
                        // layer either, so that it does not compete with those deadlines.
                        ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                                      websocket::stream_base::none(), false});
                        // set() replaces a field of the same name, so a caller's User-Agent
                        // overrides the default, and of two equal names in headers the later one
                        // wins.
                        ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
                            req.set(http::field::user_agent, "orvanta");
                            for (const auto& [name, value] : headers) req.set(name, value);
                        }));
                        ws.read_message_max(0);
                        // Beast invokes this from within a read operation, and hence on the I/O
                        // thread.
                        ws.control_callback([s](websocket::frame_type kind, beast::string_view) {
                            if (kind == websocket::frame_type::pong) s->notePong();
                        });
                        // The answer is parsed into *response, which has to stay alive until the
                        // handler runs; the copy of finish held by the handler sees to that.
                        ws.async_handshake(*response, target.hostHeader, target.target,
                                           [finish](const error_code& ec) { finish(ec, "handshake"); });
                    };
                    using Stream = std::decay_t<decltype(ws)>;
                    if constexpr (std::is_same_v<Stream, TlsWs>) {
                        auto& tls = ws.next_layer();
                        // The server name and the verification callback must both be in place
                        // before the handshake starts: the name goes out in the first message so
                        // the server can choose its certificate, and the callback judges the
                        // certificate that comes back.
                        if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()))
                            return finish(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
                                          "tls");
                        tls.set_verify_callback(ssl::host_name_verification(target.host));
                        tls.async_handshake(ssl::stream_base::client, [finish, upgrade](const error_code& ec) {
                            if (ec) return finish(ec, "tls");
                            upgrade();
                        });
                    } else {
                        upgrade();
                    }
                });
            });
        });
    });

    // The context's end aborts the dial where it stands.
    std::uint64_t hook = ctx->onCancel([s] { asio::post(s->ioc, [s] {
                                              s->resolver.cancel();
                                              s->closeSocket();
                                          }); });
    DialOutcome result = promise->get_future().get();
    // The hook holds a raw pointer to the State and must not stay registered beyond this
    // connection.
    ctx->removeHook(hook);
    if (!result.ec) return conn;

    WsDialError err;
    err.status = result.status;
    if (result.body.size() > options.maxErrorBodyBytes) result.body.resize(options.maxErrorBodyBytes);
    err.body = std::move(result.body);
    // The order matters: cancellation and time-out both work by closing the socket, so the error
    // code alone would show just an aborted operation. An HTTP status comes next, and only then
    // the step's name, as in "websocket dial: connect: " followed by the system's text.
    if (auto cerr = ctx->err()) {
        err.error = *cerr;
    } else if (*timedOut) {
        err.error = core::Error("websocket dial: i/o timeout", core::errc::io);
    } else if (err.status > 0) {
        err.error = core::Error(fmt::format("websocket: bad handshake (HTTP {})", err.status), core::errc::io);
    } else {
        err.error = core::Error(fmt::format("websocket dial: {}: {}", result.stage, ecText(result.ec)), core::errc::io);
    }
    return std::unexpected(std::move(err));
}

// Posts one async_read for a whole message and blocks until its handler sets the promise. Without
// a read deadline the wait ends only with a message, a failure or an abort.
core::Result<WsMessage> WebSocketConn::read() {
    State* s = m_state.get();
    std::lock_guard readLock(s->readMu);
    if (s->aborted) return core::fail("websocket: use of closed connection", core::errc::io);
    auto promise = std::make_shared<std::promise<core::Result<WsMessage>>>();
    asio::post(s->ioc, [s, promise] {
        // Has to be set before armReadTimer, which otherwise returns without starting the timer.
        s->reading = true;
        s->readTimedOut = false;
        s->readBuf.clear();
        s->armReadTimer();
        s->withStream([&](auto& ws) {
            ws.async_read(s->readBuf, [s, promise, &ws](const error_code& ec, std::size_t) {
                // Cleared first, so that a timer handler already in the queue finds no read
                // pending and leaves the socket alone.
                s->reading = false;
                s->readTimer.cancel();
                if (ec) {
                    // The cases go from the most specific cause to the least. A time-out, an abort
                    // and a broken write can all surface as the same aborted operation, so the
                    // flags are consulted before the bare error code is reported.
                    if (ec == websocket::error::closed) {
                        int code = static_cast<int>(ws.reason().code);
                        s->closeCode = code;
                        std::string reason(ws.reason().reason.c_str());
                        promise->set_value(core::fail(fmt::format("websocket: close {} {}", code, core::quote(reason)),
                                                      core::errc::closed));
                    } else if (ec == websocket::error::buffer_overflow) {
                        // The rest of the message is never read: the connection is of no use.
                        s->aborted = true;
                        s->closeSocket();
                        promise->set_value(core::fail(
                            "websocket read: message too large (over " + sizeText(s->maxMessage) + ")", core::errc::io));
                    } else if (s->readTimedOut) {
                        // The timer has already closed the socket; what remains is to make later
                        // calls fail as on a closed connection.
                        s->aborted = true;
                        promise->set_value(core::fail("websocket read: i/o timeout", core::errc::io));
                    } else if (s->aborted) {
                        promise->set_value(core::fail("websocket: use of closed connection", core::errc::io));
                    } else if (std::string broken = s->broken(); !broken.empty() && ec == asio::error::operation_aborted) {
                        // This read was ended by a failure noted elsewhere, for example a reset
                        // seen by a write, so the caller gets that text in place of a meaningless
                        // "operation aborted".
                        promise->set_value(core::fail(broken, core::errc::io));
                    } else {
                        // Noted so that a write cancelled by the same failure can report this
                        // cause.
                        s->noteBroken("websocket read: " + ecText(ec));
                        promise->set_value(core::fail("websocket read: " + ecText(ec), core::errc::io));
                    }
                    return;
                }
                WsMessage msg;
                msg.type = ws.got_text() ? WsMessageType::Text : WsMessageType::Binary;
                msg.data = beast::buffers_to_string(s->readBuf.data());
                s->readBuf.clear();
                promise->set_value(std::move(msg));
            });
        });
    });
    return promise->get_future().get();
}

void WebSocketConn::setReadDeadline(std::optional<core::SteadyTime> deadline) {
    State* s = m_state.get();
    // Posted because the deadline and the timer are used on the I/O thread without a lock.
    asio::post(s->ioc, [s, deadline] {
        s->fixedDeadline = deadline;
        s->armReadTimer();
    });
}

// A call to the previous handler may still be in progress when this returns, since notePong runs
// its copy outside the lock.
void WebSocketConn::setPongHandler(std::function<void()> fn) {
    State* s = m_state.get();
    std::lock_guard lock(s->pongMu);
    s->onPong = std::move(fn);
}

// The data is copied, so the caller's view need not outlive the call.
core::Status WebSocketConn::writeText(std::string_view data, std::chrono::milliseconds timeout) {
    return writeOp(kOpText, std::string(data), 0, timeout);
}
core::Status WebSocketConn::writeBinary(std::string_view data, std::chrono::milliseconds timeout) {
    return writeOp(kOpBinary, std::string(data), 0, timeout);
}
core::Status WebSocketConn::ping(std::chrono::milliseconds timeout) { return writeOp(kOpPing, {}, 0, timeout); }
core::Status WebSocketConn::close(std::uint16_t code, std::string_view reason, std::chrono::milliseconds timeout) {
    return writeOp(kOpClose, std::string(reason), code, timeout);
}

// Common path of all writes. One deadline covers waiting and sending: with a timeout of 1000 ms,
// 700 ms spent waiting for the turn leave 300 ms for the operation.
core::Status WebSocketConn::writeOp(int op, std::string data, std::uint16_t code, std::chrono::milliseconds timeout) {
    State* s = m_state.get();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!s->takeWriteTurn(deadline)) return core::fail("websocket write: i/o timeout", core::errc::io);
    // Gives the turn back on every return below, including the error paths.
    struct TurnGuard {
        State* s;
        ~TurnGuard() { s->giveBackWriteTurn(); }
    } turn{s};
    if (s->aborted) return core::fail("websocket: use of closed connection", core::errc::io);

    auto promise = std::make_shared<std::promise<error_code>>();
    // The asynchronous operation reads from this string after the posted function has returned;
    // the copy held by done keeps it alive until completion.
    auto payload = std::make_shared<std::string>(std::move(data));
    asio::post(s->ioc, [s, promise, payload, op, code] {
        s->withStream([&](auto& ws) {
            // The defaulted second parameter lets one handler serve async_write, which passes a
            // byte count, and the ping and close wrappers, which do not.
            auto done = [s, promise, payload](const error_code& ec, std::size_t = 0) {
                // Noted here, on the I/O thread, before a read that the broken stream aborts tells.
                if (ec && !s->aborted && ec != asio::error::operation_aborted)
                    s->noteBroken("websocket write: " + ecText(ec));
                promise->set_value(ec);
            };
            switch (op) {
                case kOpText:
                case kOpBinary:
                    // The message type is a setting of the stream, so it is chosen anew before
                    // each message.
                    ws.text(op == kOpText);
                    ws.async_write(asio::buffer(*payload), done);
                    break;
                case kOpPing:
                    ws.async_ping({}, [done](const error_code& ec) { done(ec); });
                    break;
                default:
                    ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), *payload), [done](const error_code& ec) { done(ec); });
                    break;
            }
        });
    });
    auto future = promise->get_future();
    if (future.wait_until(deadline) == std::future_status::timeout) {
        // A write left half done would corrupt the stream: the connection is given up.
        abort();
        // Closing the socket makes the operation complete. Waiting for that here keeps the turn
        // taken until the handler has run, so no other write starts while this one is still
        // pending.
        future.wait();
        return core::fail("websocket write: i/o timeout", core::errc::io);
    }
    error_code ec = future.get();
    if (ec) {
        // Checked first, because an abort from another thread ends the write with an error code
        // that says nothing of the cause.
        if (s->aborted) return core::fail("websocket: use of closed connection", core::errc::io);
        if (std::string broken = s->broken(); !broken.empty() && ec == asio::error::operation_aborted)
            return core::fail(broken, core::errc::io);
        return core::fail("websocket write: " + ecText(ec), core::errc::io);
    }
    return {};
}

void WebSocketConn::abort() {
    State* s = m_state.get();
    // Only the call that changes the flag posts the close. If the flag was already set, whoever
    // set it has closed the socket or is about to.
    if (s->aborted.exchange(true)) return;
    asio::post(s->ioc, [s] { s->closeSocket(); });
}

bool WebSocketConn::aborted() const { return m_state->aborted; }

std::optional<int> WebSocketConn::closeCode() const {
    int c = m_state->closeCode;
    if (c < 0) return std::nullopt;
    return c;
}

}  // namespace orvanta::net
