#pragma once
// Cancellation and deadlines shared down a chain of contexts. Cancel hooks let blocking I/O
// (curl transfers, sockets, child processes) abort at once; every wait wakes on cancellation.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace orvanta::core {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;
using SteadyTime = std::chrono::steady_clock::time_point;

class Context : public std::enable_shared_from_this<Context> {
public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // True once cancelled or past its deadline (or an ancestor is).
    bool done() const;
    // The reason: "context canceled" or "context deadline exceeded"; nullopt while live.
    std::optional<Error> err() const;
    std::optional<SteadyTime> deadline() const { return m_deadline; }
    // Time left until the deadline; nullopt without one.
    std::optional<std::chrono::milliseconds> remaining() const;

    // Blocks until done. waitFor returns true when done before the duration passed.
    void wait() const;
    bool waitFor(std::chrono::nanoseconds d) const;
    // Sleeps for d unless cancelled first; returns false when cancelled.
    bool sleepFor(std::chrono::nanoseconds d) const { return !waitFor(d); }

    // Runs fn once when the context ends (at once, on this thread, if it already has).
    // Returns an id for removeHook; hooks run without any lock held.
    std::uint64_t onCancel(std::function<void()> fn);
    // Once this returns the hook never runs again, and has ended if another thread was running it,
    // so what it refers to may go away.
    void removeHook(std::uint64_t id);

private:
    friend ContextPtr background();
    friend std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent);
    friend std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent, SteadyTime at);
    Context() = default;
    void cancelWith(Error reason);
    static ContextPtr makeChild(const ContextPtr& parent, std::optional<SteadyTime> deadline);

    mutable std::mutex m_mu;
    mutable std::condition_variable m_cv;
    std::optional<Error> m_err;
    std::optional<SteadyTime> m_deadline;
    std::map<std::uint64_t, std::function<void()>> m_hooks;
    std::uint64_t m_nextHook = 1;
    // The hook the cancellation is running, and on which thread; removeHook waits on m_hookEnded.
    std::uint64_t m_runningHook = 0;
    std::thread::id m_hookThread;
    mutable std::condition_variable m_hookEnded;
    std::unique_ptr<Timer> m_deadlineTimer;
    ContextPtr m_parent;
    std::uint64_t m_parentHook = 0;
};

// The root context: never cancelled.
ContextPtr background();
std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent);
std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent, SteadyTime at);
std::pair<ContextPtr, CancelFunc> withTimeout(const ContextPtr& parent, std::chrono::nanoseconds d);

}  // namespace orvanta::core
