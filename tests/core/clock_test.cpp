// The real clock's timers: one scheduler thread and a standing firing thread, not a thread per
// firing; a callback that blocks holds back no other timer.
#include "core/clock.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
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
    // One firing thread serves them all; a second may start if the machine stalls one callback
    // for a long moment, but never one per firing.
    EXPECT_LE(firings->threads.size(), 3u);
}

TEST(SystemClock, ABlockedCallbackDelaysNoOtherTimer) {
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false, entered = false;
    };
    auto gate = std::make_shared<Gate>();
    auto blocker = systemClock().afterFunc(0ms, [gate] {
        std::unique_lock lock(gate->mu);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    {
        std::unique_lock lock(gate->mu);
        ASSERT_TRUE(gate->cv.wait_for(lock, 30s, [&] { return gate->entered; }));
    }
    auto later = std::make_shared<std::atomic<int>>(0);
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < 5; ++i) timers.push_back(systemClock().afterFunc(1ms, [later] { ++*later; }));
    EXPECT_TRUE(eventually([&] { return later->load() == 5; })) << "the timers waited for the blocked callback";
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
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
