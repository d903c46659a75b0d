// Capture while the sound server stalls or dies. Each test runs a private daemon of its own, so
// the shared one of the test runner is never disturbed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/pulse_fixture.hpp"
#include "audio/recorder.hpp"
#include "support/eventually.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;
using testing::PrivateDaemon;
using testing::ToneSource;

constexpr auto kWait = 15s;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kWait) {
    return orvanta::testing::eventually(pred, limit);
}

class ServerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::runCommand("command -v pulseaudio").status != 0) GTEST_SKIP() << "pulseaudio is not installed";
        daemon = std::make_unique<PrivateDaemon>(testing::tempDir("orvanta-pulse-loss"));
        ASSERT_TRUE(daemon->start()) << daemon->log();
        source = std::make_unique<ToneSource>("orvanta_loss", 48000, 2, "OrvantaLoss");
        ASSERT_TRUE(source->ok()) << source->sinkModule.error() << source->sourceModule.error();
        recorder.SetChunkDurationMS(80);
        recorder.SetSelectedDevice(source->source);
    }
    void TearDown() override {
        if (daemon) daemon->resume();
        source.reset();
        if (daemon) daemon->stop();
    }

    // Stop with the 3 s limit of the console; success means the capture thread really finished.
    core::Status stopWithinLimit() {
        auto [ctx, cancel] = core::withTimeout(core::background(), 3s);
        auto st = recorder.Stop(ctx);
        cancel();
        return st;
    }

    // Capture runs and delivers chunks.
    void startCapturing(core::Subscription<PCMChunk>& sub) {
        ASSERT_TRUE(recorder.Start());
        auto c = sub.queue->takeFor(kWait);
        ASSERT_TRUE(c);
        ASSERT_EQ(c->Status, ChunkStatus::First);
    }

    std::unique_ptr<PrivateDaemon> daemon;
    std::unique_ptr<ToneSource> source;
    State state;
    Recorder recorder{state};
};

TEST_F(ServerLoss, StopFinishesWhileTheServerIsSuspended) {
    auto sub = recorder.SubscribeChunks(1024);
    startCapturing(sub);
    ASSERT_TRUE(daemon->suspend());
    std::this_thread::sleep_for(100ms);
    auto st = stopWithinLimit();
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
    std::optional<PCMChunk> last;
    while (auto c = sub.queue->tryTake()) last = c;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Status, ChunkStatus::EndOfStream);
}

TEST_F(ServerLoss, ADeadServerIsADeviceErrorAndStopStillFinishes) {
    auto sub = recorder.SubscribeChunks(1024);
    startCapturing(sub);
    daemon->stop();
    ASSERT_TRUE(eventually([&] { return !state.Snapshot().LastError.empty(); }));
    EXPECT_NE(state.Snapshot().LastError.find(" failed: 0x"), std::string::npos) << state.Snapshot().LastError;
    EXPECT_TRUE(state.Snapshot().CaptureRunning);  // recovering, not ended
    // The reopen attempts find no server at all.
    ASSERT_TRUE(eventually([&] { return state.Snapshot().LastError == "pa_context_connect failed: 0x00000006"; }))
        << state.Snapshot().LastError;

    auto st = stopWithinLimit();
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
    int endOfStream = 0;
    while (auto c = sub.queue->tryTake()) endOfStream += c->Status == ChunkStatus::EndOfStream;
    EXPECT_EQ(endOfStream, 1);

    // Without a server a start fails with the listing's error, and says so.
    auto again = recorder.Start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "pa_context_connect failed: 0x00000006");
    EXPECT_EQ(state.Snapshot().LastError, again.error().text());
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
}

TEST_F(ServerLoss, AStartAgainstASuspendedServerGivesUpAndStopsCleanly) {
    // The listing waits for the server's answer only for a while, then fails with a time-out.
    ASSERT_TRUE(daemon->suspend());
    auto st = recorder.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "pa_context_connect failed: 0x00000008");
    daemon->resume();
    auto sub = recorder.SubscribeChunks(1024);
    startCapturing(sub);
    ASSERT_TRUE(stopWithinLimit());
}

}  // namespace
}  // namespace orvanta::audio
