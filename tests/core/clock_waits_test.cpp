// Waits and ticks on an injected clock, stepped with a manual clock; and the duration texts.
#include "core/clock_waits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "core/duration_text.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::core {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::eventually;
using orvanta::testing::ManualClock;

TEST(ClockWaits, AWaitEndsWhenTheClockGetsThereOrTheContextEnds) {
    ManualClock clock;
    auto [ctx, cancel] = withCancel(background());
    EXPECT_TRUE(waitFor(clock, ctx, 0s)) << "no wait for a zero duration";

    auto reached = std::async(std::launch::async, [&, ctx = ctx] { return waitFor(clock, ctx, 5s); });
    // The clock may only move once the wait has set its timer. Advanced earlier, the wait would
    // count its 5 s from the later time, and reached.get() would block.
    ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
    clock.advance(4s);
    EXPECT_EQ(reached.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_TRUE(reached.get());

    auto cut = std::async(std::launch::async, [&, ctx = ctx] { return pauseFor(clock, ctx, 1h); });
    ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
    // The clock never moves through the hour, so only this cancel can end the pause.
    cancel();
    auto st = cut.get();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(errc::cancelled)) << st.error().text();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the timer of a cut wait is stopped";
    EXPECT_FALSE(waitUntil(clock, ctx, clock.now() + 1s)) << "an ended context waits no more";
    EXPECT_FALSE(pauseFor(clock, ctx, 0s)) << "an ended context is an error even without a wait";
}

TEST(ClockWaits, TicksKeepToTheirGridAndDropTheOnesASlowTickMissed) {
    ManualClock clock;
    auto [ctx, cancel] = withCancel(background());
    const auto start = clock.now();
    // Written on the thread of runTicks and read here only after run.get(). The atomic counter is
    // what this thread polls meanwhile.
    std::vector<Duration> at;
    std::atomic<int> ticks{0};
    std::promise<void> slowTickMayEnd;
    auto slowTickEnds = slowTickMayEnd.get_future();
    auto run = std::async(std::launch::async, [&, ctx = ctx] {
        runTicks(clock, ctx, 10s, [&] {
            at.push_back(clock.now() - start);
            ticks.fetch_add(1);
            // Holds the second tick open until the promise is set, so the clock can pass several
            // due times during one callback.
            if (at.size() == 2) slowTickEnds.wait();
        });
    });
    // Waits for the next timer, moves the clock exactly to it and waits for its tick. Without the
    // first wait, untilNextTimer could find no timer to report.
    auto step = [&](int wantTicks) {
        ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
        clock.advance(*clock.untilNextTimer());
        ASSERT_TRUE(eventually([&] { return ticks.load() == wantTicks; }));
    };
    step(1);
    step(2);
    // The second tick takes 25 s: the ticks due at 30 s and 40 s are dropped.
    clock.advance(25s);
    // The clock now stands at 20 s + 25 s = 45 s. The next point of the 10 s grid is 50 s, so
    // step(3) advances only 5 s; a grid restarted from the slow tick's end would give 55 s.
    slowTickMayEnd.set_value();
    step(3);
    // With the timer set again, the cancel reaches runTicks while it waits, and it returns without
    // a fourth tick.
    ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
    cancel();
    run.get();
    EXPECT_EQ(at, (std::vector<Duration>{10s, 20s, 50s}));
}

TEST(DurationText, LargestUnitsAndFractionsWithoutTrailingZeros) {
    // Below one second a single smaller unit is used, with a fraction if needed. From a minute up
    // the text splits into units, and a zero between them stays: 1h + 5s gives 1h0m5s.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0ns, "0s"},           {800ns, "800ns"},    {1500ns, "1.5µs"},       {250ms, "250ms"},
        {150ms + 1ns, "150.000001ms"}, {1500ms, "1.5s"}, {8s, "8s"},          {123s, "2m3s"},
        {90s, "1m30s"},        {1h + 5s, "1h0m5s"}, {-1500ms, "-1.5s"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(durationText(d), want) << d.count();
}

}  // namespace
}  // namespace orvanta::core
