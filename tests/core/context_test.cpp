#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/context.hpp"

namespace orvanta::core {
namespace {

TEST(Context, CancelReachesChildrenAndHooksOnce) {
    auto [parent, cancelParent] = withCancel(background());
    auto [child, cancelChild] = withCancel(parent);
    std::atomic<int> hooks{0};
    child->onCancel([&] { hooks++; });
    EXPECT_FALSE(child->done());
    cancelParent();
    cancelParent();
    EXPECT_TRUE(child->done());
    ASSERT_TRUE(child->err());
    EXPECT_EQ(child->err()->text(), "context canceled");
    EXPECT_TRUE(child->err()->is(errc::cancelled));
    EXPECT_EQ(hooks.load(), 1);
    // A hook added after the end runs at once.
    child->onCancel([&] { hooks++; });
    EXPECT_EQ(hooks.load(), 2);
    cancelChild();
}

// What a hook refers to may go away once removeHook returns, also while another thread cancels.
TEST(Context, RemoveHookEndsTheHooksHoldOnItsOwner) {
    using namespace std::chrono_literals;
    // A hook the cancelling thread runs while its owner, seeing the end, removes it: removeHook
    // returns only once the hook has ended.
    {
        auto [ctx, cancel] = withCancel(background());
        std::atomic<bool> entered{false}, removing{false}, ended{false};
        auto id = ctx->onCancel([&] {
            entered = true;
            while (!removing) std::this_thread::yield();
            std::this_thread::sleep_for(20ms);  // still running while removeHook is called
            ended = true;
        });
        std::thread canceller([cancel] { cancel(); });
        while (!entered) std::this_thread::yield();
        EXPECT_TRUE(ctx->done());
        removing = true;
        ctx->removeHook(id);
        EXPECT_TRUE(ended.load());
        canceller.join();
    }
    // A hook removed while an earlier one runs never runs.
    {
        auto [ctx, cancel] = withCancel(background());
        std::atomic<bool> firstEntered{false}, removed{false};
        std::atomic<int> secondRuns{0};
        ctx->onCancel([&] {
            firstEntered = true;
            while (!removed) std::this_thread::yield();
        });
        auto second = ctx->onCancel([&] { secondRuns++; });
        std::thread canceller([cancel] { cancel(); });
        while (!firstEntered) std::this_thread::yield();
        ctx->removeHook(second);
        removed = true;
        canceller.join();
        EXPECT_EQ(secondRuns.load(), 0);
    }
    // A hook that removes itself, and a child context whose last holder is its parent's hook,
    // end without waiting for themselves.
    {
        auto [parent, cancelParent] = withCancel(background());
        std::uint64_t self = 0;
        std::atomic<int> runs{0};
        self = parent->onCancel([&] {
            parent->removeHook(self);
            runs++;
        });
        // The child's own hook lets go of it, so it ends inside the parent's hook that cancels it.
        ContextPtr child = withCancel(parent).first;
        std::weak_ptr<Context> weakChild = child;
        child->onCancel([&child] { child.reset(); });
        cancelParent();
        EXPECT_EQ(runs.load(), 1);
        EXPECT_TRUE(weakChild.expired());
    }
}

TEST(Context, ChildCancelLeavesParentAlive) {
    auto [parent, cancelParent] = withCancel(background());
    auto [child, cancelChild] = withCancel(parent);
    cancelChild();
    EXPECT_TRUE(child->done());
    EXPECT_FALSE(parent->done());
    cancelParent();
}

TEST(Context, DeadlineEndsTheContextAndWakesWaiters) {
    auto [ctx, cancel] = withTimeout(background(), std::chrono::milliseconds(20));
    std::atomic<bool> hooked{false};
    ctx->onCancel([&] { hooked = true; });
    ctx->wait();
    EXPECT_TRUE(hooked.load());
    ASSERT_TRUE(ctx->err());
    EXPECT_EQ(ctx->err()->text(), "context deadline exceeded");
    EXPECT_TRUE(ctx->err()->is(errc::deadline_exceeded));
    // A child inherits the earlier deadline and is born done.
    auto [child, cancelChild] = withTimeout(ctx, std::chrono::hours(1));
    EXPECT_TRUE(child->done());
    cancel();
    cancelChild();
}

TEST(Context, SleepWakesOnCancel) {
    auto [ctx, cancel] = withCancel(background());
    std::thread t([c = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c();
    });
    EXPECT_FALSE(ctx->sleepFor(std::chrono::hours(1)));
    t.join();
}

TEST(Error, WrappingKeepsTheCauseRecognisable) {
    Error cause("boom", errc::auth_failed);
    Error wrapped = Error::wrap("load settings", cause);
    EXPECT_EQ(wrapped.text(), "load settings: boom");
    EXPECT_TRUE(wrapped.is(errc::auth_failed));
    Error twice = Error::wrap("outer", wrapped);
    EXPECT_TRUE(twice.is(errc::auth_failed));
    EXPECT_FALSE(twice.is(errc::not_found));
    ASSERT_NE(twice.cause(), nullptr);
    EXPECT_EQ(twice.cause()->text(), "load settings: boom");
}

}  // namespace
}  // namespace orvanta::core
