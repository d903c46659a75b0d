#include "console/account/account_bar.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "console_account/account_fixtures.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using testing::DrainSink;
using testing::ManualClock;
using testing::RecordingBarView;

struct BarFixture : ::testing::Test {
    std::shared_ptr<RecordingBarView> view = std::make_shared<RecordingBarView>();
    DrainSink sink;
    ManualClock clock;
    // Shared with the tasks: a task counts its end after it has left the bar, possibly after the
    // fixture is gone when a test failed early.
    struct Counts {
        std::atomic<int> started{0}, finished{0};
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    std::atomic<int>& started = counts->started;
    std::atomic<int>& finished = counts->finished;
    core::SafeGo go = [counts = counts](std::string name, std::function<void()> fn) {
        EXPECT_EQ(name, "low_balance_blink");
        ++counts->started;
        core::safeGo(std::move(name), [counts, fn = std::move(fn)] {
            fn();
            ++counts->finished;
        });
    };
    std::unique_ptr<AccountBar> bar = std::make_unique<AccountBar>(view, sink, go, clock);

    // Waits for the blink task to arm its next tick, then fires it.
    void tick() {
        ASSERT_TRUE(testing::waitFor([&] { return clock.pendingTimers() > 0; }));
        clock.advance(kBlinkInterval);
    }
};

TEST(AccountBarText, RoleAndLevelTexts) {
    struct Case {
        std::string tier;
        int max;
        std::string level;
    } cases[] = {
        {"vip", 5, "等级：vip（最多5个翻译语言）"},
        {"admin", -1, "等级：管理员（最多无限制个翻译语言）"},
        {"custom", 0, "等级：定制用户（最多0个翻译语言）"},
        {"normal", 2, "等级：普通用户（最多2个翻译语言）"},
        {"flagship", 10, "等级：旗舰用户（最多10个翻译语言）"},
    };
    for (const auto& c : cases) EXPECT_EQ(accountLevelText(c.tier, c.max), c.level) << c.tier;
}

TEST_F(BarFixture, LabelsCapAndBalance) {
    EXPECT_EQ(bar->currentLanguageCap(), -1);
    bar->updateAccountLabels("alice", "normal", 3);
    EXPECT_EQ(view->user, "用户：alice");
    EXPECT_EQ(bar->currentLanguageCap(), 3);
    // A profile refresh has no user name: the user label stays.
    bar->updateAccountLabels("", "flagship", 7);
    EXPECT_EQ(view->user, "用户：alice");
    EXPECT_EQ(view->level, "等级：旗舰用户（最多7个翻译语言）");
    EXPECT_EQ(bar->currentLanguageCap(), 7);
    bar->updateBalanceLabel(-12);
    EXPECT_EQ(view->balance, "余额：-12 元");
}

TEST_F(BarFixture, BlinkAlternatesAndStopsOnClear) {
    bar->showLowBalanceWarning();
    bar->showLowBalanceWarning();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(view->warning, "⚠ 余额不足10分钟，请及时充值");
    for (int i = 0; i < 3; ++i) {
        tick();
        ASSERT_TRUE(testing::pumpUntil(sink, [&] {
            std::lock_guard lock(view->mu);
            return static_cast<int>(view->colors.size()) == i + 1;
        }));
    }
    EXPECT_EQ(view->colors[0], kBlinkAmber);
    EXPECT_EQ(view->colors[1], kBlinkRed);
    EXPECT_EQ(view->colors[2], kBlinkAmber);
    EXPECT_EQ(sink.names().back(), "low_balance_blink_tick");

    bar->clearLowBalanceWarning();
    EXPECT_EQ(view->warning, "");
    tick();
    ASSERT_TRUE(testing::waitFor([&] { return finished.load() == 1; }));
    sink.drain();
    EXPECT_EQ(view->colors.size(), 3u);
}

TEST_F(BarFixture, RestartAfterClearLeavesOneTicker) {
    bar->showLowBalanceWarning();
    ASSERT_TRUE(testing::waitFor([&] { return clock.pendingTimers() == 1; }));
    bar->clearLowBalanceWarning();
    bar->showLowBalanceWarning();
    EXPECT_EQ(started.load(), 2);
    ASSERT_TRUE(testing::waitFor([&] { return clock.pendingTimers() == 2; }));
    clock.advance(kBlinkInterval);
    // The first task sees that its warning was replaced and ends; one tick colour is posted.
    ASSERT_TRUE(testing::waitFor([&] { return finished.load() == 1; }));
    ASSERT_TRUE(testing::pumpUntil(sink, [&] {
        std::lock_guard lock(view->mu);
        return view->colors.size() == 1;
    }));
    bar.reset();  // ends the remaining task (the destructor waits for it to leave the bar's state)
    EXPECT_TRUE(testing::waitFor([&] { return finished.load() == 2; }));
}

}  // namespace
}  // namespace orvanta::console
