/*
 * Checks a scheduler that hands out numbered translation flights with cancellable contexts, and a
 * trigger that turns recognition commits into callbacks on a task. The fixture pairs the scheduler
 * with a manual clock and contexts that carry no deadline, so time passes there by clock.advance
 * alone and a flight ends by completion or by cancellation. A flight is requested, its generation
 * number is kept, and that number goes back through OnComplete; the announced states and the
 * activity queries are compared around these steps. The concurrency tests make the same calls from
 * many threads and check totals once those threads are joined.
 */
#include "pipeline/translation_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/ui_tasks.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::pipeline {
namespace {

using namespace std::chrono_literals;

// Records the states announced, as the console's callback would post them.
struct StateLog {
    std::mutex mu;
    std::vector<TranslationState> states;
    void operator()(TranslationState s) {
        std::lock_guard lock(mu);
        states.push_back(s);
    }
    // Returns a copy taken under the lock, so a test can compare the list without holding mu while
    // more states arrive.
    std::vector<TranslationState> get() {
        std::lock_guard lock(mu);
        return states;
    }
};

// clock and log are declared before sched because its callback writes to log and it is constructed
// with clock; members are destroyed in reverse order, so the scheduler goes first.
class SchedulerTest : public ::testing::Test {
protected:
    orvanta::testing::ManualClock clock;
    StateLog log;
    // The context factory ignores the timeout it is given, so a flight in these tests cannot
    // expire in real time during a slow run.
    TranslationScheduler sched{[this](TranslationState s) { log(s); }, clock,
                               [](core::Duration) { return core::withCancel(core::background()); }};
};

// Built with a null state callback and the default context factory, so it also covers a scheduler
// nobody listens to.
TEST(SchedulerDefaults, FlightsGetARealDeadlineFromAFreshRoot) {
    orvanta::testing::ManualClock clock;
    TranslationScheduler sched(nullptr, clock);
    // The deadline runs on the steady clock although the scheduler's own clock is manual. Reading
    // the time before the request makes before + timeout a lower bound that holds however long the
    // request takes.
    auto before = std::chrono::steady_clock::now();
    auto f = sched.RequestContextIfIdle(kTranslationRequestTimeout);
    ASSERT_TRUE(f.ok);
    ASSERT_TRUE(f.context->deadline().has_value());
    EXPECT_GE(*f.context->deadline(), before + kTranslationRequestTimeout);
    EXPECT_FALSE(f.context->done());
    sched.OnComplete(f.generation);
}

TEST_F(SchedulerTest, OneFlightAtATime) {
    auto first = sched.RequestContextIfIdle(kTranslationRequestTimeout);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.generation, 1);
    // A refused request is told apart by ok being false; it also carries generation 0 and an empty
    // context, so there is nothing to complete or cancel.
    auto second = sched.RequestContextIfIdle(kTranslationRequestTimeout);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.generation, 0);
    EXPECT_FALSE(second.context);
    EXPECT_EQ(sched.CurrentState(), kTranslationRunning);
    // The numeric value is compared on purpose beside the named constant above: a changed number
    // for the running state would show here. The refused request announced nothing, hence the
    // single entry.
    EXPECT_EQ(log.get(), (std::vector<TranslationState>{3}));
    EXPECT_EQ(sched.ActiveGenerationCount(), 1);
    clock.advance(1500ms);
    auto [busy, running] = sched.InflightInfo();
    EXPECT_TRUE(busy);
    EXPECT_EQ(running, 1500ms);
}

// The grace is measured from the completion, not from the start. The flight runs 200 ms and is
// completed, then 4 s pass, so it still counts 4.2 s after it began and stops counting one
// nanosecond later.
TEST_F(SchedulerTest, CompletedGenerationsCountForTheGraceOnly) {
    auto f = sched.RequestContextIfIdle(kTranslationRequestTimeout);
    clock.advance(200ms);
    sched.OnComplete(f.generation);
    EXPECT_EQ(log.get(), (std::vector<TranslationState>{3, 0}));
    EXPECT_EQ(sched.InflightInfo(), (std::pair<bool, core::Duration>{false, core::Duration::zero()}));
    EXPECT_TRUE(sched.IsGenerationActive(f.generation));
    clock.advance(4s);
    EXPECT_TRUE(sched.IsGenerationActive(f.generation));  // exactly 4 s still counts
    clock.advance(1ns);
    EXPECT_FALSE(sched.IsGenerationActive(f.generation));
    // Zero is the generation of a refused request, so asking about it, or about a negative number,
    // must answer no.
    EXPECT_FALSE(sched.IsGenerationActive(0));
    EXPECT_FALSE(sched.IsGenerationActive(-3));
}

TEST_F(SchedulerTest, ResetDuringAFlightCancelsItWithoutGrace) {
    auto f = sched.RequestContextIfIdle(kTranslationRequestTimeout);
    // Unlike RequestContextIfIdle this does not give way to a running flight: it cancels that
    // flight and takes the next generation number for itself.
    auto reset = sched.RequestContext(kTranslationResetTimeout);
    reset.cancel();
    sched.OnComplete(reset.generation);
    EXPECT_TRUE(f.context->done());
    EXPECT_TRUE(f.context->err()->is(core::errc::cancelled));
    EXPECT_FALSE(sched.IsGenerationActive(f.generation));
    // The reset takes over while the state is already 3, so no second 3 is announced; the 0 comes
    // from completing the reset.
    EXPECT_EQ(log.get(), (std::vector<TranslationState>{3, 0}));
    EXPECT_EQ(reset.generation, f.generation + 1);
    EXPECT_EQ(sched.ActiveGenerationCount(), 0);
    // A late completion of the cancelled flight changes nothing.
    sched.OnComplete(f.generation);
    EXPECT_EQ(log.get().size(), 2u);
}

// Counterpart of the test above: the flight was completed before the reset, so there was nothing
// to cancel and its late results keep counting for the grace.
TEST_F(SchedulerTest, ResetWhileIdleKeepsTheGraceOfRecentFlights) {
    auto f = sched.RequestContextIfIdle(kTranslationRequestTimeout);
    sched.OnComplete(f.generation);
    auto reset = sched.RequestContext(kTranslationResetTimeout);
    reset.cancel();
    sched.OnComplete(reset.generation);
    EXPECT_TRUE(sched.IsGenerationActive(f.generation));
}

TEST_F(SchedulerTest, StateChangesAreAnnouncedOnce) {
    sched.SetState(kTranslationRecognising);
    sched.SetState(kTranslationRecognising);
    // Generation 77 was never handed out. Completing it must leave the state alone, otherwise a 0
    // would follow the 1 in the log.
    sched.OnComplete(77);
    EXPECT_EQ(log.get(), (std::vector<TranslationState>{1}));
}

// The two commits differ in both arguments, yet each starts one task and each gives the reason
// "pause".
TEST(TranslationTrigger, EveryCommitFiresPause) {
    std::vector<std::function<void()>> started;
    std::vector<TriggerReason> fired;
    TranslationTrigger trigger([&](const TriggerReason& r) { fired.push_back(r); },
                               [&](std::function<void()> fn) { started.push_back(std::move(fn)); });
    trigger.OnASRCommit(0, false);
    trigger.OnASRCommit(12, true);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(fired.empty());  // the callback runs on the started task, not inside OnASRCommit
    for (auto& fn : started) fn();
    EXPECT_EQ(fired, (std::vector<TriggerReason>{"pause", "pause"}));

    // With no callback there is nothing to run, so no task is started either; the starter appends
    // to the same vector, whose size stays 2.
    TranslationTrigger silent(nullptr, [&](std::function<void()> fn) { started.push_back(std::move(fn)); });
    silent.OnASRCommit(3, true);
    EXPECT_EQ(started.size(), 2u);
}

TEST(TranslationTrigger, DefaultTaskRunsTheCallbackOnAnotherThread) {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    std::thread::id where;
    auto shared = std::make_shared<int>(0);
    TranslationTrigger trigger([&, shared](const TriggerReason&) {
        std::lock_guard lock(mu);
        ++count;
        where = std::this_thread::get_id();
        // Notifying while mu is held means the waiting test cannot return and destroy cv before
        // the callback has let go of the lock.
        cv.notify_all();
    });
    trigger.OnASRCommit(1, true);
    std::unique_lock lock(mu);
    // The predicate covers a callback that ran before the wait began, and where is read with the
    // lock held again. The 10 s are only an upper bound for a loaded machine.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return count == 1; }));
    EXPECT_NE(where, std::this_thread::get_id());
}

// The dispatcher, the request runs, the per-target runs and the reset all touch the scheduler
// from their own threads at once; the state callback only posts. Under ThreadSanitizer this
// must be clean, and at no moment may two flights be active.
TEST(SchedulerConcurrency, FlightsCancelsAndLateResultsFromManyThreads) {
    orvanta::testing::ManualClock clock;
    core::UITaskQueues ui;
    std::atomic<int> maxActive{0};
    TranslationScheduler* self = nullptr;
    // Flights without a real deadline: this test is about the scheduler's own locking.
    TranslationScheduler sched(
        [&](TranslationState s) {
            ui.post(
                "translation_state", [s] { (void)s; }, core::TaskKind::Replaceable);
        },
        clock, [](core::Duration) { return core::withCancel(core::background()); });
    self = &sched;
    std::atomic<bool> stop{false};
    std::atomic<int> cancelledSeen{0};
    std::vector<std::thread> threads;
    constexpr int kDispatchers = 2;
    constexpr int kFlightsPerDispatcher = 100;
    constexpr int kResets = 100;

    // Dispatchers: take a flight when idle, run it on a background task that completes it.
    for (int d = 0; d < kDispatchers; ++d) {
        threads.emplace_back([&] {
            std::vector<std::thread> runs;
            // Each dispatcher takes its own count of flights, however the threads are scheduled:
            // a reset preempted while its flight is active keeps every dispatcher out meanwhile.
            for (int taken = 0; taken < kFlightsPerDispatcher;) {
                auto f = self->RequestContextIfIdle(kTranslationRequestTimeout);
                if (!f.ok) {
                    std::this_thread::yield();
                    continue;
                }
                ++taken;
                int active = self->ActiveGenerationCount();
                int prev = maxActive.load();
                // Raises the maximum without a lock. When the exchange fails, prev is reloaded
                // with the stored value, and the loop ends as soon as that value is no smaller
                // than active.
                while (active > prev && !maxActive.compare_exchange_weak(prev, active)) {
                }
                // f is captured by value because it ends with this loop pass while the run may
                // still be using it; the rest is captured by reference and outlives the runs,
                // which are joined below.
                runs.emplace_back([&, f] {
                    // Per-target runs ask whether their generation still counts.
                    for (int k = 0; k < 3; ++k) (void)self->IsGenerationActive(f.generation);
                    if (f.context->done()) cancelledSeen.fetch_add(1);
                    // A reset may have replaced this flight by now. Its completion then has to be
                    // ignored, or it would end the newer flight and let a dispatcher in beside it.
                    self->OnComplete(f.generation);
                    // A late result arriving after completion.
                    (void)self->IsGenerationActive(f.generation);
                });
            }
            for (auto& r : runs) r.join();
        });
    }
    // Resets: cancel everything now and then.
    threads.emplace_back([&] {
        for (int i = 0; i < kResets; ++i) {
            auto r = self->RequestContext(kTranslationResetTimeout);
            r.cancel();
            self->OnComplete(r.generation);
            std::this_thread::yield();
        }
    });
    // Recognition intake and diagnostics.
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            // States are set here without regard to running flights, so the limit of one active
            // flight must not depend on what intake announces.
            self->SetState(i % 2 ? kTranslationRecognising : kTranslationIdle);
            (void)self->InflightInfo();
        }
    });
    // Time moves on.
    threads.emplace_back([&] {
        // 200 steps of 50 ms make 10 s of scheduler time, well past the 4 s grace, so completed
        // generations expire while other threads are asking about them.
        for (int i = 0; i < 200; ++i) {
            clock.advance(50ms);
            std::this_thread::yield();
        }
    });
    // The UI pump drains the posted state tasks.
    std::thread pump([&] {
        while (!stop.load()) {
            ui.pump();
            std::this_thread::yield();
        }
    });
    // The order matters: the threads that post are joined first, then the pump thread is stopped,
    // and a last pump takes what was posted after its final round.
    for (auto& t : threads) t.join();
    stop.store(true);
    pump.join();
    ui.pump();

    EXPECT_LE(maxActive.load(), 1);
    EXPECT_EQ(sched.ActiveGenerationCount(), 0);
    // Each taken flight and each reset uses one number and refused requests use none, so the last
    // generation is 100 + 2 * 100 = 300.
    EXPECT_EQ(sched.LastGeneration(), kResets + kDispatchers * kFlightsPerDispatcher);
}

TEST(TranslationTriggerConcurrency, CommitsFromSeveralThreads) {
    std::atomic<int> fired{0};
    std::vector<std::thread> tasks;
    std::mutex tasksMu;
    TranslationTrigger trigger([&](const TriggerReason&) { fired.fetch_add(1); },
                               [&](std::function<void()> fn) {
                                   // The starter is called from four committer threads at once, so
                                   // the vector needs its own lock.
                                   std::lock_guard lock(tasksMu);
                                   tasks.emplace_back(std::move(fn));
                               });
    std::vector<std::thread> committers;
    for (int t = 0; t < 4; ++t) {
        committers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) trigger.OnASRCommit(i, i % 2 == 0);
        });
    }
    // The committers are joined first; after that the vector no longer grows and can be walked
    // without the lock. 4 threads with 50 commits each give 200 callbacks.
    for (auto& c : committers) c.join();
    for (auto& t : tasks) t.join();
    EXPECT_EQ(fired.load(), 200);
}

}  // namespace
}  // namespace orvanta::pipeline
