/*
 * Checks a sliding window of latency points from which a 95th percentile is read. Recording adds a
 * point and drops those more than 90 s older than it, while a query only selects among the points
 * still held. Time comes from a clock the tests advance by hand, so age limits are checked to the
 * nanosecond without waiting. Points can also be recorded with times of their own and read back
 * since a given time.
 */
#include "core/latency_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#include "support/manual_clock.hpp"

namespace orvanta::core {
namespace {

using namespace std::chrono_literals;

class LatencyWindowTest : public ::testing::Test {
protected:
    // Declared ahead of the window, which keeps using it: members are built in this order and
    // destroyed in reverse.
    orvanta::testing::ManualClock clock;
    sloLatencyWindow window{clock};
};

TEST_F(LatencyWindowTest, EmptyAndZeroRecords) {
    EXPECT_EQ(window.P95(60s), 0u);
    window.Record(0);
    EXPECT_EQ(window.size(), 0u);
    EXPECT_EQ(window.P95(60s), 0u);
}

TEST_F(LatencyWindowTest, RankIsCeilingOfNinetyFivePercent) {
    struct Case {
        std::uint64_t n;
        std::uint64_t want;  // values are 1..n, so the rank is the value
    };
    // The rank is 0.95 n rounded up: 21 gives 19.95 and so 20, while 20 and 100 land exactly on 19
    // and 95 and must not be pushed one higher.
    const std::vector<Case> cases = {{1, 1}, {2, 2}, {10, 10}, {19, 19}, {20, 19}, {21, 20}, {100, 95}, {101, 96}};
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        std::vector<std::uint64_t> values(c.n);
        std::iota(values.begin(), values.end(), 1);
        std::shuffle(values.begin(), values.end(), rng);
        EXPECT_EQ(percentile95(values), c.want) << "n=" << c.n;

        sloLatencyWindow w(clock);
        for (auto v : values) w.Record(v);
        EXPECT_EQ(w.P95(60s), c.want) << "n=" << c.n;
    }
    EXPECT_EQ(percentile95({}), 0u);
}

TEST_F(LatencyWindowTest, QueryWindowIncludesItsStartAndDefaultsToOneMinute) {
    window.Record(9000);
    clock.advance(60s);
    EXPECT_EQ(window.P95(60s), 9000u);  // exactly 60 s old: still inside
    window.Record(7);
    clock.advance(1ns);
    EXPECT_EQ(window.P95(60s), 7u);
    // Taken literally, a zero window would miss the 7 recorded 1 ns ago and return 0; the whole
    // history would return 9000.
    EXPECT_EQ(window.P95(0s), 7u);
    EXPECT_EQ(window.P95(-5s), 7u);
    EXPECT_EQ(window.P95(120s), 9000u);  // still kept, only outside the minute
    clock.advance(61s);
    EXPECT_EQ(window.P95(60s), 0u);
}

TEST_F(LatencyWindowTest, PointsOlderThanNinetySecondsLeaveOnTheNextRecord) {
    window.Record(100);
    clock.advance(90s);
    window.Record(200);
    EXPECT_EQ(window.size(), 2u);  // exactly 90 s old is not yet before the cut-off
    clock.advance(1ns);
    EXPECT_EQ(window.size(), 2u);  // nothing leaves without a record
    EXPECT_EQ(window.P95(180s), 200u);
    window.Record(300);
    EXPECT_EQ(window.size(), 2u);
    clock.advance(91s);
    window.Record(0);  // ignored entirely, cuts nothing
    EXPECT_EQ(window.size(), 2u);
    // Both held points are at least 91 s old by now, so this one record drops them together.
    window.Record(400);
    EXPECT_EQ(window.size(), 1u);
}

TEST_F(LatencyWindowTest, CostsRecordedAtTheirOwnTimesKeepZerosAndAreReadSinceATime) {
    const auto t0 = clock.now() + 1h;  // a time of another clock than the window's
    window.RecordAt(t0, 0);
    window.RecordAt(t0 + 10s, 30);
    window.RecordAt(t0 + 20s, 20);
    EXPECT_EQ(window.valuesSince(t0), (std::vector<std::uint64_t>{0, 30, 20})) << "a cost of 0 ms is a point";
    EXPECT_EQ(window.valuesSince(t0 + 10s), (std::vector<std::uint64_t>{30, 20})) << "the start is inside";
    // The cut-off follows the recorded time: by the window's own clock, an hour behind t0, nothing
    // would be old enough to leave.
    window.RecordAt(t0 + 100s, 5);  // the points from before t0 + 10 s leave
    ASSERT_EQ(window.points().size(), 3u);
    EXPECT_EQ(window.points().front().costMS, 30u);
}

TEST_F(LatencyWindowTest, GrowsPastItsReservation) {
    for (int i = 1; i <= 300; ++i) {
        window.Record(static_cast<std::uint64_t>(i));
        clock.advance(100ms);
    }
    EXPECT_EQ(window.size(), 300u);
    EXPECT_EQ(window.P95(60s), 285u);  // 300 points in 30 s: rank 285
}

TEST_F(LatencyWindowTest, RecordersAndQueriesRunTogether) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) (void)window.P95(60s);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&] {
            for (int i = 1; i <= 2000; ++i) window.Record(static_cast<std::uint64_t>(i));
        });
    }
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    // The clock stands still, so no point ages out. Both writers record 1 to 2000, so each value
    // occurs twice and rank 3800 of 4000 is 1900.
    EXPECT_EQ(window.size(), 4000u);
    EXPECT_EQ(window.P95(60s), 1900u);
}

}  // namespace
}  // namespace orvanta::core
