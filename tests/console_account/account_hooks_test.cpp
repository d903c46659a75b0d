/*
 * Drives AccountHooks with a real billing client against a local account server, from login
 * through metering to logout and shutdown. The hooks start tasks on other threads, and those post
 * their results to a DrainSink; the test thread plays the UI thread, so a posted result takes
 * effect only when the test drains or pumps the sink. Time moves only when a test advances the
 * manual clock. A metering test selects targets, logs in, passes the result to onLoginSuccess,
 * changes asrRunning and then reports that change with notifyMeterActivity, in this order. Server
 * counters and the fixture's own counters show what happened.
 */
#include "console/account/account_hooks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/temp_home.hpp"
#include "console_account/account_fixtures.hpp"
#include "core/prefs.hpp"
#include "support/account_server.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using testing::AccountServer;
using testing::DrainSink;
using testing::ManualClock;
using testing::pumpUntil;

// The hooks get raw pointers to the sink, bar, languages, preferences and clock, and callbacks
// that capture this fixture. All of these must stay alive until the hooks are gone, which TearDown
// ensures by resetting them first.
struct HooksFixture : ::testing::Test {
    testing::TempHome home;
    AccountServer server;
    DrainSink sink;
    // The bar has a clock of its own, so advancing the meter by a minute does not also move the
    // bar's timers.
    ManualClock meterClock, barClock;
    std::shared_ptr<testing::RecordingBarView> view = std::make_shared<testing::RecordingBarView>();
    AccountBar bar{view, sink, core::safeGoFunc(), barClock};
    LanguageState languages;
    core::MemoryPreferenceStore prefs;
    // Atomic so that the hooks may read them from a task's thread while the test changes them.
    std::atomic<bool> asrRunning{false}, translateEnabled{true};
    std::shared_ptr<billing::Client> client = billing::NewClientWithFailover({server.baseURL()});
    std::unique_ptr<AccountHooks> hooks;

    // Tasks the hooks started that have not ended yet.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);

    // Title and text of each dialog in the order shown; tests read the newest with back().
    std::vector<std::pair<std::string, std::string>> dialogs;
    std::vector<std::string> windowSyncs, statuses;
    int stopASR = 0, loginShown = 0, loginHidden = 0, loginReset = 0, fetched = 0, restored = 0, quits = 0,
        scheduled = 0;

    void SetUp() override {
        AccountHooks::Deps d;
        d.client = client;
        d.sink = &sink;
        d.bar = &bar;
        d.languages = &languages;
        d.prefs = &prefs;
        d.asrRunning = [this] { return asrRunning.load(); };
        d.translateEnabled = [this] { return translateEnabled.load(); };
        d.clock = &meterClock;
        // The count goes up on the starting thread, before the task exists, so a reader never
        // misses a task that was started but has not run yet. The counter is captured by shared
        // pointer, which lets a late task lower it without touching the fixture.
        d.go = [running = running](std::string name, std::function<void()> fn) {
            ++*running;
            core::safeGo(std::move(name), [running, fn = std::move(fn)] {
                fn();
                --*running;
            });
        };
        hooks = std::make_unique<AccountHooks>(std::move(d));
        auto& c = hooks->calls();
        // Clearing the flag as well makes the hooks see recognition as inactive after they stop
        // it, as they would in the running program.
        c.stopASR.set([this] {
            ++stopASR;
            asrRunning = false;
        });
        c.showLoginPage.set([this] { ++loginShown; });
        c.hideLoginPage.set([this] { ++loginHidden; });
        c.resetLoginPrompt.set([this] { ++loginReset; });
        c.fetchRemoteAPIConfig.set([this] { ++fetched; });
        c.restoreWindowsAfterLogin.set([this] { ++restored; });
        c.syncLanguageWindows.set([this](std::string label) { windowSyncs.push_back(std::move(label)); });
        c.scheduleTranslationDebounced.set([this] { ++scheduled; });
        c.setStatusText.set([this](std::string t) { statuses.push_back(std::move(t)); });
        c.showInformation.set([this](std::string t, std::string m) { dialogs.emplace_back(std::move(t), std::move(m)); });
        c.quitApp.set([this] { ++quits; });
    }
    // The hooks go first, while the counters and objects they refer to still exist. The drain then
    // runs whatever they had posted, and held replies are let go last so that no request stays
    // parked in the server.
    void TearDown() override {
        hooks.reset();
        sink.drain();
        server.releaseReplies();
    }

    // Writes the selection directly into the language state and keeps the source language. No cap
    // is applied here; that is left to the hooks.
    void selectTargets(std::vector<std::string> labels) { languages.replaceTargetSet(labels, languages.currentSourceLang()); }

    // Runs the request on the test thread and does not store the token in the client. The
    // fingerprint is the one the device ban test bans. A failed login is recorded as a test
    // failure and yields an empty result.
    billing::LoginResult login(const std::string& user, const std::string& password) {
        auto r = client->Login(user, password, "fp-hooks");
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : billing::LoginResult{};
    }
    // Lets the meter's task arm its timer, then moves one meter interval on.
    void meterTick() {
        // If the clock moved first, a timer armed afterwards would be due a whole interval after
        // the new time, and this tick would never fire.
        ASSERT_TRUE(testing::waitFor([&] { return meterClock.pendingTimers() > 0; }));
        meterClock.advance(billing::kMeterInterval);
    }
    // Matches the title alone; two dialogs share the title 余额不足 with different texts, so tests
    // also compare the text.
    bool dialogShown(const std::string& title) {
        for (const auto& d : dialogs)
            if (d.first == title) return true;
        return false;
    }
    std::vector<std::string> eventNames() {
        std::vector<std::string> out;
        // The reason is appended only if there is one: an "end" with reason "user_stopped" becomes
        // "end:user_stopped", while a plain "start" stays as it is.
        for (const auto& e : server.consumeEvents()) out.push_back(e.event + (e.reason.empty() ? "" : ":" + e.reason));
        return out;
    }
    // A task posted now runs on the next drain: the UI side is not held up.
    bool probeRuns() {
        // The task may capture this local by reference because drain runs it before the function
        // returns.
        bool ran = false;
        sink.post("probe", [&] { ran = true; });
        sink.drain();
        return ran;
    }
};

TEST_F(HooksFixture, LoginSuccessSetsLabelsAppliesAllowanceStartsMeter) {
    server.addAccount("alice", "pw-alice-1", 100, "normal", 2);
    // Four targets against a cap of 2: the first two in order of selection stay, and the later two
    // are dropped.
    selectTargets({"英语", "俄语", "泰语", "韩语"});
    hooks->onLoginSuccess(login("alice", "pw-alice-1"));

    EXPECT_EQ(view->user, "用户：alice");
    EXPECT_EQ(view->level, "等级：普通用户（最多2个翻译语言）");
    EXPECT_EQ(view->balance, "余额：100 元");
    EXPECT_EQ(bar.currentLanguageCap(), 2);
    EXPECT_EQ(languages.targetsExceptSource("中文"), (std::vector<std::string>{"英语", "俄语"}));
    // The saved list is separated by line breaks and starts with the source language, which does
    // not count towards the cap: three entries under a cap of 2.
    EXPECT_EQ(prefs.getString("ui.target_langs", ""), "中文\n英语\n俄语");
    EXPECT_EQ(windowSyncs, (std::vector<std::string>{"sync_language_windows:language_cap_enforced"}));
    // Dropping targets schedules a single translation run, however many were dropped.
    EXPECT_EQ(scheduled, 1);
    ASSERT_TRUE(dialogShown("翻译语言选择已调整"));
    EXPECT_EQ(dialogs.back().second,
              "您当前等级最多可选 2 个翻译语言，之前的选择超出了这个数量，已保留前 2 个，其余已取消勾选。");
    EXPECT_EQ(loginHidden, 1);
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(restored, 1);
    ASSERT_NE(hooks->activeMeter(), nullptr);
    EXPECT_EQ(client->Token().empty(), false);

    // Billable start is reported with the two billed languages; the meter's tick follows.
    EXPECT_FALSE(hooks->isBillableActive());
    // The state is read before the flag changes, because notifyMeterActivity needs the old value
    // to recognise the step from idle to billable.
    bool was = hooks->isBillableActive();
    asrRunning = true;
    hooks->notifyMeterActivity(was);
    // The event is sent by a task, so its arrival has to be awaited before the list is read.
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 1));
    auto events = server.consumeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "start");
    EXPECT_EQ(events[0].languageCount, 2);
    meterTick();
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 2));
    EXPECT_EQ(server.consumeEvents().back().event, "continue");
    // The answer to a usage event carries the new balance back as a UI task of this name.
    ASSERT_TRUE(pumpUntil(sink, [&] { return sink.posted("billing_balance_update"); }));
}

TEST_F(HooksFixture, AllowanceEdgeValues) {
    // With three targets, -1 means no limit and 3 is just met, so neither changes anything or
    // shows a dialog. A cap of 0 is a real limit and removes all three, with one dialog.
    selectTargets({"英语", "俄语", "泰语"});
    hooks->enforceLanguageCap(-1);
    hooks->enforceLanguageCap(3);
    EXPECT_EQ(languages.targetsExceptSource("中文").size(), 3u);
    EXPECT_TRUE(dialogs.empty());
    hooks->enforceLanguageCap(0);
    EXPECT_TRUE(languages.targetsExceptSource("中文").empty());
    EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(HooksFixture, PreflightOutcomes) {
    server.addAccount("bob", "pw-bob-123", 15, "normal", -1);
    int ran = 0;
    // No token yet: the overlay, no dialog, no continuation.
    hooks->billingPreflight([&] { ++ran; });
    // The status text is set during the call itself, before any task is drained, and is cleared
    // when the outcome arrives.
    EXPECT_EQ(view->loginState, "正在检测登录状态...");
    ASSERT_TRUE(pumpUntil(sink, [&] { return loginShown == 1; }));
    EXPECT_EQ(view->loginState, "");
    EXPECT_EQ(loginReset, 1);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(dialogs.empty());

    // From here on the client holds a token, so the preflight gets as far as checking the balance.
    client->SetToken(login("bob", "pw-bob-123").token);
    selectTargets({"英语", "俄语"});
    hooks->billingPreflight([&] { ++ran; });
    ASSERT_TRUE(pumpUntil(sink, [&] { return ran == 1; }));
    EXPECT_TRUE(bar.lowBalanceBlinking());  // 15 / 2 = 7.5 minutes
    EXPECT_EQ(view->balance, "余额：15 元");

    // 20 / 2 = 10 minutes is enough, so the next preflight also has to end the blinking that 7.5
    // minutes started.
    server.setBalance("bob", 20);
    hooks->billingPreflight([&] { ++ran; });
    ASSERT_TRUE(pumpUntil(sink, [&] { return ran == 2; }));
    EXPECT_FALSE(bar.lowBalanceBlinking());

    // An empty balance blocks the continuation, unlike a low one, which only warns: ran stays at
    // 2.
    server.setBalance("bob", 0);
    hooks->billingPreflight([&] { ++ran; });
    ASSERT_TRUE(pumpUntil(sink, [&] { return dialogShown("余额不足"); }));
    EXPECT_EQ(dialogs.back().second, "当前余额为0，请联系管理员充值后再试。");
    EXPECT_EQ(ran, 2);

    // An error answer from the server is told to the user as a failed connection, and the
    // continuation does not run.
    server.injectReply("/api/v1/session", 500, R"({"error":"internal"})");
    hooks->billingPreflight([&] { ++ran; });
    ASSERT_TRUE(pumpUntil(sink, [&] { return dialogShown("无法连接服务器"); }));
    EXPECT_EQ(dialogs.back().second, "请检查网络后重试。");
    EXPECT_EQ(ran, 2);
}

TEST_F(HooksFixture, InsufficientBalanceWhileMeteringStopsRecognition) {
    server.addAccount("carol", "pw-carol-1", 1, "normal", -1);
    selectTargets({"英语", "俄语"});
    hooks->onLoginSuccess(login("carol", "pw-carol-1"));
    asrRunning = true;
    // False is the state before the change: nothing was billable until asrRunning was set on the
    // line above.
    hooks->notifyMeterActivity(false);
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 1));
    meterTick();  // two languages for a minute cost 2 credits; 1 is left
    ASSERT_TRUE(pumpUntil(sink, [&] { return dialogShown("余额不足"); }));
    EXPECT_EQ(stopASR, 1);
    EXPECT_EQ(dialogs.back().second, "余额已用尽，翻译已停止，请联系管理员充值后再试。");
}

TEST_F(HooksFixture, RevokedSessionShowsOverlayAgain) {
    server.addAccount("dave", "pw-dave-12", 100, "normal", -1);
    selectTargets({"英语"});
    hooks->onLoginSuccess(login("dave", "pw-dave-12"));
    asrRunning = true;
    hooks->notifyMeterActivity(false);
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 1));
    // Only the server side forgets the session. The client still holds its token, so the next tick
    // is sent and refused.
    server.revokeSessions("dave");
    meterTick();
    ASSERT_TRUE(pumpUntil(sink, [&] { return loginShown == 1; }));
    EXPECT_EQ(stopASR, 1);
    EXPECT_TRUE(dialogShown("需要重新登录"));
    // The meter is already gone when the overlay appears, so a new login can start a fresh one.
    EXPECT_EQ(hooks->activeMeter(), nullptr);
    // The "end" was attempted for the billable activity.
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 3));  // start, the refused tick, the end
    auto events = server.consumeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().event, "start");
    // Late verdicts of the old meter are dropped.
    sink.drain();
    EXPECT_EQ(loginShown, 1);
}

TEST_F(HooksFixture, DeviceBanShowsDialogAndQuitsThreeSecondsLater) {
    server.addAccount("erin", "pw-erin-12", 100, "normal", -1);
    hooks->onLoginSuccess(login("erin", "pw-erin-12"));
    // The login came before the ban, so it is the meter's next idle tick that discovers it.
    server.banDevice("fp-hooks");
    meterTick();
    ASSERT_TRUE(pumpUntil(sink, [&] { return dialogShown("设备已被封禁"); }));
    EXPECT_EQ(dialogs.back().second, "此设备已被禁止使用本软件，程序即将退出。");
    EXPECT_EQ(hooks->activeMeter(), nullptr);
    // The delay to quitting runs on the meter's clock: 2999 ms is one short of it and the next
    // millisecond completes 3000. Each advance needs a drain after it, because the quit is itself
    // posted to the sink; without the drain the first check would prove nothing.
    meterClock.advance(std::chrono::milliseconds(2999));
    sink.drain();
    EXPECT_EQ(quits, 0);
    meterClock.advance(std::chrono::milliseconds(1));
    sink.drain();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(sink.posted("device_banned_quit"));
}

TEST_F(HooksFixture, LogoutEndsActivityAndClearsSelection) {
    server.addAccount("fay", "pw-fay-123", 100, "normal", -1);
    selectTargets({"英语", "泰语"});
    // The result is kept because the token is needed after the client has forgotten it, to ask the
    // server whether the session still exists.
    auto result = login("fay", "pw-fay-123");
    hooks->onLoginSuccess(result);
    asrRunning = true;
    hooks->notifyMeterActivity(false);
    hooks->logoutSession();
    // No drain has run up to here, so logoutSession stops recognition within the call itself
    // rather than through a posted task.
    EXPECT_EQ(stopASR, 1);
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 2));
    auto events = server.consumeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, "end");
    EXPECT_EQ(events[1].reason, "user_stopped");
    EXPECT_TRUE(client->Token().empty());
    // The local token is cleared at once, while the logout reaches the server in the background
    // and has to be awaited.
    ASSERT_TRUE(testing::waitFor([&] { return !server.sessionValid(result.token); }));
    EXPECT_TRUE(languages.targetsExceptSource("中文").empty());
    EXPECT_EQ(windowSyncs.back(), "sync_language_windows:clear_selected_translation_languages");
    EXPECT_EQ(loginShown, 1);
    EXPECT_EQ(view->user, "用户：fay");  // the bar keeps the old account until the next login
}

TEST_F(HooksFixture, ShutdownSendsAppClosed) {
    server.addAccount("gus", "pw-gus-123", 100, "normal", -1);
    selectTargets({"英语"});
    hooks->onLoginSuccess(login("gus", "pw-gus-123"));
    asrRunning = true;
    hooks->notifyMeterActivity(false);
    // shutdownMeter issues the final "end" and awaitShutdown blocks until it is delivered, so the
    // events can be read straight afterwards without polling.
    hooks->shutdownMeter();
    hooks->awaitShutdown();
    auto events = server.consumeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].reason, "app_closed");
}

// The account server takes each usage event and then sits on its answer: the UI side goes on at
// once, and the events still reach the server one by one in the order of the changes, the
// meter's "continue" after the "start" it follows and the "end" after that.
TEST_F(HooksFixture, UsageEventsNeverHoldTheUIAndArriveInOrder) {
    server.addAccount("hal", "pw-hal-1234", 100, "normal", -1);
    selectTargets({"英语", "俄语"});
    hooks->onLoginSuccess(login("hal", "pw-hal-1234"));
    // Set after the login, so that only usage events are held. The server still receives and
    // counts them.
    server.holdReplies("/api/v1/consume");

    asrRunning = true;
    hooks->notifyMeterActivity(false);
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 1));
    EXPECT_TRUE(probeRuns()) << "UI tasks run while the start is unanswered";
    meterTick();  // the minute's "continue" waits behind the unanswered start
    EXPECT_TRUE(probeRuns());
    // Real time for a wrongly sent second event to arrive; without the pause the count of 1 could
    // simply be read too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.count("/api/v1/consume"), 1u) << "nothing overtakes an event on its way";
    server.releaseReplies();
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 2));
    ASSERT_TRUE(pumpUntil(sink, [&] { return sink.posted("billing_balance_update"); }));

    // Releasing ended the first hold, so the "end" needs a new one.
    server.holdReplies("/api/v1/consume");
    bool was = hooks->isBillableActive();
    asrRunning = false;
    hooks->notifyMeterActivity(was);
    EXPECT_TRUE(probeRuns()) << "UI tasks run while the end is unanswered";
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 3));
    server.releaseReplies();
    // Waits for answers and not just arrivals, because the status of each event is checked below.
    ASSERT_TRUE(testing::waitFor([&] { return server.answered("/api/v1/consume") == 3; }));

    EXPECT_EQ(eventNames(), (std::vector<std::string>{"start", "continue", "end:user_stopped"}));
    auto events = server.consumeEvents();
    // The meter interval is 60000 ms; the time the server sat on the start neither adds to it nor
    // shortens it.
    EXPECT_EQ(events[1].activeMs, 60000) << "the continue counts from the start";
    EXPECT_EQ(events[1].languageCount, 2);
    for (const auto& e : events) EXPECT_EQ(e.status, 200);
}

// A start that the server refuses for lack of balance ends as a refusal during metering does:
// recognition stops and the operator is told.
TEST_F(HooksFixture, ARefusedStartStopsRecognition) {
    server.addAccount("ian", "pw-ian-1234", 5, "normal", -1);
    selectTargets({"英语"});
    hooks->onLoginSuccess(login("ian", "pw-ian-1234"));
    // The balance is emptied after the login, so the hooks learn of it only from the refusal of
    // the start.
    server.setBalance("ian", 0);
    asrRunning = true;
    hooks->notifyMeterActivity(false);
    EXPECT_TRUE(probeRuns());
    ASSERT_TRUE(pumpUntil(sink, [&] { return dialogShown("余额不足"); }));
    EXPECT_EQ(dialogs.back().second, "余额已用尽，翻译已停止，请联系管理员充值后再试。");
    EXPECT_EQ(stopASR, 1);
    // A refused start opened no billed activity, so no "end" follows it.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"start"}));
}

// Closing while the server sits on a start: the close returns at once, and everything owed to
// the server (the start and the final "end") gets one request time-out in all, however many
// events wait; then it is given up.
TEST_F(HooksFixture, CloseWithAHangingServerEndsWithinOneTimeOut) {
    server.addAccount("jo", "pw-jo-12345", 100, "normal", -1);
    selectTargets({"英语"});
    hooks->onLoginSuccess(login("jo", "pw-jo-12345"));
    server.holdReplies("/api/v1/consume");
    asrRunning = true;
    hooks->notifyMeterActivity(false);
    ASSERT_TRUE(server.waitForCount("/api/v1/consume", 1));

    hooks->shutdownMeter();
    EXPECT_TRUE(probeRuns()) << "the close does not wait for the server";
    // awaitShutdown blocks, and the test thread has to stay free to move the clock, so the wait
    // runs on a thread of its own.
    auto closed = std::async(std::launch::async, [&] { hooks->awaitShutdown(); });
    // Time moves only once the close waits on its time-out (a timer one time-out from the
    // close): a clock moved before would leave the wait's timer a whole time-out ahead.
    ASSERT_TRUE(testing::waitFor([&] { return meterClock.hasTimerDueIn(billing::kRequestTimeout); }));
    // One millisecond short of the time-out the close must still be waiting; the last millisecond
    // then has to free it. The waits on the future use real time, only the time-out uses the
    // manual clock.
    meterClock.advance(billing::kRequestTimeout - std::chrono::milliseconds(1));
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "gave up before one time-out";
    meterClock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "still waiting after one time-out";
    EXPECT_EQ(server.count("/api/v1/consume"), 1u) << "the end never left behind the unanswered start";
}

// The hooks going away while a meter's call hangs: the call is aborted and every task the hooks
// started has ended before their members go.
TEST_F(HooksFixture, GoingAwayEndsEveryTaskOfTheHooks) {
    server.addAccount("kim", "pw-kim-1234", 100, "normal", -1);
    // No targets are selected and recognition is off, so the meter has nothing to bill and its
    // tick goes to the session address.
    hooks->onLoginSuccess(login("kim", "pw-kim-1234"));
    server.holdReplies("/api/v1/session");
    meterTick();  // an idle tick: a heartbeat the server sits on
    ASSERT_TRUE(server.waitForCount("/api/v1/session", 1));
    hooks->billingPreflight([] {});
    ASSERT_TRUE(server.waitForCount("/api/v1/session", 2));
    // One task is the meter with its held heartbeat, the other the preflight just started.
    EXPECT_EQ(running->load(), 2);
    hooks.reset();
    // Read without waiting: the reset may return only once both tasks have ended, since they use
    // the hooks' members.
    EXPECT_EQ(running->load(), 0);
    // No answer was given, so the tasks ended by being aborted and not because the server let them
    // finish.
    EXPECT_EQ(server.answered("/api/v1/session"), 0u);
    sink.drain();
    EXPECT_TRUE(dialogs.empty()) << "nothing of the hooks runs after they are gone";
}

}  // namespace
}  // namespace orvanta::console
