#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/queue.hpp"
#include "core/slot.hpp"

namespace orvanta::core {
namespace {

TEST(BoundedQueue, DropOldestKeepsTheNewest) {
    BoundedQueue<int> q(3);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(q.tryPut(i));
    EXPECT_FALSE(q.tryPut(4));
    EXPECT_EQ(q.putDropOldest(5), 1u);
    EXPECT_EQ(q.drain(), (std::vector<int>{2, 3, 5}));
}

TEST(BoundedQueue, CloseWakesTakersAndRefusesPuts) {
    BoundedQueue<int> q(2);
    std::optional<int> got = 7;
    std::thread t([&] { got = q.take(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    q.close();
    t.join();
    EXPECT_FALSE(got.has_value());
    EXPECT_FALSE(q.tryPut(1));
    EXPECT_EQ(q.putDropOldest(1), 0u);
}

TEST(BoundedQueue, TakeEndsWithItsContext) {
    BoundedQueue<int> q(2);
    auto [ctx, cancel] = withCancel(background());
    std::thread t([c = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c();
    });
    EXPECT_FALSE(q.take(ctx).has_value());
    t.join();
}

// A taker in its hold is woken by an urgent put or a close, not by quiet puts, nor by the hold
// running out: the quiet entries come with the first entry put after the hold. Without a hold a
// quiet put wakes it like any other.
TEST(BoundedQueue, AHeldTakerWakesForUrgentEntriesAndTakesTheQuietOnesWithThem) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::chrono::nanoseconds hold;
        std::vector<std::pair<int, bool>> puts;  // value, urgent; put during the hold
        std::vector<int> putAfterHold;            // put quietly once the hold has run out
        bool close;
        std::vector<int> taken;
    };
    const std::vector<Case> cases = {
        {"quiet puts wait for a put after the hold", 100ms, {{1, false}, {2, false}}, {3}, false, {1, 2, 3}},
        {"an urgent put ends the hold", 60s, {{1, false}, {2, true}}, {}, false, {1, 2}},
        {"without a hold a quiet put wakes", 0ns, {{3, false}}, {}, false, {3}},
        {"a close ends the hold", 60s, {{4, false}}, {}, true, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedQueue<int> q(8);
        std::vector<int> got;
        std::atomic<bool> waiting = false, returned = false;
        Clock::time_point start, end;
        std::thread t([&] {
            start = Clock::now();
            waiting = true;
            got = q.drainHeldFor(c.hold);
            end = Clock::now();
            returned = true;
        });
        while (!waiting) std::this_thread::yield();
        for (auto [v, urgent] : c.puts) urgent ? q.putDropOldest(v) : q.putDropOldestQuietly(v);
        if (!c.putAfterHold.empty()) {
            // Well past the hold's end the taker still sleeps: nothing came after it.
            const auto past = start + c.hold + 100ms;
            while (Clock::now() < past) std::this_thread::sleep_for(past - Clock::now());
            EXPECT_FALSE(returned.load()) << "the hold's end woke the taker";
            for (int v : c.putAfterHold) q.putDropOldestQuietly(v);
        }
        if (c.close) q.close();
        t.join();
        EXPECT_EQ(got, c.taken);
        EXPECT_LT(end - start, 30s);
    }
    // Closed and drained: nothing more, at once.
    BoundedQueue<int> q(2);
    q.close();
    EXPECT_TRUE(q.drainHeldFor(60s).empty());
}

TEST(Broadcaster, FullSubscriberLosesOldestAndCancelStopsPuts) {
    Broadcaster<int> b;
    auto fast = b.subscribe(8);
    auto slow = b.subscribe(2, 0);  // initial value is queued first
    for (int i = 1; i <= 4; ++i) b.broadcast(i);
    EXPECT_EQ(fast.queue->drain(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(slow.queue->drain(), (std::vector<int>{3, 4}));
    slow.cancel();
    slow.cancel();
    b.broadcast(5);
    EXPECT_TRUE(slow.queue->closed());
    EXPECT_EQ(slow.queue->size(), 0u);
    EXPECT_EQ(b.subscriberCount(), 1u);
}

TEST(Slot, CallsWhatItHoldsAtCallTime) {
    Slot<int(int)> slot;
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(slot(3), 0);
    auto user = [&slot](int v) { return slot(v); };
    slot.set([](int v) { return v * 2; });
    EXPECT_EQ(user(3), 6);
    slot.set([](int v) { return v + 1; });
    EXPECT_EQ(user(3), 4);
}

}  // namespace
}  // namespace orvanta::core
