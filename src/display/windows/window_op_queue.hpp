#pragma once
// The serial queue that every show, hide and re-synchronisation of the subtitle windows runs
// through, the retry helpers for native steps asked for before a window is ready, and the
// per-window visibility generations that tell a running visibility repair its work is stale.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace orvanta::display {

// A one-shot completion signal: closed once, waited on by any number of threads.
class CompletionSignal {
public:
    void close();
    void wait();
    bool closed() const;

private:
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_closed = false;
};

struct WindowOpItem {
    std::string label;                       // names the operation in failure log lines
    std::function<void()> fn;                // the operation
    std::shared_ptr<CompletionSignal> done;  // absent for operations nobody waits for
};

// One worker runs the operations strictly one after another in queue order. A failing operation
// is logged with its label and does not stop the worker.
class WindowOpQueue {
public:
    static constexpr std::size_t kCapacity = 64;

    WindowOpQueue();
    // The application keeps its queue until the process ends; destroying one (tests) lets the
    // running operation finish, drops what still waits (releasing its waiters) and joins.
    ~WindowOpQueue();
    WindowOpQueue(const WindowOpQueue&) = delete;
    WindowOpQueue& operator=(const WindowOpQueue&) = delete;

    // Queues fn and returns after it has run. An absent fn returns at once. Called from an
    // operation itself, fn runs at once in place: the worker cannot wait for itself.
    void Do(std::string label, std::function<void()> fn);
    // Queues fn (waiting while the queue is full) and returns. An absent fn returns at once.
    void Enqueue(std::string label, std::function<void()> fn);

    // Items waiting (not counting the one running); for tests and diagnostics.
    std::size_t pending() const;
    bool onWorkerThread() const;

private:
    void put(WindowOpItem item);
    void workerLoop();

    mutable std::mutex m_mu;
    std::condition_variable m_notEmpty, m_notFull;
    std::deque<WindowOpItem> m_ops;
    bool m_stop = false;
    std::thread m_worker;
};

std::unique_ptr<WindowOpQueue> newWindowOpQueue();

// Sleeps the given duration; the callers pass the ordinary sleep, tests advance a manual clock.
using SleepFn = std::function<void(core::Duration)>;
SleepFn threadSleep();

struct RetryOutcome {
    bool ready = false;
    core::Status status;  // the error of the last attempt
};

// Repeats apply (also while not ready) until ready() holds and apply succeeds, sleeping 20 ms
// doubling to 500 ms between attempts; after the deadline, the first attempt that still fails
// ends the retries with its readiness and error.
RetryOutcome retryApplyUntilSucceeded(const std::function<bool()>& ready, const std::function<core::Status()>& apply,
                                      core::Duration timeout, const SleepFn& sleep,
                                      const core::Clock& clock = core::systemClock());
// As above with an apply that never fails: whether the window became ready before the deadline.
bool retryApplyUntilReady(const std::function<bool()>& ready, const std::function<void()>& apply,
                          core::Duration timeout, const SleepFn& sleep,
                          const core::Clock& clock = core::systemClock());

// No error when status succeeded or failed with (or wrapping) ErrWindowNotReady.
core::Status ignoreWindowNotReady(core::Status status);

// Window identity as the tracker keys it: a kit window's address (window.get()).
using WindowKey = const void*;

// Each hide or display-mode switch the program makes bumps the window's generation.
class WindowVisibilityTracker {
public:
    void Bump(WindowKey w);
    std::uint64_t Current(WindowKey w) const;
    bool Changed(WindowKey w, std::uint64_t generation) const;

private:
    mutable std::mutex m_mu;
    std::unordered_map<WindowKey, std::uint64_t> m_gen;
};

}  // namespace orvanta::display
