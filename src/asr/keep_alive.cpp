#include "asr/keep_alive.hpp"

#include "core/log.hpp"
#include "net/websocket_client.hpp"

namespace orvanta::asr {

ConnectionKeepAlive::ConnectionKeepAlive(std::shared_ptr<net::WebSocketConn> conn, const core::ContextPtr& ctx,
                                         std::chrono::milliseconds pingInterval,
                                         std::chrono::milliseconds pingTimeout, std::chrono::milliseconds readIdle,
                                         std::string logTag) {
    conn->setReadIdleTimeout(readIdle);
    if (pingInterval.count() <= 0) return;
    m_thread = std::thread([this, conn = std::move(conn), ctx, pingInterval, pingTimeout, tag = std::move(logTag)] {
        std::unique_lock lock(m_mu);
        for (;;) {
            if (m_cv.wait_for(lock, pingInterval, [&] { return m_done; })) return;
            lock.unlock();
            auto st = conn->ping(pingTimeout);
            lock.lock();
            if (!st) {
                if (!ctx->done()) core::logf("[{}] ping_failed err={} closing_conn", tag, st.error().text());
                conn->abort();
                return;
            }
        }
    });
}

ConnectionKeepAlive::~ConnectionKeepAlive() {
    {
        std::lock_guard lock(m_mu);
        m_done = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace orvanta::asr
