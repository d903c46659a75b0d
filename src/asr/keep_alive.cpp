#include "asr/keep_alive.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "net/websocket_client.hpp"

namespace orvanta::asr {

struct ConnectionKeepAlive::State {
    std::shared_ptr<net::WebSocketConn> conn;
    core::ContextPtr ctx;
    KeepAlivePolicy policy;
    core::Clock& clock;
    std::string tag;

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool pingRequested = false;
    bool pongPending = false;
    std::atomic<bool> failed{false};
    std::unique_ptr<core::Timer> pingTimer, pongTimer;
    std::optional<core::SteadyTime> lastRead, lastAudio, runStart;
    std::thread pinger;

    State(std::shared_ptr<net::WebSocketConn> c, core::ContextPtr x, KeepAlivePolicy p, core::Clock& k, std::string t)
        : conn(std::move(c)), ctx(std::move(x)), policy(p), clock(k), tag(std::move(t)) {}

    // Aborts the connection for a reason that is logged unless the session ended anyway.
    void fail(const std::string& line) {
        if (failed.exchange(true)) return;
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
        pongTimer = clock.afterFunc(policy.pingTimeout, [weak] {
            if (auto s = weak.lock()) s->pongDue();
        });
        schedulePingLocked(self);
        pingRequested = true;
        cv.notify_all();
    }

    void pongDue() {
        {
            std::lock_guard lock(mu);
            if (done || !pongPending) return;
        }
        fail("pong_timeout");
    }

    void pong() {
        std::lock_guard lock(mu);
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
            lock.unlock();
            auto st = conn->ping(policy.pingTimeout);
            lock.lock();
            if (!st) {
                lock.unlock();
                fail("ping_failed err=" + st.error().text());
                return;
            }
        }
    }
};

ConnectionKeepAlive::ConnectionKeepAlive(std::shared_ptr<net::WebSocketConn> conn, const core::ContextPtr& ctx,
                                         const KeepAlivePolicy& policy, core::Clock& clock, std::string logTag)
    : m_state(std::make_shared<State>(std::move(conn), ctx, policy, clock, std::move(logTag))) {
    if (policy.pingInterval.count() <= 0) return;
    std::weak_ptr<State> weak = m_state;
    m_state->conn->setPongHandler([weak] {
        if (auto s = weak.lock()) s->pong();
    });
    std::lock_guard lock(m_state->mu);
    m_state->schedulePingLocked(m_state);
    m_state->pinger = std::thread([s = m_state.get()] { s->runPinger(); });
}

ConnectionKeepAlive::~ConnectionKeepAlive() {
    State& s = *m_state;
    s.conn->setPongHandler({});
    {
        std::lock_guard lock(s.mu);
        s.done = true;
        if (s.pingTimer) s.pingTimer->stop();
        if (s.pongTimer) s.pongTimer->stop();
    }
    s.cv.notify_all();
    if (s.pinger.joinable()) s.pinger.join();
}

void ConnectionKeepAlive::noteRead() {
    State& s = *m_state;
    std::lock_guard lock(s.mu);
    s.lastRead = s.clock.now();
}

double audioLevel(std::string_view pcm) {
    const std::size_t samples = pcm.size() / 2;
    if (samples == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        auto lo = static_cast<unsigned char>(pcm[2 * i]);
        auto hi = static_cast<unsigned char>(pcm[2 * i + 1]);
        double x = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))) / 32768.0;
        sum += x * x;
    }
    return std::sqrt(sum / static_cast<double>(samples));
}

void ConnectionKeepAlive::noteAudioSent(std::string_view pcm) {
    State& s = *m_state;
    if (audioLevel(pcm) < kSpeechLevel) return;
    std::chrono::milliseconds silent{0};
    {
        std::lock_guard lock(s.mu);
        if (s.done) return;
        const core::SteadyTime now = s.clock.now();
        if (!s.lastAudio || now - *s.lastAudio > kAudioRunGap) s.runStart = now;
        s.lastAudio = now;
        core::SteadyTime since = *s.runStart;
        if (s.lastRead && *s.lastRead > since) since = *s.lastRead;
        if (now - since < s.policy.streamingSilence) return;
        silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
    }
    s.fail("read_silence_while_streaming ms=" + std::to_string(silent.count()));
}

}  // namespace orvanta::asr
