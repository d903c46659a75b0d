#include "core/clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/tasks.hpp"

namespace orvanta::core {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// A firing that has not returned after this long counts as stuck: the firings behind it move to
// another thread.
constexpr auto kStallLimit = std::chrono::milliseconds(100);
// The firing threads made with the scheduler. A few callbacks stuck at once still leave one free,
// so ordinary stalls make no thread while the console runs.
constexpr std::size_t kStandingFiringThreads = 4;
// Past this many firing threads, every one of them stuck, firings wait for one to return.
constexpr std::size_t kMostFiringThreads = 16;

// Every real timer lives in one table kept by one scheduler thread. Due callbacks run in due order
// on a set of firing threads made with the scheduler and kept for the life of the process, so a
// firing costs no thread of its own. A callback that blocks does not hold back the others: once
// every firing thread has been inside its callback for kStallLimit while firings wait, one more
// firing thread starts, up to kMostFiringThreads; it stays too, so that the next stall finds it.
class Scheduler {
public:
    static Scheduler& instance() {
        static auto* s = new Scheduler;
        return *s;
    }

    std::uint64_t schedule(TimePoint at, std::function<void()> fn) {
        std::uint64_t id;
        {
            std::lock_guard lock(m_mu);
            id = m_nextId++;
            m_byTime.emplace(at, id);
            m_entries.emplace(id, Entry{at, std::move(fn)});
            if (!m_started) {
                m_started = true;
                for (std::size_t i = 0; i < kStandingFiringThreads; ++i) startWorker();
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
        TimePoint at;
        std::function<void()> fn;
    };
    struct Worker {
        std::optional<TimePoint> busySince;  // inside a callback since then; nullopt while idle
    };

    // The scheduler thread: moves due entries to the ready list and watches the firing threads.
    void loop() {
        pthread_setname_np(pthread_self(), "timer_scheduler");
        std::unique_lock lock(m_mu);
        for (;;) {
            auto now = SteadyClock::now();
            while (!m_byTime.empty() && m_byTime.begin()->first <= now) {
                auto first = m_byTime.begin();
                auto it = m_entries.find(first->second);
                m_byTime.erase(first);
                m_ready.push_back(std::move(it->second.fn));
                m_entries.erase(it);
            }
            std::optional<TimePoint> wake;
            if (!m_byTime.empty()) wake = m_byTime.begin()->first;
            if (!m_ready.empty() && m_idle > 0) {
                // One waiting thread per ready firing: the others stay asleep.
                for (std::size_t n = std::min(m_ready.size(), static_cast<std::size_t>(m_idle)); n > 0; --n)
                    m_workCv.notify_one();
            } else if (!m_ready.empty()) {
                // Every firing thread is inside a callback: look again when they would all count
                // as stuck, and start one more once they do.
                auto stuckAt = allStuckAt();
                if (m_workers.size() < kMostFiringThreads) {
                    if (!stuckAt || *stuckAt <= now) {
                        startWorker();
                        stuckAt = now + kStallLimit;
                    }
                    if (!wake || *stuckAt < *wake) wake = *stuckAt;
                }
            }
            if (wake) {
                m_cv.wait_until(lock, *wake);
            } else {
                m_cv.wait(lock);
            }
        }
    }

    // When every firing thread will have been inside its callback for kStallLimit; nullopt when
    // there is none. A thread that is just starting counts as entering a callback now. Under m_mu.
    std::optional<TimePoint> allStuckAt() const {
        std::optional<TimePoint> latest;
        const auto now = SteadyClock::now();
        for (const auto& w : m_workers) {
            TimePoint since = w.busySince.value_or(now);
            if (!latest || since > *latest) latest = since;
        }
        if (!latest) return std::nullopt;
        return *latest + kStallLimit;
    }

    // Under m_mu.
    void startWorker() {
        m_workers.emplace_back();
        auto self = std::prev(m_workers.end());
        std::thread([this, self] { work(self); }).detach();
    }

    void work(std::list<Worker>::iterator self) {
        pthread_setname_np(pthread_self(), "timer_firing");
        std::unique_lock lock(m_mu);
        for (;;) {
            if (m_ready.empty()) {
                ++m_idle;
                m_workCv.wait(lock, [this] { return !m_ready.empty(); });
                --m_idle;
                continue;
            }
            std::function<void()> fn = std::move(m_ready.front());
            m_ready.pop_front();
            self->busySince = SteadyClock::now();
            lock.unlock();
            if (fn) runGuarded("panic name=\"timer\"", fn);
            fn = nullptr;  // whatever the callback held goes before the lock is taken again
            lock.lock();
            self->busySince.reset();
            // The scheduler may be waiting to see this thread stuck; it need not wait any more.
            if (!m_ready.empty()) m_cv.notify_one();
        }
    }

    std::mutex m_mu;
    std::condition_variable m_cv;      // the scheduler thread
    std::condition_variable m_workCv;  // the firing threads
    std::multimap<TimePoint, std::uint64_t> m_byTime;
    std::map<std::uint64_t, Entry> m_entries;
    std::deque<std::function<void()>> m_ready;
    std::list<Worker> m_workers;
    int m_idle = 0;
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
        m_id = Scheduler::instance().schedule(SteadyClock::now() + d, [fn] { (*fn)(); });
    }

    std::mutex m_mu;
    std::shared_ptr<std::function<void()>> m_fn;
    std::uint64_t m_id = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return SteadyClock::now(); }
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
