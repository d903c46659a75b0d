#pragma once
// Websocket client connections (ws:// and wss://) for the recognition engines.
//
// Each connection runs its socket on one I/O thread of its own. One thread at a time reads;
// writes (messages, pings, close frames) are serialised and each carries a deadline: waiting for
// an earlier write counts against it, and a write that misses it aborts the connection. A read
// waits until the read deadline, if one is set. Pongs are read while a read is pending and told
// to the pong handler. abort() may be called from any thread and makes every pending operation
// fail.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::net {

enum class WsMessageType { Text, Binary };

struct WsMessage {
    WsMessageType type = WsMessageType::Text;
    std::string data;
};

// What the system itself tells of a TCP connection's peer, without a byte more on the websocket:
// data written that the peer has not acknowledged for userTimeout ends the connection
// (TCP_USER_TIMEOUT, which also bounds a peer that takes nothing more in), and while nothing is
// written or read, keep-alive probes go out after keepAliveIdle, keepAliveInterval apart, and
// keepAliveProbes unanswered ones end it. Zero leaves the system's own setting.
struct TcpLiveness {
    std::chrono::milliseconds userTimeout{0};
    std::chrono::seconds keepAliveIdle{0};
    std::chrono::seconds keepAliveInterval{0};
    int keepAliveProbes = 0;
};

struct WsDialOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    // Bounds resolving, connecting, the TLS handshake and the upgrade together.
    std::chrono::milliseconds handshakeTimeout{15000};
    // At most this much of a refused handshake's body is kept.
    std::size_t maxErrorBodyBytes = 2048;
    // A longer message fails the read with "websocket read: message too large (over 16 MiB)" and
    // aborts the connection; 0: no limit.
    std::size_t maxMessageBytes = 16u << 20;
    // An extra trust anchor file (PEM) on top of the system's; empty: the system's only.
    std::string caFile;
    TcpLiveness liveness;
};

struct WsDialError {
    core::Error error;
    // HTTP status of the answer that refused the upgrade; 0 when no answer came.
    int status = 0;
    std::string body;
};

class WebSocketConn {
public:
    // Opens the connection; cancelling ctx aborts the dial. Certificate and host name are checked
    // for wss:// (with SNI). Header values holding CR, LF or NUL are refused.
    static std::expected<std::shared_ptr<WebSocketConn>, WsDialError> dial(const core::ContextPtr& ctx,
                                                                            std::string_view url,
                                                                            const WsDialOptions& options = {});
    ~WebSocketConn();
    WebSocketConn(const WebSocketConn&) = delete;
    WebSocketConn& operator=(const WebSocketConn&) = delete;

    // The next data message. A close frame from the peer fails with kind errc::closed and sets
    // closeCode(); a missed read deadline fails with "i/o timeout", a message above the dial's
    // maxMessageBytes with "message too large"; both abort the connection.
    core::Result<WsMessage> read();

    // A fixed read deadline (nullopt removes it); takes effect on a pending read at once.
    void setReadDeadline(std::optional<core::SteadyTime> deadline);
    // Called on the connection's I/O thread for every pong read (while a read is pending); keep it
    // short. An empty function removes it.
    void setPongHandler(std::function<void()> fn);

    core::Status writeText(std::string_view data, std::chrono::milliseconds timeout);
    core::Status writeBinary(std::string_view data, std::chrono::milliseconds timeout);
    core::Status ping(std::chrono::milliseconds timeout);
    // Sends a close frame with the code and waits (within the timeout) for the closing handshake.
    core::Status close(std::uint16_t code, std::string_view reason, std::chrono::milliseconds timeout);

    // Closes the socket at once; idempotent, any thread.
    void abort();
    bool aborted() const;

    // The code of the peer's close frame, once one has been read.
    std::optional<int> closeCode() const;

    struct State;

private:
    WebSocketConn();
    core::Status writeOp(int op, std::string data, std::uint16_t code, std::chrono::milliseconds timeout);
    std::unique_ptr<State> m_state;
};

}  // namespace orvanta::net
