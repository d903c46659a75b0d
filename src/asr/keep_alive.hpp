#pragma once
// Keeps a recognition connection's liveness visible: the connection's read idle limit (renewed by
// every frame, pongs included) ends a connection that went silent, and, where the service expects
// them, a ping every interval, the first one an interval after the start.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.hpp"

namespace orvanta::net {
class WebSocketConn;
}

namespace orvanta::asr {

class ConnectionKeepAlive {
public:
    // Sets the read idle limit and starts pinging (never when pingInterval is not positive); a ping
    // that cannot be written aborts the connection (logged under the tag unless ctx has ended).
    ConnectionKeepAlive(std::shared_ptr<net::WebSocketConn> conn, const core::ContextPtr& ctx,
                        std::chrono::milliseconds pingInterval, std::chrono::milliseconds pingTimeout,
                        std::chrono::milliseconds readIdle, std::string logTag);
    // Stops pinging and joins.
    ~ConnectionKeepAlive();
    ConnectionKeepAlive(const ConnectionKeepAlive&) = delete;
    ConnectionKeepAlive& operator=(const ConnectionKeepAlive&) = delete;

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace orvanta::asr
