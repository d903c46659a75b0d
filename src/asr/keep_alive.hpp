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
#include <string_view>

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
    // While speech goes out, a connection that has read nothing for this long has failed. Silence
    // counts from the later of the last frame read and the start of the current run of speech.
    // Quiet audio does not count: the console passes the quiet of a pause on to the service, which
    // rightly has nothing to say about it.
    std::chrono::milliseconds streamingSilence{30000};
};

// A chunk at this level (root mean square of its 16-bit samples over full scale) or above is
// speech: a quiet room sits well below it, a voice well above.
inline constexpr double kSpeechLevel = 0.008;
// The level of a chunk of 16-bit little-endian samples; 0 for one of fewer than two bytes.
double audioLevel(std::string_view pcm);

// Speech written less than this after the previous speech continues its run; a longer stretch
// of quiet (a pause) starts a new one.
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
    void noteAudioSent(std::string_view pcm);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace orvanta::asr
