#pragma once
// Tells a failed recognition connection from a quiet one. A talk has pauses: while the speaker is
// silent the speech gate sends no audio and a working service has nothing to say, however long the
// pause. So silence alone never ends a connection; what does is a sign of failure: a ping that
// cannot be written, a ping whose pong does not come in time (where the service takes pings), or,
// while audio goes out, a read silence far longer than a working service leaves. A write of audio
// that cannot complete ends the connection in the websocket client itself.
#include <chrono>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/context.hpp"

namespace orvanta::net {
class WebSocketConn;
}

namespace orvanta::asr {

struct KeepAlivePolicy {
    // A ping every interval, the first one an interval after the start; none when not positive.
    std::chrono::milliseconds pingInterval{0};
    // A ping must be written within this, and its pong must come within it.
    std::chrono::milliseconds pingTimeout{5000};
    // While audio goes out, a connection that has read nothing for this long has failed. Silence
    // counts from the later of the last frame read and the start of the current run of audio.
    std::chrono::milliseconds streamingSilence{30000};
};

// Audio written less than this after the previous audio continues its run; a longer gap (the
// speech gate closed in a pause) starts a new one.
inline constexpr std::chrono::milliseconds kAudioRunGap{2000};

class ConnectionKeepAlive {
public:
    // Starts pinging (when the policy asks for pings) and watches the connection until destroyed.
    // A failure aborts the connection, which makes its pending read fail; it is logged under the
    // tag unless ctx has ended.
    ConnectionKeepAlive(std::shared_ptr<net::WebSocketConn> conn, const core::ContextPtr& ctx,
                        const KeepAlivePolicy& policy, core::Clock& clock, std::string logTag);
    // Stops pinging and watching, and joins.
    ~ConnectionKeepAlive();
    ConnectionKeepAlive(const ConnectionKeepAlive&) = delete;
    ConnectionKeepAlive& operator=(const ConnectionKeepAlive&) = delete;

    // The session's read loop read a frame.
    void noteRead();
    // A chunk of audio went out on the connection.
    void noteAudioSent();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace orvanta::asr
