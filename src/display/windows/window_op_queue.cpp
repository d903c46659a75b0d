/*
 * Runs window operations one at a time on a single worker thread, and repeats native steps until a
 * window can take them. Do and Enqueue both hand their item to put, which appends it under the
 * mutex; workerLoop takes it from the front, runs it outside the lock and then closes its
 * completion signal, on which Do waits. The retry helpers run in the caller's thread and share no
 * state with the queue. A caller keeps the number from Current and later asks Changed whether a
 * Bump came in between.
 */
#include "display/windows/window_op_queue.hpp"

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "platform/window_control.hpp"

namespace orvanta::display {

using namespace std::chrono_literals;

void CompletionSignal::close() {
    {
        std::lock_guard lock(m_mu);
        m_closed = true;
    }
    m_cv.notify_all();
}

void CompletionSignal::wait() {
    std::unique_lock lock(m_mu);
    m_cv.wait(lock, [&] { return m_closed; });
}

bool CompletionSignal::closed() const {
    std::lock_guard lock(m_mu);
    return m_closed;
}

namespace {

void runItem(const WindowOpItem& item) {
    // Nothing an operation throws gets past here, so the worker goes on and a Do caller is still
    // released; that caller learns of the failure only from the log.
    try {
        item.fn();
    } catch (...) {
        core::logf("[window_op_queue] panic recovered label={} recovered={}\n{}", core::quote(item.label),
                   core::currentExceptionText(), core::stackTrace());
    }
}

}  // namespace

WindowOpQueue::WindowOpQueue() { m_worker = std::thread([this] { workerLoop(); }); }

WindowOpQueue::~WindowOpQueue() {
    std::deque<WindowOpItem> dropped;
    {
        // The flag is set and the queue emptied under one lock, so a later put sees the flag and
        // closes its own signal instead of queueing.
        std::lock_guard lock(m_mu);
        m_stop = true;
        dropped.swap(m_ops);
    }
    m_notEmpty.notify_all();
    m_notFull.notify_all();
    for (auto& item : dropped)
        if (item.done) item.done->close();
    if (m_worker.joinable()) m_worker.join();
}

bool WindowOpQueue::onWorkerThread() const { return std::this_thread::get_id() == m_worker.get_id(); }

void WindowOpQueue::Do(std::string label, std::function<void()> fn) {
    if (!fn) return;
    WindowOpItem item{std::move(label), std::move(fn), nullptr};
    if (onWorkerThread()) {
        runItem(item);
        return;
    }
    item.done = std::make_shared<CompletionSignal>();
    // A second reference is kept for the wait, since put takes the item away.
    auto done = item.done;
    put(std::move(item));
    done->wait();
}

void WindowOpQueue::Enqueue(std::string label, std::function<void()> fn) {
    if (!fn) return;
    put(WindowOpItem{std::move(label), std::move(fn), nullptr});
}

void WindowOpQueue::put(WindowOpItem item) {
    std::unique_lock lock(m_mu);
    // The worker itself never waits for room: nobody else would make it.
    if (!onWorkerThread()) m_notFull.wait(lock, [&] { return m_stop || m_ops.size() < kCapacity; });
    if (m_stop) {
        lock.unlock();
        if (item.done) item.done->close();
        return;
    }
    // An Enqueue from the worker can exceed kCapacity: with 64 items waiting it makes 65.
    m_ops.push_back(std::move(item));
    lock.unlock();
    m_notEmpty.notify_one();
}

std::size_t WindowOpQueue::pending() const {
    std::lock_guard lock(m_mu);
    return m_ops.size();
}

void WindowOpQueue::workerLoop() {
    for (;;) {
        WindowOpItem item;
        {
            std::unique_lock lock(m_mu);
            m_notEmpty.wait(lock, [&] { return m_stop || !m_ops.empty(); });
            if (m_stop) return;
            item = std::move(m_ops.front());
            m_ops.pop_front();
        }
        m_notFull.notify_one();
        runItem(item);
        // The destructor releases only items still in the queue, so the waiter of one already
        // taken is released here.
        if (item.done) item.done->close();
    }
}

std::unique_ptr<WindowOpQueue> newWindowOpQueue() { return std::make_unique<WindowOpQueue>(); }

SleepFn threadSleep() {
    return [](core::Duration d) { std::this_thread::sleep_for(d); };
}

RetryOutcome retryApplyUntilSucceeded(const std::function<bool()>& ready, const std::function<core::Status()>& apply,
                                      core::Duration timeout, const SleepFn& sleep, const core::Clock& clock) {
    const auto deadline = clock.now() + timeout;
    core::Duration delay = 20ms;
    for (;;) {
        bool r = ready ? ready() : false;
        core::Status e = apply ? apply() : core::Status{};
        if (r && e) return {true, std::move(e)};
        // Tested after the attempt, so even a zero timeout gives apply one try.
        if (clock.now() > deadline) return {r, std::move(e)};
        if (sleep) sleep(delay);
        // The pauses run 20, 40, 80, 160, 320 and then 500 ms, as 640 is cut to the limit.
        delay = std::min<core::Duration>(delay * 2, 500ms);
    }
}

bool retryApplyUntilReady(const std::function<bool()>& ready, const std::function<void()>& apply,
                          core::Duration timeout, const SleepFn& sleep, const core::Clock& clock) {
    auto outcome = retryApplyUntilSucceeded(
        ready,
        [&]() -> core::Status {
            if (apply) apply();
            return {};
        },
        timeout, sleep, clock);
    return outcome.ready;
}

core::Status ignoreWindowNotReady(core::Status status) {
    if (!status && platform::IsWindowNotReady(status.error())) return {};
    return status;
}

void WindowVisibilityTracker::Bump(WindowKey w) {
    if (!w) return;
    std::lock_guard lock(m_mu);
    ++m_gen[w];
}

// Zero covers both a null key and a window never bumped; the first Bump gives 1.
std::uint64_t WindowVisibilityTracker::Current(WindowKey w) const {
    if (!w) return 0;
    std::lock_guard lock(m_mu);
    auto it = m_gen.find(w);
    return it == m_gen.end() ? 0 : it->second;
}

bool WindowVisibilityTracker::Changed(WindowKey w, std::uint64_t generation) const {
    return Current(w) != generation;
}

}  // namespace orvanta::display
