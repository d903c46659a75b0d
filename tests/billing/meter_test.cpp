/*
 * Drives a billing meter against a test account server on a hand-moved clock, and checks what
 * reaches the server and which callbacks fire. The fixture logs a client in and turns each
 * callback into a line of text; a test changes the state or the server, moves time, then compares
 * the lines and the recorded events. Run works on its own thread while the notices come from the
 * test's thread, so state and log each have a mutex. Call run() before tick(), which counts due
 * times from the start recorded there.
 */
#include "billing/meter.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "billing/net_transport.hpp"
#include "support/account_server.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::billing {
namespace {

using testing::AccountServer;
using namespace std::chrono_literals;

constexpr const char* kDevice = "meter-test-device";

using orvanta::testing::eventually;

// A logged-in client, a meter on a manual clock and a record of every callback.
class MeterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server.addAccount("mia", "pw", 100, "normal", 2);
        client = NewClientWithFailover({server.baseURL()}, makeNetTransport(2s), 2s);
        ASSERT_TRUE(client->Login("mia", "pw", kDevice));
        meter = makeMeter();
    }
    // The thread must be joined before the fixture goes: it uses the members, and destroying a
    // joinable std::thread ends the process.
    void TearDown() override { stop(); }

    std::shared_ptr<Meter> makeMeter() {
        auto m = NewMeter(
            client, kMeterInterval,
            [this] {
                std::lock_guard lock(stateMu);
                return state;
            },
            clock);
        auto note = [this](std::string s) {
            std::lock_guard lock(logMu);
            log.push_back(std::move(s));
        };
        m->OnBalanceUpdate = [note](std::int64_t b) { note("balance " + std::to_string(b)); };
        m->OnProfileUpdate = [note](const std::string& t, int n) { note("profile " + t + " " + std::to_string(n)); };
        m->OnLowBalanceWarning = [note](bool on) { note(on ? "low on" : "low off"); };
        m->OnInsufficientBalance = [note] { note("insufficient"); };
        m->OnSessionRevoked = [note] { note("revoked"); };
        m->OnDeviceBanned = [note] { note("banned"); };
        m->OnConnectionLost = [note] { note("lost"); };
        m->OnConnectionRestored = [note] { note("restored"); };
        return m;
    }

    void run() {
        auto [ctx, cancel] = core::withCancel(core::background());
        cancelRun = cancel;
        runStart = clock.now();
        // The context is copied into the lambda because the thread outlives this function's
        // locals. The wait below makes sure that a later advance finds the first tick armed.
        runner = std::thread([this, ctx = ctx] { meter->Run(ctx); });
        ASSERT_TRUE(eventually([this] { return clock.pendingTimers() == 1; }));
    }
    // Can be called repeatedly or without a run(): an unset cancelRun and an unjoinable thread are
    // skipped. Cancelling comes first because the join waits for Run to return.
    void stop() {
        if (cancelRun) cancelRun();
        if (runner.joinable()) runner.join();
        cancelRun = nullptr;
    }
    // Time moves exactly to the next tick; returns once its server call is answered and the next
    // tick is armed.
    void tick() {
        auto before = meter->TickCount();
        // Counted from runStart, so partial advances do not shift the schedule. With a 60 s
        // interval, one tick done and the clock at 80 s, the next is due at 120 s and time moves
        // 40 s.
        auto due = runStart + (before + 1) * kMeterInterval;
        clock.advance(due - clock.now());
        ASSERT_TRUE(eventually([&] { return meter->TickCount() == before + 1 && clock.pendingTimers() == 1; }));
    }
    void setState(bool asr, bool translate, int n) {
        std::lock_guard lock(stateMu);
        state = {asr, translate, n};
    }
    // Empties the log as it reads it, so a check sees just the callbacks since the previous call.
    std::vector<std::string> takeLog() {
        std::lock_guard lock(logMu);
        return std::exchange(log, {});
    }

    // Members are destroyed in reverse order, so the server and clock outlive the fixture's hold
    // on the client and the meter.
    AccountServer server;
    testing::ManualClock clock;
    std::shared_ptr<Client> client;
    std::shared_ptr<Meter> meter;
    std::mutex stateMu;
    MeterState state;
    std::mutex logMu;
    std::vector<std::string> log;
    core::CancelFunc cancelRun;
    std::chrono::steady_clock::time_point runStart;
    std::thread runner;
};

using Log = std::vector<std::string>;

TEST_F(MeterFixture, IdleTicksAreHeartbeatsThatRefreshBalanceAndProfile) {
    run();
    tick();
    EXPECT_EQ(takeLog(), (Log{"balance 100", "profile normal 2"}));
    server.setProfile("mia", "flagship", 5);
    server.setBalance("mia", 80);
    tick();
    EXPECT_EQ(takeLog(), (Log{"balance 80", "profile flagship 5"}));
    EXPECT_EQ(server.count("/api/v1/session"), 2u);
    EXPECT_EQ(server.count("/api/v1/consume"), 0u);
}

// Ticks fall at 60, 120, 180, 240 and 300 s and the start at 80 s, which gives spans of 40, 60 and
// 60 s. The 15 s advance to 195 s reaches no tick, so the end still carries a full 60 s.
TEST_F(MeterFixture, StartContinueAndEndCarryTheTimeSinceThePreviousEvent) {
    run();
    tick();
    takeLog();
    clock.advance(20s);
    // The state is set before the notice because a tick that found it idle would send an end.
    setState(true, true, 2);
    meter->NotifyStart(2);
    tick();  // 40 s after the start
    tick();
    // Translation switched off between ticks without NotifyStop: the tick ends it.
    setState(true, false, 2);
    clock.advance(15s);
    ASSERT_TRUE(eventually([&] { return clock.pendingTimers() == 1; }));
    tick();
    tick();  // back to heartbeats

    auto events = server.consumeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, "start");
    EXPECT_EQ(events[0].activeMs, 0);
    EXPECT_EQ(events[1].event, "continue");
    EXPECT_EQ(events[1].activeMs, 40000);
    EXPECT_EQ(events[2].event, "continue");
    EXPECT_EQ(events[2].activeMs, 60000);
    EXPECT_EQ(events[3].event, "end");
    EXPECT_EQ(events[3].reason, "user_stopped");
    EXPECT_EQ(events[3].activeMs, 60000);
    EXPECT_EQ(events[3].languageCount, 2);
    for (const auto& e : events) EXPECT_EQ(e.status, 200);
    EXPECT_EQ(server.count("/api/v1/session"), 2u);
    // 160 s of two languages: 5333 millicredits.
    EXPECT_EQ(server.balanceMillicredits("mia"), 100000 - 1333 - 2000 - 2000);
    auto log = takeLog();
    EXPECT_EQ(log.back(), "profile normal 2");
}

// No thread runs here: both notices make their call and fire the callbacks before returning. Half
// a minute of one language takes 0.5 of 100 credits, and the remaining 99.5 is reported as 99.
TEST_F(MeterFixture, NotifyStopSendsTheCallersReason) {
    setState(true, true, 1);
    meter->NotifyStart(1);
    clock.advance(30s);
    meter->NotifyStop("app_closed", 1);
    auto events = server.consumeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, "end");
    EXPECT_EQ(events[1].reason, "app_closed");
    EXPECT_EQ(events[1].activeMs, 30000);
    EXPECT_EQ(takeLog(), (Log{"balance 100", "low off", "balance 99", "low off"}));
}

// Each change of billable activity reaches the server once, whether the console's notice or the
// meter's own tick reports it first.
TEST_F(MeterFixture, AStartOrEndAlreadyReportedIsNotSentAgain) {
    run();
    setState(true, true, 1);
    tick();  // the tick finds the activity billable before the console's notice
    meter->NotifyStart(1);
    setState(false, true, 1);
    tick();  // and ends it before the console's notice
    meter->NotifyStop("user_stopped", 1);
    meter->NotifyStop("user_stopped", 1);
    // The state still has its first flag off, so this start goes out on the notice alone.
    meter->NotifyStart(1);  // a real new start
    auto events = server.consumeEvents();
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.event);
    EXPECT_EQ(names, (std::vector<std::string>{"start", "end", "start"}));
}

TEST_F(MeterFixture, ConnectionLostOnTheThirdFailureAndRestoredOnSuccess) {
    run();
    server.injectReply("/api/v1/session", 503, "", 2);
    tick();
    tick();
    tick();  // success between: the count starts again
    takeLog();
    // Four requests get the 503: the third failure reports the loss, and the fifth tick gets a
    // real answer, which reports the recovery before the balance.
    server.injectReply("/api/v1/session", 503, "", 4);
    tick();
    tick();
    EXPECT_EQ(takeLog(), Log{}) << "two failures report nothing";
    tick();
    EXPECT_EQ(takeLog(), Log{"lost"});
    tick();
    EXPECT_EQ(takeLog(), Log{}) << "a fourth failure reports nothing more";
    tick();
    EXPECT_EQ(takeLog(), (Log{"restored", "balance 100", "profile normal 2"}));
}

TEST_F(MeterFixture, InsufficientBalanceReportsZeroAndResetsTheFailures) {
    server.setBalance("mia", 1);
    setState(true, true, 2);
    run();
    server.injectReply("/api/v1/consume", 500, "oops", 2);
    meter->NotifyStart(2);  // failure 1; the meter is active all the same
    tick();                 // "continue", failure 2
    tick();                 // "continue": 60 s of two languages = 2 credits > 1
    EXPECT_EQ(takeLog(), (Log{"balance 0", "insufficient"}));
    // Two failures came before the refusal, so without a reset the first of these would be the
    // third and log "lost".
    server.injectReply("/api/v1/consume", 500, "oops", 2);
    tick();
    tick();
    EXPECT_EQ(takeLog(), Log{}) << "the refusal counted as a success for the connection";
}

TEST_F(MeterFixture, RevocationAndDeviceBanAreReportedAlone) {
    run();
    // Two failures come first so that a revocation counted as the third would log "lost".
    server.injectReply("/api/v1/session", 503, "", 2);
    tick();
    tick();
    server.revokeSessions("mia");
    tick();
    EXPECT_EQ(takeLog(), Log{"revoked"});
    tick();
    EXPECT_EQ(takeLog(), Log{"revoked"}) << "no connection loss: the failure count was untouched";

    ASSERT_TRUE(client->Login("mia", "pw", kDevice));
    // The old thread reaches the meter through the fixture's member, so it must be joined before
    // that member is replaced.
    stop();
    meter = makeMeter();
    run();
    server.banDevice(kDevice);
    tick();
    EXPECT_EQ(takeLog(), Log{"banned"});
}

TEST_F(MeterFixture, CancelledBeforeTheFirstIntervalMakesNoCall) {
    run();
    stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(5 * kMeterInterval);
    EXPECT_EQ(server.count("/api/v1/session") + server.count("/api/v1/consume"), 0u);
    EXPECT_TRUE(meter->Retired());
}

TEST_F(MeterFixture, ACancelledMetersLateAnswerDoesNotActOnTheNextLogin) {
    run();
    // The heartbeat is in flight when the login is replaced and the meter cancelled.
    server.setReplyDelay("/api/v1/session", 300ms);
    server.revokeSessions("mia");
    // The clock is moved directly, since tick() would wait for the answer that has to stay in
    // flight here.
    clock.advance(kMeterInterval);
    ASSERT_TRUE(server.waitForCount("/api/v1/session", 1));
    // Cancels without joining; stop() would wait for the late answer before the new login could
    // happen.
    cancelRun();
    ASSERT_TRUE(client->Login("mia", "pw", kDevice));
    std::string second = client->Token();
    runner.join();
    EXPECT_EQ(takeLog(), Log{}) << "the revocation answer belongs to the cancelled meter";

    // A caller still holding the old meter can still send through it; it speaks for the old
    // login only.
    server.setReplyDelay("/api/v1/session", 0ms);
    meter->NotifyStart(1);
    EXPECT_EQ(takeLog(), Log{});
    auto events = server.consumeEvents();
    ASSERT_EQ(events.size(), 0u) << "refused before the ledger: the old token is no session";
    // The old meter must not borrow the new login's token, and the refusal it gets must leave the
    // client's token and the new session intact.
    EXPECT_NE(server.requests().back().authorization.value_or(""), "Bearer " + second);
    EXPECT_EQ(client->Token(), second);
    EXPECT_TRUE(server.sessionValid(second));

    // The new meter uses the new login.
    meter = makeMeter();
    setState(true, true, 1);
    meter->NotifyStart(1);
    events = server.consumeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, second);
    EXPECT_EQ(events[0].status, 200);
}

}  // namespace
}  // namespace orvanta::billing
