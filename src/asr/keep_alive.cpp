/*
 * Watches one connection with clock timers and a pinger thread, and aborts it when a ping fails, a
 * pong is late or heartbeats stop. The ping timer only raises a request, which the pinger thread
 * writes; the session reports its reads and heartbeats, from which the silence limit is worked
 * out. These paths share one State under its mutex and end in State::fail, where the first failure
 * wins. audioLevel stands apart and measures the loudness of a chunk.
 */
#include "asr/keep_alive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/duration_text.hpp"
#include "core/log.hpp"
#include "net/websocket_client.hpp"

namespace orvanta::asr {

namespace {

std::chrono::milliseconds millis(core::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); }

}  // namespace

// Shared so that timer callbacks can hold it weakly: one that fires after the owner is gone finds
// nothing and returns. The clock is held by reference and must outlive this state.
struct ConnectionKeepAlive::State {
    std::shared_ptr<net::WebSocketConn> conn;
    core::ContextPtr ctx;
    KeepAlivePolicy policy;
    core::Clock& clock;
    std::string tag;

    mutable std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool pingRequested = false;
    bool pongPending = false;
    std::atomic<bool> failed{false};
    std::optional<core::Error> failure;  // under mu
    std::unique_ptr<core::Timer> pingTimer, pongTimer, heartbeatTimer;
    std::optional<core::SteadyTime> lastRead, lastHeartbeat;
    core::Duration longestHeartbeatGap{};
    std::thread pinger;

    State(std::shared_ptr<net::WebSocketConn> c, core::ContextPtr x, KeepAlivePolicy p, core::Clock& k, std::string t)
        : conn(std::move(c)), ctx(std::move(x)), policy(p), clock(k), tag(std::move(t)) {}

    // Aborts the connection for a reason that is logged unless the session ended anyway, and kept
    // for the session to tell.
    void fail(const std::string& line, core::Error why) {
        // Timers and the pinger can fail at the same moment; only the first gets past this line.
        // Callers must not hold mu, which is taken below and is not recursive.
        if (failed.exchange(true)) return;
        {
            // The reason is stored before the abort, so a session whose read then fails can
            // already find it in failure().
            std::lock_guard lock(mu);
            failure = std::move(why);
        }
        if (!ctx->done()) core::logf("[{}] {} closing_conn", tag, line);
        conn->abort();
    }

    // Under mu: the next ping falls due an interval from now.
    void schedulePingLocked(const std::shared_ptr<State>& self) {
        std::weak_ptr<State> weak = self;
        pingTimer = clock.afterFunc(policy.pingInterval, [weak] {
            if (auto s = weak.lock()) s->pingDue(s);
        });
    }

    // A ping falls due: its pong is awaited from now on, the next ping is scheduled, and the pinger
    // writes this one.
    void pingDue(const std::shared_ptr<State>& self) {
        std::lock_guard lock(mu);
        if (done) return;
        pongPending = true;
        std::weak_ptr<State> weak = self;
        // The wait starts when the ping falls due, not when it has been written, so a slow write
        // uses up part of the same pingTimeout.
        pongTimer = clock.afterFunc(policy.pingTimeout, [weak] {
            if (auto s = weak.lock()) s->pongDue();
        });
        schedulePingLocked(self);
        // A flag, not a count: pings that fall due while one is still being written merge into a
        // single next ping.
        pingRequested = true;
        cv.notify_all();
    }

    void pongDue() {
        {
            std::lock_guard lock(mu);
            // The timer may already have fired when the pong arrived, so stopping it is not enough
            // and the flag decides.
            if (done || !pongPending) return;
        }
        fail("pong_timeout",
             core::Error(fmt::format("pong timeout: no pong within {}", core::durationText(policy.pingTimeout)),
                         core::errc::closed));
    }

    void pong() {
        std::lock_guard lock(mu);
        // A pong counts as something read, so it also puts off the heartbeat check.
        lastRead = clock.now();
        pongPending = false;
        if (pongTimer) pongTimer->stop();
    }

    void runPinger() {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return done || pingRequested; });
            if (done) return;
            pingRequested = false;
            // Written without the lock, so a slow ping does not hold up pongs, reads or the
            // timers.
            lock.unlock();
            auto st = conn->ping(policy.pingTimeout);
            lock.lock();
            if (!st) {
                lock.unlock();
                fail("ping_failed err=" + st.error().text(), core::Error::wrap("ping failed", st.error()));
                return;
            }
        }
    }

    // Under mu: how long the connection may read nothing once heartbeats have shown their pace.
    std::optional<core::Duration> heartbeatLimitLocked() const {
        // With a factor of 3 and a floor of 10 s, a longest gap of 2 s gives 10 s and one of 5 s
        // gives 15 s. A zero gap means that no pace is known yet.
        if (longestHeartbeatGap <= core::Duration::zero()) return std::nullopt;
        return std::max<core::Duration>(longestHeartbeatGap * policy.heartbeatLossFactor, policy.heartbeatLossFloor);
    }

    // Under mu: the check falls due when the connection will have read nothing for the limit.
    void scheduleHeartbeatCheckLocked(const std::shared_ptr<State>& self, core::Duration in) {
        std::weak_ptr<State> weak = self;
        heartbeatTimer = clock.afterFunc(in, [weak] {
            if (auto s = weak.lock()) s->heartbeatCheck(s);
        });
    }

    void heartbeatCheck(const std::shared_ptr<State>& self) {
        core::Duration silent{}, limit{};
        {
            std::lock_guard lock(mu);
            if (done) return;
            auto l = heartbeatLimitLocked();
            if (!l || !lastRead) return;
            limit = *l;
            silent = clock.now() - *lastRead;
            // Reads do not move the timer; the check itself waits out the remainder. With a limit
            // of 15 s and the last read 4 s ago, it runs again in 11 s, against a limit worked out
            // afresh.
            if (silent < limit) {
                scheduleHeartbeatCheckLocked(self, limit - silent);
                return;
            }
        }
        // Runs after the lock's scope has closed, because both longestGap and fail take mu.
        fail(fmt::format("heartbeat_lost ms={} limit_ms={}", millis(silent).count(), millis(limit).count()),
             core::Error(fmt::format("heartbeat lost: nothing read for {} (heartbeats up to {} apart)",
                                     core::durationText(millis(silent)), core::durationText(millis(longestGap()))),
                         core::errc::closed));
    }

    core::Duration longestGap() const {
        std::lock_guard lock(mu);
        return longestHeartbeatGap;
    }
};

ConnectionKeepAlive::ConnectionKeepAlive(std::shared_ptr<net::WebSocketConn> conn, const core::ContextPtr& ctx,
                                         const KeepAlivePolicy& policy, core::Clock& clock, std::string logTag)
    : m_state(std::make_shared<State>(std::move(conn), ctx, policy, clock, std::move(logTag))) {
    // Without pings there is no pong handler and no thread, but heartbeats are still watched
    // through noteHeartbeat.
    if (policy.pingInterval.count() <= 0) return;
    std::weak_ptr<State> weak = m_state;
    m_state->conn->setPongHandler([weak] {
        if (auto s = weak.lock()) s->pong();
    });
    std::lock_guard lock(m_state->mu);
    m_state->schedulePingLocked(m_state);
    // A plain pointer is enough here, since the destructor joins this thread before it lets go of
    // the state.
    m_state->pinger = std::thread([s = m_state.get()] { s->runPinger(); });
}

ConnectionKeepAlive::~ConnectionKeepAlive() {
    State& s = *m_state;
    s.conn->setPongHandler({});
    {
        // Setting done under mu keeps the pinger from missing the wake-up and makes a callback
        // already under way return without arming a new timer.
        std::lock_guard lock(s.mu);
        s.done = true;
        if (s.pingTimer) s.pingTimer->stop();
        if (s.pongTimer) s.pongTimer->stop();
        if (s.heartbeatTimer) s.heartbeatTimer->stop();
    }
    s.cv.notify_all();
    // Joined after mu is released, because the pinger needs it to see done. A ping being written
    // is waited for.
    if (s.pinger.joinable()) s.pinger.join();
}

void ConnectionKeepAlive::noteRead() {
    State& s = *m_state;
    std::lock_guard lock(s.mu);
    s.lastRead = s.clock.now();
}

void ConnectionKeepAlive::noteHeartbeat() {
    State& s = *m_state;
    std::lock_guard lock(s.mu);
    if (s.done) return;
    const core::SteadyTime now = s.clock.now();
    s.lastRead = now;
    // The first heartbeat only sets the starting point. The gap never shrinks, so one slow
    // interval loosens the limit for the rest of the connection.
    if (s.lastHeartbeat) s.longestHeartbeatGap = std::max(s.longestHeartbeatGap, now - *s.lastHeartbeat);
    s.lastHeartbeat = now;
    // The first check once the pace is known; each check arms the next.
    if (!s.heartbeatTimer) {
        // Armed once per connection, so later heartbeats do not start a second chain of checks.
        if (auto limit = s.heartbeatLimitLocked()) s.scheduleHeartbeatCheckLocked(m_state, *limit);
    }
}

std::optional<core::Error> ConnectionKeepAlive::failure() const {
    std::lock_guard lock(m_state->mu);
    return m_state->failure;
}

double audioLevel(std::string_view pcm) {
    // An odd last byte is ignored.
    const std::size_t samples = pcm.size() / 2;
    if (samples == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        auto lo = static_cast<unsigned char>(pcm[2 * i]);
        auto hi = static_cast<unsigned char>(pcm[2 * i + 1]);
        // The bytes 00 40 make 16384, or 0.5, and 00 80 make -32768, or -1.0. The cast to int16_t
        // restores the sign, and the result stays between 0 and 1.
        double x = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))) / 32768.0;
        sum += x * x;
    }
    return std::sqrt(sum / static_cast<double>(samples));
}

}  // namespace orvanta::asr
