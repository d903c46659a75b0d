#include "core/clock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orvanta::core {
namespace {

// All real timers share one scheduler thread; each firing runs on a detached thread so that a
// slow callback never delays another timer.
class Scheduler {
public:
    static Scheduler& instance() {
        static auto* s = new Scheduler;
        return *s;
    }

    std::uint64_t schedule(std::chrono::steady_clock::time_point at, std::function<void()> fn) {
        std::uint64_t id;
        {
            std::lock_guard lock(m_mu);
            id = m_nextId++;
            m_byTime.emplace(at, id);
            m_entries.emplace(id, Entry{at, std::move(fn)});
            if (!m_started) {
                m_started = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        m_cv.notify_one();
        return id;
    }

    // Takes the entry's function out; returns it empty when the entry already fired.
    std::function<void()> cancel(std::uint64_t id) {
        std::lock_guard lock(m_mu);
        auto it = m_entries.find(id);
        if (it == m_entries.end()) return {};
        auto range = m_byTime.equal_range(it->second.at);
        for (auto r = range.first; r != range.second; ++r) {
            if (r->second == id) {
                m_byTime.erase(r);
                break;
            }
        }
        auto fn = std::move(it->second.fn);
        m_entries.erase(it);
        return fn;
    }

private:
    struct Entry {
        std::chrono::steady_clock::time_point at;
        std::function<void()> fn;
    };

    void loop() {
        std::unique_lock lock(m_mu);
        for (;;) {
            if (m_byTime.empty()) {
                m_cv.wait(lock);
                continue;
            }
            auto first = m_byTime.begin();
            // Copy the time: a cancel may erase the entry while we wait.
            auto due = first->first;
            if (std::chrono::steady_clock::now() < due) {
                m_cv.wait_until(lock, due);
                continue;
            }
            std::uint64_t id = first->second;
            m_byTime.erase(first);
            auto it = m_entries.find(id);
            std::function<void()> fn = std::move(it->second.fn);
            m_entries.erase(it);
            lock.unlock();
            std::thread(std::move(fn)).detach();
            lock.lock();
        }
    }

    std::mutex m_mu;
    std::condition_variable m_cv;
    std::multimap<std::chrono::steady_clock::time_point, std::uint64_t> m_byTime;
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_nextId = 1;
    bool m_started = false;
};

class SystemTimer final : public Timer {
public:
    SystemTimer(Duration d, std::function<void()> fn) : m_fn(std::make_shared<std::function<void()>>(std::move(fn))) {
        arm(d);
    }
    ~SystemTimer() override = default;  // a pending timer still fires after its handle is gone

    bool stop() override {
        std::lock_guard lock(m_mu);
        return static_cast<bool>(Scheduler::instance().cancel(m_id));
    }

    bool reset(Duration d) override {
        std::lock_guard lock(m_mu);
        bool pending = static_cast<bool>(Scheduler::instance().cancel(m_id));
        armLocked(d);
        return pending;
    }

private:
    void arm(Duration d) {
        std::lock_guard lock(m_mu);
        armLocked(d);
    }
    void armLocked(Duration d) {
        auto fn = m_fn;
        m_id = Scheduler::instance().schedule(std::chrono::steady_clock::now() + d, [fn] { (*fn)(); });
    }

    std::mutex m_mu;
    std::shared_ptr<std::function<void()>> m_fn;
    std::uint64_t m_id = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
    std::unique_ptr<Timer> afterFunc(Duration d, std::function<void()> fn) override {
        return std::make_unique<SystemTimer>(d, std::move(fn));
    }
};

}  // namespace

Clock& systemClock() {
    static auto* clock = new SystemClock;
    return *clock;
}

}  // namespace orvanta::core
