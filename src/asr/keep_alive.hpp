#pragma once
// Tells a failed recognition connection from a quiet one. A talk has pauses, music and applause:
// while nothing is said a working service has nothing to say, for as long as that lasts. So
// silence from the service never ends a connection, whatever the microphone hears; what does is a
// sign of failure: a ping that cannot be written, or whose pong does not come in time (where the
// service takes pings), and heartbeats that stop (where the service has shown them on this
// connection). A peer that no longer acknowledges what is written is noticed below, by the
// connection's own transport (its TCP liveness, net::TcpLiveness), and a write of audio that
// cannot complete ends the connection in the websocket client itself.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::net {
class WebSocketConn;
}

namespace orvanta::asr {

struct KeepAlivePolicy {
    // A ping every interval, the first one an interval after the start; none when not positive.
    std::chrono::milliseconds pingInterval{0};
    // A ping must be written within this, and its pong must come within it.
    std::chrono::milliseconds pingTimeout{5000};
    // Where the service sends heartbeats (noteHeartbeat): once two have come, their pace is known,
    // and a connection that then reads nothing for this many times the longest gap between two of
    // them, and at least heartbeatLossFloor, has lost them. Until then nothing is assumed of it.
    int heartbeatLossFactor = 3;
    std::chrono::milliseconds heartbeatLossFloor{10000};
};

// A chunk at this level (root mean square of its 16-bit samples over full scale) or above is
// speech: a quiet room sits well below it, a voice well above.
inline constexpr double kSpeechLevel = 0.008;
// The level of a chunk of 16-bit little-endian samples; 0 for one of fewer than two bytes.
double audioLevel(std::string_view pcm);

class ConnectionKeepAlive {
public:
    // Starts pinging (when the policy asks for pings) and watches the connection until destroyed.
    // A failure aborts the connection, which makes its pending read fail; it is logged under the
    // tag unless ctx has ended, and kept as failure().
    ConnectionKeepAlive(std::shared_ptr<net::WebSocketConn> conn, const core::ContextPtr& ctx,
                        const KeepAlivePolicy& policy, core::Clock& clock, std::string logTag);
    // Stops pinging and watching, and joins.
    ~ConnectionKeepAlive();
    ConnectionKeepAlive(const ConnectionKeepAlive&) = delete;
    ConnectionKeepAlive& operator=(const ConnectionKeepAlive&) = delete;

    // The session's read loop read a frame.
    void noteRead();
    // The frame read was one of the service's heartbeats.
    void noteHeartbeat();
    // Why the keep-alive ended the connection, once it has: the cause of the read that then failed
    // (errc::closed), in the technical words of the log.
    std::optional<core::Error> failure() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace orvanta::asr
