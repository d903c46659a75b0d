// The real clock's timers: one scheduler thread and a few standing firing threads, not a thread
// per firing; a callback that blocks holds back no other timer.
#include "core/clock.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/eventually.hpp"

namespace orvanta::core {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::eventually;

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The ids of the process's threads now: a thread made later has an id not among them.
std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
    return ids;
}

// A callback that holds its firing thread until the test lets it go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int entered = 0, left = 0;

    void hold() {
        std::unique_lock lock(mu);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        ++left;
        cv.notify_all();
    }
    bool waitEntered(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return entered >= n; });
    }
    bool release(int n) {
        std::unique_lock lock(mu);
        open = true;
        cv.notify_all();
        return cv.wait_for(lock, 30s, [&] { return left >= n; });
    }
};

// Firings of many timers, recording the thread each one ran on.
struct Firings {
    std::mutex mu;
    std::condition_variable cv;
    std::set<long> threads;
    int count = 0;

    void fired() {
        std::lock_guard lock(mu);
        threads.insert(::syscall(SYS_gettid));
        ++count;
        cv.notify_all();
    }
    bool waitCount(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return count >= n; });
    }
};

TEST(SystemClock, AThousandFiringsStartNoThreads) {
    auto firings = std::make_shared<Firings>();
    // The scheduler and its firing thread exist from the first timer on.
    auto warmUp = systemClock().afterFunc(0ms, [firings] { firings->fired(); });
    ASSERT_TRUE(firings->waitCount(1));
    const std::size_t before = threadCount();

    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < 1000; ++i)
        timers.push_back(systemClock().afterFunc(std::chrono::microseconds(50 * (i % 40)), [firings] { firings->fired(); }));
    ASSERT_TRUE(firings->waitCount(1001));

    EXPECT_LE(threadCount(), before) << "threads were left behind by the firings";
    std::lock_guard lock(firings->mu);
    // The standing firing threads serve them all; one more may start if the machine stalls all
    // of them for a long moment, but never one per firing.
    EXPECT_LE(firings->threads.size(), 5u);
}

// What a talk asks of the clock: bursts of timers, now and then a callback stuck for a long
// moment. Once the first timer has fired, none of it makes a thread.
TEST(SystemClock, BurstsWithStuckCallbacksAfterWarmUpCreateNoThread) {
    auto firings = std::make_shared<Firings>();
    auto warmUp = systemClock().afterFunc(0ms, [firings] { firings->fired(); });
    ASSERT_TRUE(firings->waitCount(1));
    const auto before = threadIds();

    int expected = 1;
    for (int stuck : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(stuck) + " callbacks stuck");
        auto gate = std::make_shared<Gate>();
        std::vector<std::unique_ptr<Timer>> timers;
        for (int i = 0; i < stuck; ++i) timers.push_back(systemClock().afterFunc(0ms, [gate] { gate->hold(); }));
        ASSERT_TRUE(gate->waitEntered(stuck));
        for (int i = 0; i < 300; ++i)
            timers.push_back(systemClock().afterFunc(std::chrono::microseconds(100 * (i % 30)), [firings] { firings->fired(); }));
        expected += 300;
        EXPECT_TRUE(firings->waitCount(expected)) << "the firings waited for the stuck callbacks";
        ASSERT_TRUE(gate->release(stuck));
    }

    std::set<std::string> created;
    for (const auto& id : threadIds())
        if (!before.contains(id)) created.insert(id);
    EXPECT_TRUE(created.empty()) << created.size() << " threads were made by the bursts";
}

TEST(SystemClock, ABlockedCallbackDelaysNoOtherTimer) {
    auto gate = std::make_shared<Gate>();
    auto blocker = systemClock().afterFunc(0ms, [gate] { gate->hold(); });
    ASSERT_TRUE(gate->waitEntered(1));
    auto later = std::make_shared<std::atomic<int>>(0);
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < 5; ++i) timers.push_back(systemClock().afterFunc(1ms, [later] { ++*later; }));
    EXPECT_TRUE(eventually([&] { return later->load() == 5; })) << "the timers waited for the blocked callback";
    EXPECT_TRUE(gate->release(1));
}

TEST(SystemClock, StopAndResetOfAPendingTimer) {
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto stopped = systemClock().afterFunc(1h, [fired] { ++*fired; });
    EXPECT_TRUE(stopped->stop());
    EXPECT_FALSE(stopped->stop());

    auto rearmed = systemClock().afterFunc(1h, [fired] { *fired += 10; });
    EXPECT_TRUE(rearmed->reset(0ms));
    EXPECT_TRUE(eventually([&] { return fired->load() == 10; }));
    EXPECT_FALSE(rearmed->stop()) << "a timer that fired is not pending";
    EXPECT_EQ(fired->load(), 10);
}

}  // namespace
}  // namespace orvanta::core
