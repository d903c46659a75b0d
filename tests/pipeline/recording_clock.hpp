#pragma once
// A manual clock that also records every timer armed on it, so a test can wait until the code
// under test is parked on a timer before moving time.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/manual_clock.hpp"

namespace orvanta::pipeline::testing {

class RecordingClock final : public core::Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return m_inner.now(); }
    std::chrono::system_clock::time_point wallNow() const override { return m_inner.wallNow(); }
    std::unique_ptr<core::Timer> afterFunc(core::Duration d, std::function<void()> fn) override {
        auto t = m_inner.afterFunc(d, std::move(fn));
        {
            std::lock_guard lock(m_mu);
            m_armed.push_back(d);
        }
        m_cv.notify_all();
        return t;
    }

    void advance(core::Duration d) { m_inner.advance(d); }
    std::size_t pendingTimers() const { return m_inner.pendingTimers(); }

    // Waits (real time, generous) until at least n timers were armed; false on time-out.
    bool waitArmed(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, limit, [&] { return m_armed.size() >= n; });
    }
    std::vector<core::Duration> armed() const {
        std::lock_guard lock(m_mu);
        return m_armed;
    }

private:
    orvanta::testing::ManualClock m_inner;
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<core::Duration> m_armed;
};

}  // namespace orvanta::pipeline::testing
