#pragma once
// A clock for tests: time moves only through advance(), which fires due timers in time order on
// the calling thread (no lock held while a timer runs).
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.hpp"

namespace orvanta::testing {

class ManualClock final : public core::Clock {
public:
    ManualClock() : m_state(std::make_shared<State>()) {}

    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(m_state->mu);
        return m_state->now;
    }
    std::chrono::system_clock::time_point wallNow() const override {
        std::lock_guard lock(m_state->mu);
        return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)) +
               (m_state->now - std::chrono::steady_clock::time_point{});
    }

    std::unique_ptr<core::Timer> afterFunc(core::Duration d, std::function<void()> fn) override {
        auto t = std::make_unique<ManualTimer>(m_state);
        t->arm(d, std::move(fn));
        return t;
    }

    // Moves time forward by d, firing every timer that falls due on the way.
    void advance(core::Duration d) {
        std::chrono::steady_clock::time_point target;
        {
            std::lock_guard lock(m_state->mu);
            target = m_state->now + d;
        }
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_state->mu);
                auto it = m_state->timers.begin();
                if (it == m_state->timers.end() || it->first.first > target) {
                    m_state->now = target;
                    return;
                }
                m_state->now = it->first.first;
                fn = std::move(it->second.fn);
                m_state->timers.erase(it);
            }
            fn();
        }
    }

    std::size_t pendingTimers() const {
        std::lock_guard lock(m_state->mu);
        return m_state->timers.size();
    }

    // Whether a pending timer falls due exactly d from now.
    bool hasTimerDueIn(core::Duration d) const {
        std::lock_guard lock(m_state->mu);
        const auto due = m_state->now + d;
        return std::any_of(m_state->timers.begin(), m_state->timers.end(),
                           [&](const auto& t) { return t.first.first == due; });
    }

    // How long until the earliest pending timer falls due, or nullopt when none is pending.
    std::optional<core::Duration> untilNextTimer() const {
        std::lock_guard lock(m_state->mu);
        if (m_state->timers.empty()) return std::nullopt;
        return m_state->timers.begin()->first.first - m_state->now;
    }

    // The pending timers that were armed for at most `armedFor` (pauses and back-offs, as opposed
    // to the deadlines of longer waits): how many, and how long until the first of them is due.
    struct ShortWaits {
        std::size_t count = 0;
        core::Duration next{};
    };
    ShortWaits shortWaits(core::Duration armedFor) const {
        std::lock_guard lock(m_state->mu);
        ShortWaits out;
        for (const auto& [key, timer] : m_state->timers) {
            if (timer.armed > armedFor) continue;
            if (out.count++ == 0) out.next = key.first - m_state->now;
        }
        return out;
    }

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
    struct Pending {
        std::function<void()> fn;
        core::Duration armed{};  // how long it was armed for
    };
    struct State {
        mutable std::mutex mu;
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        std::map<Key, Pending> timers;
        std::uint64_t nextId = 1;
    };

    class ManualTimer final : public core::Timer {
    public:
        explicit ManualTimer(std::shared_ptr<State> s) : m_state(std::move(s)) {}
        void arm(core::Duration d, std::function<void()> fn) {
            std::lock_guard lock(m_state->mu);
            m_fn = std::make_shared<std::function<void()>>(std::move(fn));
            insertLocked(d);
        }
        bool stop() override {
            std::lock_guard lock(m_state->mu);
            return m_state->timers.erase(m_key) > 0;
        }
        bool reset(core::Duration d) override {
            std::lock_guard lock(m_state->mu);
            bool pending = m_state->timers.erase(m_key) > 0;
            insertLocked(d);
            return pending;
        }

    private:
        void insertLocked(core::Duration d) {
            m_key = {m_state->now + d, m_state->nextId++};
            auto fn = m_fn;
            m_state->timers.emplace(m_key, Pending{[fn] { (*fn)(); }, d});
        }
        std::shared_ptr<State> m_state;
        std::shared_ptr<std::function<void()>> m_fn;
        Key m_key{};
    };

    std::shared_ptr<State> m_state;
};

}  // namespace orvanta::testing
