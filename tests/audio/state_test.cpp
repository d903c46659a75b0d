/*
 * Checks the audio state as a publisher: an update changes the state and queues a full copy for
 * its subscribers, while Snapshot hands back the current copy. A subscription made after the first
 * update starts with the current copy, and a full queue drops its oldest entries. The tests run
 * updates in a fixed order and read both sides, once with a writer thread racing the
 * subscriptions, and check the JSON keys last.
 */
#include "audio/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/manual_clock.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;

TEST(AudioState, LevelIsClampedAndSmoothed) {
    State s;
    s.UpdateLevel(0.5);
    EXPECT_DOUBLE_EQ(s.Snapshot().Level, 0.5);
    // A fall is smoothed: the new level is 0.65 of the old one when the input is 0, so 0.5 gives
    // 0.325 and then 0.21125. The -1 further down is clamped to 0 first and so decays by the same
    // factor.
    s.UpdateLevel(0);
    EXPECT_DOUBLE_EQ(s.Snapshot().Level, 0.325);
    s.UpdateLevel(0);
    EXPECT_DOUBLE_EQ(s.Snapshot().Level, 0.21125);
    s.UpdateLevel(-1);
    EXPECT_DOUBLE_EQ(s.Snapshot().Level, 0.65 * 0.21125);

    State first;
    first.UpdateLevel(2);
    EXPECT_DOUBLE_EQ(first.Snapshot().Level, 1.0);
    State negative;
    negative.UpdateLevel(-1);
    EXPECT_DOUBLE_EQ(negative.Snapshot().Level, 0.0);
    // NaN must not get into the level, since a smoothed value would carry it into later updates.
    negative.UpdateLevel(std::nan(""));
    EXPECT_DOUBLE_EQ(negative.Snapshot().Level, 0.0);
}

TEST(AudioState, SubscribersGetFullCopiesOfEveryUpdate) {
    testing::ManualClock clock;
    State s(clock);
    auto before = s.Subscribe(4);
    EXPECT_EQ(before.queue->size(), 0u);  // nothing to show yet

    s.UpdateDevices({Device{.Label = "Mic", .DeviceID = "mic"}});
    s.UpdateSelectedDevice("mic");
    s.UpdateCaptureRunning(true);
    clock.advance(5ms);
    s.UpdateLastError("boom");
    clock.advance(5ms);
    s.UpdateLastError("boom");  // the same text is broadcast again, newly stamped

    // Five updates were made, so the oldest copy, that of UpdateDevices, has been dropped and
    // got[0] comes from UpdateSelectedDevice.
    auto got = before.queue->drain();
    ASSERT_EQ(got.size(), 4u);  // capacity 4 keeps the newest four
    EXPECT_EQ(got[0].SelectedDeviceID, "mic");
    EXPECT_TRUE(got[1].CaptureRunning);
    EXPECT_EQ(got[2].LastError, "boom");
    EXPECT_EQ(got[3].LastError, "boom");
    ASSERT_TRUE(got[2].UpdatedAt && got[3].UpdatedAt);
    EXPECT_EQ(*got[3].UpdatedAt - *got[2].UpdatedAt, 5ms);
    ASSERT_EQ(got[3].Devices.size(), 1u);

    // A copy changed by its receiver changes nothing else.
    got[3].Devices.clear();
    EXPECT_EQ(s.Snapshot().Devices.size(), 1u);

    // A capacity of 0 is raised to 1, otherwise the first copy would have no room.
    auto after = s.Subscribe(0);
    EXPECT_EQ(after.queue->capacity(), 1u);
    auto initial = after.queue->tryTake();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->LastError, "boom");
    EXPECT_EQ(initial->Devices.size(), 1u);

    before.cancel();
    before.cancel();  // a second cancel does nothing
    EXPECT_TRUE(before.queue->closed());
    s.UpdateLevel(0.3);
    EXPECT_EQ(before.queue->size(), 0u);
    EXPECT_EQ(after.queue->size(), 1u);
}

TEST(AudioState, SixteenNewestCopiesAreKept) {
    State s;
    auto sub = s.Subscribe(16);
    for (int i = 0; i < 40; ++i) s.UpdateLastError(std::to_string(i));
    auto got = sub.queue->drain();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got.front().LastError, "24");
    EXPECT_EQ(got.back().LastError, "39");
}

TEST(AudioState, FirstCopyOfASubscriptionIsNeverOvertaken) {
    // Updates numbered in order; every subscription must see them in order, its first copy included.
    State s;
    // Gives every subscription a first copy to compare and std::stol a number to parse.
    s.UpdateLastError("0");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) s.UpdateLastError(std::to_string(i));
    });
    int disorders = 0;
    for (int round = 0; round < 2000; ++round) {
        auto sub = s.Subscribe(64);
        std::this_thread::yield();
        // Cancelling closes the queue but keeps what it holds, so the drain below sees a finished
        // sequence. Copies dropped for lack of room leave gaps, which do not count as disorder.
        sub.cancel();
        long last = -1;
        for (auto& snap : sub.queue->drain()) {
            long n = std::stol(snap.LastError);
            if (n < last) ++disorders;
            last = n;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(disorders, 0);
}

TEST(AudioState, SerialisedKeys) {
    State s;
    // Only the label and id are set; the other device values checked here are defaults.
    s.UpdateDevices({Device{.Label = "Mic", .DeviceID = "mic"}});
    nlohmann::json j = s.Snapshot();
    EXPECT_EQ(j["devices"][0]["kind"], "audioinput");
    EXPECT_EQ(j["devices"][0]["device_id"], "mic");
    EXPECT_EQ(j["devices"][0]["group_id"], "");
    EXPECT_EQ(j["devices"][0]["channel_count"], 1);
    EXPECT_EQ(j["devices"][0]["sample_rate"], 16000);
    EXPECT_TRUE(j.contains("selected_device_id") && j.contains("level") && j.contains("capture_running") &&
                j.contains("last_error") && j.contains("updated_at"));
}

}  // namespace
}  // namespace orvanta::audio
