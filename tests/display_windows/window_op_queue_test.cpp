/*
 * Drives a window operation queue with a single worker, the retry helpers that apply a step until
 * a window is ready, the filter for the not-ready error and the per-window generation counter.
 * Queue tests park the worker on a gate, use pending() to learn when it has taken the holding
 * operation, then queue more work and open the gate before the scope ends. Retry tests pass in a
 * sleep that advances a manual clock, so limits of many seconds run out without real waiting.
 */
#include "display/windows/window_op_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/window_control.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

// Opens once; operations wait on it to hold the worker.
struct Gate {
    std::promise<void> promise;
    // Members initialise in declaration order, so the promise must stay above the future taken
    // from it.
    std::shared_future<void> future = promise.get_future().share();
    // set_value throws std::future_error on a second call, so a test opens its gate once.
    void open() { promise.set_value(); }
    void wait() const { future.wait(); }
};

using orvanta::testing::eventually;

// The sink captures this, so a capture is declared before the queue whose worker may log and is
// destroyed after it. Lines can arrive on the worker's thread, hence the mutex on both sides.
struct LogCapture {
    std::mutex mu;
    std::vector<std::string> lines;
    LogCapture() {
        core::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mu);
            // The view is copied into an owned string because its characters need not outlive the
            // call.
            lines.emplace_back(line);
        });
    }
    ~LogCapture() { core::setLogSink(nullptr); }
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return lines;
    }
};

TEST(WindowOpQueueTest, RunsOperationsOneAtATimeInQueueOrder) {
    Gate gate;  // outlives the queue's worker
    WindowOpQueue queue;
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> running{0}, maxRunning{0};
    // Hold the worker so that everything below is queued before anything runs.
    queue.Enqueue("hold", [&] { gate.wait(); });
    for (int i = 0; i < 40; ++i) {
        queue.Enqueue("op", [&, i] {
            // The count includes the operation itself: alone it reads 1, while an overlapping one
            // would read 2 and fail the check on maxRunning.
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            // Gives another thread a chance to run while running is still raised, so an overlap
            // would be more likely to show.
            std::this_thread::yield();
            {
                std::lock_guard lock(mu);
                order.push_back(i);
            }
            --running;
        });
    }
    gate.open();
    bool ran = false;
    // ran can be a plain bool because it is read only after Do has returned.
    queue.Do("last", [&] { ran = true; });
    // Do returned only after its own operation, and therefore after every earlier one.
    EXPECT_TRUE(ran);
    std::lock_guard lock(mu);
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(WindowOpQueueTest, AbsentOperationReturnsAtOnceAndQueuesNothing) {
    Gate gate;
    WindowOpQueue queue;
    queue.Enqueue("hold", [&] { gate.wait(); });
    // pending() leaves out the operation the worker is running, so 0 here means that "hold" has
    // been taken and the queue itself is empty.
    ASSERT_TRUE(eventually([&] { return queue.pending() == 0; }));
    // With the worker held, a Do of a real operation would never return: these must.
    queue.Do("nothing", nullptr);
    queue.Enqueue("nothing", nullptr);
    EXPECT_EQ(queue.pending(), 0u);
    gate.open();
}

TEST(WindowOpQueueTest, FailingOperationIsLoggedReleasesItsCallerAndTheNextRuns) {
    LogCapture log;
    WindowOpQueue queue;
    // The exception is caught on the worker's side and is not passed on to Do's caller; a rethrow
    // here would fail the test.
    queue.Do("proj_window_toggle", [] { throw std::runtime_error("boom"); });
    bool next = false;
    queue.Do("after", [&] { next = true; });
    EXPECT_TRUE(next);
    auto lines = log.get();
    ASSERT_EQ(lines.size(), 1u);
    // A search rather than an equality, so the sink may put text before the message. The newline
    // in the pattern also pins that nothing follows the recovered text on its line.
    EXPECT_NE(lines[0].find("[window_op_queue] panic recovered label=\"proj_window_toggle\" recovered=boom\n"),
              std::string::npos)
        << lines[0];
}

TEST(WindowOpQueueTest, FullQueueMakesEnqueueWaitUntilTheWorkerTakesOne) {
    Gate gate;
    WindowOpQueue queue;
    std::atomic<int> ran{0};
    queue.Enqueue("hold", [&] { gate.wait(); });
    ASSERT_TRUE(eventually([&] { return queue.pending() == 0; }));  // the worker holds it
    // The held operation takes no slot, so exactly kCapacity further ones fit without blocking
    // this thread.
    for (std::size_t i = 0; i < WindowOpQueue::kCapacity; ++i) queue.Enqueue("fill", [&] { ++ran; });
    EXPECT_EQ(queue.pending(), WindowOpQueue::kCapacity);

    std::atomic<bool> returned{false};
    // Enqueue blocks its caller when full, so the one too many needs its own thread; the flag is
    // set only after that call returns.
    std::thread extra([&] {
        queue.Enqueue("extra", [&] { ++ran; });
        returned = true;
    });
    // Gives the extra thread time to reach the full queue; the unchanged pending() then shows that
    // its operation is not counted while it waits.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(queue.pending(), WindowOpQueue::kCapacity);
    gate.open();
    extra.join();
    EXPECT_TRUE(returned.load());
    queue.Do("sync", [] {});
    // 65 is the fills plus "extra", which also pins kCapacity at 64. "sync" queued behind them, so
    // all have run by now.
    EXPECT_EQ(ran.load(), 65);
}

TEST(WindowOpQueueTest, OperationThatQueuesItselfDoesNotDeadlock) {
    WindowOpQueue queue;
    std::vector<std::string> steps;
    queue.Do("outer", [&] {
        steps.push_back("outer");
        // A Do made from the worker runs its operation on the spot: queued behind "outer" and
        // waited for, it could never start. The order of steps shows this.
        queue.Do("inner", [&] { steps.push_back("inner"); });
        steps.push_back("after inner");
        // The worker never waits for room it alone could make.
        for (std::size_t i = 0; i < WindowOpQueue::kCapacity + 3; ++i) queue.Enqueue("later", [] {});
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after inner"}));
    // Queued from outside the worker, "sync" comes after whatever remains of the "later"
    // operations, so its return means the queue has drained.
    queue.Do("sync", [] {});
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(WindowOpQueueTest, DestroyingTheQueueReleasesWaitingCallers) {
    Gate gate;
    auto queue = std::make_unique<WindowOpQueue>();
    queue->Enqueue("hold", [&] { gate.wait(); });
    ASSERT_TRUE(eventually([&] { return queue->pending() == 0; }));
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        queue->Do("dropped", [] {});
        released = true;
    });
    // Destruction must start only once the waiter's operation is in the queue; otherwise Do could
    // be called on a queue already gone.
    ASSERT_TRUE(eventually([&] { return queue->pending() == 1; }));
    std::thread destroyer([&] { queue.reset(); });
    // The gate is still shut, so "dropped" cannot have run: the waiter is released by the
    // destruction itself.
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    gate.open();
    waiter.join();
    destroyer.join();
}

// ---- retries ----

struct RetryRig {
    testing::ManualClock clock;
    std::vector<long long> sleepsMs;
    // Captures this, so a rig must stay where it was built. Each requested pause is recorded in
    // milliseconds and moves the clock by the same amount.
    SleepFn sleep = [this](core::Duration d) {
        sleepsMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        clock.advance(d);
    };
};

TEST(RetryApplyTest, ReadyWindowSucceedsAfterOneAttemptWithoutSleeping) {
    RetryRig rig;
    int attempts = 0;
    auto outcome = retryApplyUntilSucceeded([] { return true; },
                                            [&]() -> core::Status {
                                                ++attempts;
                                                return {};
                                            },
                                            30s, rig.sleep, rig.clock);
    EXPECT_TRUE(outcome.ready);
    EXPECT_TRUE(outcome.status);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(rig.sleepsMs.empty());
}

TEST(RetryApplyTest, NeverReadyWindowBacksOffThenGivesUpAtTheFirstAttemptPastTheDeadline) {
    RetryRig rig;
    int attempts = 0;
    auto start = rig.clock.now();
    std::chrono::steady_clock::time_point lastAttempt;
    auto outcome = retryApplyUntilSucceeded([] { return false; },
                                            [&]() -> core::Status {
                                                ++attempts;
                                                lastAttempt = rig.clock.now();
                                                return core::fail(platform::ErrWindowNotReady);
                                            },
                                            3s, rig.sleep, rig.clock);
    EXPECT_FALSE(outcome.ready);
    ASSERT_FALSE(outcome.status);
    EXPECT_TRUE(platform::IsWindowNotReady(outcome.status.error()));
    // 20, 40, 80, 160, 320 ms, then every 500 ms: 620 ms + 5 x 500 = 3120 ms is the first past 3 s.
    EXPECT_EQ(rig.sleepsMs, (std::vector<long long>{20, 40, 80, 160, 320, 500, 500, 500, 500, 500}));
    // Ten pauses lie between eleven attempts. The tenth attempt is at 2620 ms, still inside 3 s,
    // so a full 500 ms pause follows, not one cut to the 380 ms left.
    EXPECT_EQ(attempts, 11);
    EXPECT_EQ(lastAttempt - start, 3120ms);
}

TEST(RetryApplyTest, ApplyRunsWhileNotReadyAndStopsOnceReadyAndSucceeding) {
    RetryRig rig;
    int readyChecks = 0, applies = 0;
    // Attempts 1 and 2 are neither ready nor successful, attempt 3 is ready but its step fails,
    // and attempt 4 has both. The three failures cost pauses of 20, 40 and 80 ms.
    auto outcome = retryApplyUntilSucceeded([&] { return ++readyChecks >= 3; },
                                            [&]() -> core::Status {
                                                // Ready at the third attempt, but the step itself
                                                // fails once more.
                                                return ++applies >= 4 ? core::Status{} : core::fail("step failed");
                                            },
                                            30s, rig.sleep, rig.clock);
    EXPECT_TRUE(outcome.ready);
    EXPECT_TRUE(outcome.status);
    EXPECT_EQ(applies, 4);
    EXPECT_EQ(rig.sleepsMs, (std::vector<long long>{20, 40, 80}));
}

TEST(RetryApplyTest, UntilReadyReportsReadinessOnly) {
    RetryRig rig;
    int applies = 0;
    // Readiness is probed before each apply: ready at the third probe, after two applies.
    EXPECT_TRUE(retryApplyUntilReady([&] { return applies >= 2; }, [&] { ++applies; }, 30s, rig.sleep, rig.clock));
    // The successful probe does not skip its own apply: the third one still runs, now against a
    // ready window, and then the loop ends.
    EXPECT_EQ(applies, 3);
    RetryRig never;
    EXPECT_FALSE(retryApplyUntilReady([] { return false; }, [] {}, 1s, never.sleep, never.clock));
}

TEST(IgnoreWindowNotReadyTest, DropsOnlyTheNotReadyError) {
    EXPECT_TRUE(ignoreWindowNotReady({}));
    EXPECT_TRUE(ignoreWindowNotReady(core::fail(platform::ErrWindowNotReady)));
    // The error is recognised through the context wrapped around it, not only when bare.
    EXPECT_TRUE(ignoreWindowNotReady(core::fail(core::Error::wrap("SetPosition", platform::ErrWindowNotReady))));
    auto other = ignoreWindowNotReady(core::fail("SetWindowPos failed: bad window"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "SetWindowPos failed: bad window");
}

TEST(WindowVisibilityTrackerTest, GenerationsRiseOnBumpPerWindow) {
    WindowVisibilityTracker tracker;
    // Only the addresses serve as keys; the values of a and b play no part.
    int a = 0, b = 0;
    EXPECT_EQ(tracker.Current(&a), 0u);
    auto seen = tracker.Current(&a);
    tracker.Bump(&a);
    EXPECT_EQ(tracker.Current(&a), 1u);
    // seen was taken at generation 0 and the bump made it 1, so a holder of the old number learns
    // that the window changed since.
    EXPECT_TRUE(tracker.Changed(&a, seen));
    EXPECT_FALSE(tracker.Changed(&a, 1));
    EXPECT_EQ(tracker.Current(&b), 0u);
    // An absent window is never tracked.
    tracker.Bump(nullptr);
    EXPECT_EQ(tracker.Current(nullptr), 0u);
}

}  // namespace
}  // namespace orvanta::display
