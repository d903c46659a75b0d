/*
 * Runs a real Recorder against the scripted backend and checks what a user of it sees: the chunks
 * in a subscription's queue, the state snapshots, and which devices were opened. A test usually
 * scripts packets or errors, calls Start, waits for a chunk or a state change, and ends with Stop,
 * which adds one end-of-stream chunk for the session. Waits for something to happen are bounded by
 * a limit; short fixed sleeps appear only where a test must show that nothing more arrives.
 */
#include "audio/recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio/fake_capture_backend.hpp"
#include "audio/test_signals.hpp"
#include "support/eventually.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;
using testing::FakeCaptureBackend;

constexpr auto kWait = 10s;  // generous: real threads on a loaded machine

// 10 ms of 48 kHz stereo float: 160 samples after conversion, so 8 of them make one 80 ms chunk.
std::vector<std::vector<std::uint8_t>> packets(int n, double amplitude = 0.3) {
    // 480 frames at 48 kHz are 10 ms. The last argument moves on by 480 a packet, so packet 3 is
    // given 1440; a new call starts again from 0.
    auto f = testing::floatFormat(2, 48000);
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < n; ++i) out.push_back(testing::sinePacket(f, 480, 440, amplitude, 480LL * i));
    return out;
}

// The time runs from this call, so build the context right where it is passed to Stop. The list of
// cancel functions has no lock and is meant for the test's own thread.
core::ContextPtr within(std::chrono::milliseconds d) {
    static std::vector<core::CancelFunc> keep;  // the contexts only need to end by themselves
    auto [ctx, cancel] = core::withTimeout(core::background(), d);
    keep.push_back(cancel);
    return ctx;
}

// For conditions on state snapshots: a change of State does not signal the backend's condition
// variable, so waitFor() would not wake for it.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kWait) {
    return orvanta::testing::eventually(pred, limit);
}

class RecorderTest : public ::testing::Test {
protected:
    // The backend has to be owned by a shared_ptr, because its open() calls shared_from_this().
    // The recorder is declared last, so it is destroyed before the state and the backend it was
    // given.
    RecorderTest() : backend(std::make_shared<FakeCaptureBackend>()), recorder(state, backend) {
        recorder.SetChunkDurationMS(80);
    }

    // Gives an empty optional after 10 s without a chunk, so assert on the result before reading
    // it.
    std::optional<PCMChunk> nextChunk(const core::Subscription<PCMChunk>& sub) { return sub.queue->takeFor(kWait); }

    State state;
    std::shared_ptr<FakeCaptureBackend> backend;
    Recorder recorder;
};

// The whole life of one session: two chunks of audio, a change of selection while it runs, and a
// stop.
TEST_F(RecorderTest, CapturesChunksAndEndsTheStreamOnStop) {
    auto sub = recorder.SubscribeChunks(64);
    // A large queue, so that the snapshot with the highest level is still there when the queue is
    // drained at the end.
    auto states = state.Subscribe(1024);
    // 16 packets of 10 ms make exactly two 80 ms chunks, which leaves no remainder behind at the
    // stop.
    backend->addPackets(packets(16));
    ASSERT_TRUE(recorder.Start());
    EXPECT_EQ(recorder.SelectedDevice(), "mic-a");  // the default device
    EXPECT_TRUE(state.Snapshot().CaptureRunning);

    auto first = nextChunk(sub);
    auto second = nextChunk(sub);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Status, ChunkStatus::First);
    EXPECT_EQ(second->Status, ChunkStatus::Continuing);
    // 80 ms at 16000 samples a second are 1280 samples, and at two bytes each 2560 bytes.
    EXPECT_EQ(first->Audio->size(), 2560u);
    EXPECT_EQ(first->SampleRate, 16000);
    EXPECT_EQ(first->DeviceID, "mic-a");
    EXPECT_LE(first->ReceivedAt, second->ReceivedAt);

    // A new selection is for the next start; the end-of-stream chunk already carries it.
    recorder.SetSelectedDevice("mic-b");
    EXPECT_EQ(state.Snapshot().SelectedDeviceID, "mic-b");
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    auto end = nextChunk(sub);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Status, ChunkStatus::EndOfStream);
    EXPECT_TRUE(end->empty());
    EXPECT_EQ(end->DeviceID, "mic-b");
    EXPECT_EQ(sub.queue->size(), 0u);
    // Only one open in all: choosing mic-b did not move the running session to it.
    EXPECT_EQ(backend->openedIds, (std::vector<std::string>{"mic-a"}));

    auto snap = state.Snapshot();
    EXPECT_FALSE(snap.CaptureRunning);
    EXPECT_TRUE(snap.LastError.empty());
    double peak = 0;
    for (auto& s : states.queue->drain()) peak = std::max(peak, s.Level);
    // A sine of amplitude 0.3 has an RMS of about 0.21; ten times that is about 2.1, which the
    // meter caps at 1.
    EXPECT_GT(peak, 0.9);  // a 0.3 tone is far above the meter's full scale
    EXPECT_LT(snap.Level, peak);
    // Stop has returned, so the session must already have destroyed its endpoint.
    EXPECT_EQ(backend->liveEndpoints, 0);
}

TEST_F(RecorderTest, StartWhileRegisteredLeavesTheSessionAlone) {
    ASSERT_TRUE(recorder.Start());
    // A start that opens a device clears the last error, so this marker survives only if the
    // second Start leaves the session untouched.
    state.UpdateLastError("kept");
    ASSERT_TRUE(recorder.Start());
    EXPECT_EQ(backend->opens, 1);
    EXPECT_EQ(state.Snapshot().LastError, "kept");
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    // Stop with no session still reports capture not running and a level of 0.
    ASSERT_TRUE(recorder.Stop(nullptr));
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
}

// A failure in the first open or start is returned by Start itself and is not retried, unlike a
// device error in a running session. Each failed attempt must leave the recorder ready for another
// Start.
TEST_F(RecorderTest, FailedFirstOpenUnregistersTheSession) {
    const std::string text = "pa_context_get_source_info_by_name failed: 0x00000005";
    backend->with([&] { backend->openError = core::Error(text); });
    auto st = recorder.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), text);
    auto snap = state.Snapshot();
    EXPECT_FALSE(snap.CaptureRunning);
    EXPECT_EQ(snap.LastError, text);

    backend->with([&] {
        // The open now succeeds and the failure comes one step later, when an endpoint already
        // exists and has to be destroyed again.
        backend->openError.reset();
        backend->startError = core::Error("pa_stream_cork failed: 0x00000008");
    });
    st = recorder.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "pa_stream_cork failed: 0x00000008");
    // One open for each failed Start.
    EXPECT_EQ(backend->opens, 2);
    EXPECT_EQ(backend->liveEndpoints, 0);

    backend->with([&] { backend->startError.reset(); });
    EXPECT_TRUE(recorder.Start());
    EXPECT_TRUE(state.Snapshot().LastError.empty());
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
}

TEST_F(RecorderTest, RefusedMixFormatsFailTheOpen) {
    struct Case {
        WaveFormatFields fields;
        std::string error;
    };
    // The second case needs 2 channels of 4 bytes, 8 in all, but declares 4. The third has a
    // matching alignment, 1 channel of 8 bytes, so only its 64-bit samples can be the reason for
    // the refusal.
    for (const auto& c : std::vector<Case>{
             {{kWaveFormatExtensible, 2, 48000, 8, 32, 21, true}, "invalid extensible wave format size: 21"},
             {{kWaveFormatIeeeFloat, 2, 48000, 4, 32, 0, false},
              "invalid mix format: block alignment 4 is smaller than 2 channels of 4 bytes"},
             {{kWaveFormatIeeeFloat, 1, 48000, 8, 64, 0, false}, "unsupported sample format: 64-bit float"}}) {
        backend->with([&] { backend->format = encodeWaveFormat(c.fields); });
        auto st = recorder.Start();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.error);
        EXPECT_EQ(state.Snapshot().LastError, c.error);
        EXPECT_FALSE(state.Snapshot().CaptureRunning);
    }
    // The endpoint was opened before its format was refused, so each refusal also has to destroy
    // it.
    EXPECT_EQ(backend->liveEndpoints, 0);
}

TEST_F(RecorderTest, StopBeforeTheFirstOpenEndsTheWaitingStart) {
    backend->with([&] {
        backend->hold = FakeCaptureBackend::Hold::UntilReleaseOrStop;
        backend->holdCount = 1;
    });
    // Start does not return while the first open is held, so it needs a thread of its own.
    auto starting = std::async(std::launch::async, [&] { return recorder.Start(); });
    // Makes sure the stop arrives while the open is in progress and not before it.
    ASSERT_TRUE(backend->waitFor([&] { return backend->heldOpens == 1; }));
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    ASSERT_EQ(starting.wait_for(kWait), std::future_status::ready);
    auto st = starting.get();
    ASSERT_FALSE(st);
    // The backend fails the held open as canceled, yet the caller of Start gets the recorder's own
    // error text.
    EXPECT_EQ(st.error().text(), kStoppedBeforeOpenError);
    EXPECT_FALSE(state.Snapshot().CaptureRunning);

    // Capture can be toggled again.
    auto sub = recorder.SubscribeChunks(8);
    // The single hold was used up above, so this open goes through although nothing was released.
    backend->addPackets(packets(8));
    ASSERT_TRUE(recorder.Start());
    auto c = nextChunk(sub);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Status, ChunkStatus::First);
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
}

// The stop gives up on a stalled session and a second one starts beside it. When the first finally
// gets its device it must end without touching the chunks or the state of the second.
TEST_F(RecorderTest, AnOldSessionNeverReportsIntoItsSuccessor) {
    // The first session's open blocks past its stop (a stalled server), so Stop gives up.
    backend->with([&] {
        backend->hold = FakeCaptureBackend::Hold::UntilRelease;
        backend->holdCount = 1;
    });
    auto starting = std::async(std::launch::async, [&] { return recorder.Start(); });
    ASSERT_TRUE(backend->waitFor([&] { return backend->heldOpens == 1; }));
    // This hold ignores the stop, so the 50 ms run out and Stop reports the deadline. The session
    // counts as gone all the same, and the next Start opens a new one.
    auto stopped = recorder.Stop(within(50ms));
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(core::errc::deadline_exceeded));

    auto sub = recorder.SubscribeChunks(64);
    backend->addPackets(packets(8));
    ASSERT_TRUE(recorder.Start());
    auto c = nextChunk(sub);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Status, ChunkStatus::First);

    // The old thread now opens, sees its stop and ends: nothing of that reaches the new session.
    backend->release();
    ASSERT_EQ(starting.wait_for(kWait), std::future_status::ready);
    (void)starting.get();
    // The late open may raise the count to 2 for a moment; back at 1, only the new session's
    // endpoint is left.
    ASSERT_TRUE(backend->waitFor([&] { return backend->liveEndpoints == 1; }, kWait));
    // An unwanted chunk cannot be waited for, so the old session gets a little time to send one.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(state.Snapshot().CaptureRunning);
    EXPECT_EQ(sub.queue->size(), 0u);  // no end-of-stream from the old session

    backend->addPackets(packets(8));
    c = nextChunk(sub);
    ASSERT_TRUE(c);
    // Continuing, not First: the new session's stream was not restarted by the end of the old one.
    EXPECT_EQ(c->Status, ChunkStatus::Continuing);
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    c = nextChunk(sub);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Status, ChunkStatus::EndOfStream);
    EXPECT_EQ(sub.queue->size(), 0u);
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
}

// A device error after a good start does not end the session. The recorder keeps reporting itself
// as running, retries the open, and begins a new stream of chunks once it succeeds.
TEST_F(RecorderTest, DeviceErrorReopensEvery800MsUntilTheDeviceIsBack) {
    auto sub = recorder.SubscribeChunks(64);
    backend->addPackets(packets(8));
    ASSERT_TRUE(recorder.Start());
    auto c = nextChunk(sub);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Status, ChunkStatus::First);

    // Half a chunk pending, then the device fails and stays away for a few attempts.
    backend->addPackets(packets(4));
    // The four packets must be taken before the error is set. An error goes ahead of queued
    // packets, which would then still be there after the reopen.
    ASSERT_TRUE(backend->waitFor([&] { return backend->packets.empty(); }));
    const std::string failure = "pa_stream_readable_size failed: 0x0000000C";
    const std::string gone = "pa_context_get_source_info_by_name failed: 0x00000005";
    backend->with([&] {
        backend->packetError = core::Error(failure);
        backend->openError = core::Error(gone);
    });
    ASSERT_TRUE(eventually([&] { return state.Snapshot().LastError == failure; }));
    // The first open and two retries. The count rises on entry to open(), so by the third the
    // first retry has already failed and its error has replaced the one from the packet call.
    ASSERT_TRUE(backend->waitFor([&] { return backend->opens >= 3; }));
    EXPECT_EQ(state.Snapshot().LastError, gone);
    EXPECT_TRUE(state.Snapshot().CaptureRunning);  // still running while it recovers

    backend->with([&] { backend->openError.reset(); });
    // The cleared error is the sign that the reopen worked; only then are new packets queued.
    ASSERT_TRUE(eventually([&] { return state.Snapshot().LastError.empty(); }));
    backend->addPackets(packets(8));
    // Eight fresh packets fill exactly one chunk, so any kept remainder would show up as a
    // different status or count.
    c = nextChunk(sub);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Status, ChunkStatus::First);  // the pending half chunk was dropped
    EXPECT_EQ(sub.queue->size(), 0u);          // and no end-of-stream for the device error
    EXPECT_EQ(backend->openedIds.back(), "mic-a");
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
}

// No packets are queued, so the end-of-stream chunk is the only one this subscription may ever
// get, even though no audio came before it.
TEST_F(RecorderTest, StopDuringTheReopenWaitEndsAtOnceWithOneEndOfStream) {
    auto sub = recorder.SubscribeChunks(64);
    ASSERT_TRUE(recorder.Start());
    backend->with([&] {
        backend->packetError = core::Error("pa_stream_peek failed: 0x0000000B");
        backend->openError = core::Error("pa_context_connect failed: 0x00000006");
    });
    // Once the error shows, the session has lost its device and cannot get it back, because each
    // reopen fails as well.
    ASSERT_TRUE(eventually([&] { return !state.Snapshot().LastError.empty(); }));
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    auto c = nextChunk(sub);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Status, ChunkStatus::EndOfStream);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sub.queue->size(), 0u);
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
}

// When audio stops arriving, with or without a device error, the level falls to 0 instead of
// staying at the last packet's while capture still counts as running.
TEST_F(RecorderTest, LevelFallsToZeroWhileNoAudioArrives) {
    for (bool deviceError : {false, true}) {
        SCOPED_TRACE(deviceError ? "device error, reopen failing" : "source silent");
        // 400 ms of a loud tone, enough to lift the level above 0.8 before the audio runs out.
        backend->addPackets(packets(40, 0.3));
        ASSERT_TRUE(recorder.Start());
        ASSERT_TRUE(eventually([&] { return state.Snapshot().Level > 0.8; }));
        if (deviceError) {
            backend->with([&] {
                backend->packetError = core::Error("IAudioCaptureClient::GetNextPacketSize failed: 0x88890004");
                backend->openError = core::Error("IMMDeviceEnumerator::GetDevice failed: 0x80070490");
            });
        }
        ASSERT_TRUE(eventually([&] { return state.Snapshot().Level < 0.005; }, 5s)) << state.Snapshot().Level;
        EXPECT_TRUE(state.Snapshot().CaptureRunning);
        EXPECT_EQ(state.Snapshot().LastError.empty(), !deviceError);
        ASSERT_TRUE(recorder.Stop(within(3000ms)));
        // An open error stays until it is reset, so it must be cleared before anything else uses
        // this backend.
        backend->with([&] {
            backend->packetError.reset();
            backend->openError.reset();
        });
    }
}

// Walks through the choice of device in order: a selection that is still listed, then the default,
// then the first device listed, and an error when there is none.
TEST_F(RecorderTest, DeviceListAndSelection) {
    backend->with([&] {
        backend->listing.devices = {{"usb-1", "  USB Mic \t"}, {"hw-2", ""}, {"hw-3", "Line"}};
        backend->listing.defaultId = "hw-2";
    });
    ASSERT_TRUE(recorder.RefreshDevices());
    auto snap = state.Snapshot();
    ASSERT_EQ(snap.Devices.size(), 3u);
    EXPECT_EQ(snap.Devices[0].Label, "USB Mic");
    EXPECT_EQ(snap.Devices[1].Label, "默认麦克风 - hw-2");  // an empty name shows the id
    EXPECT_EQ(snap.Devices[2].Label, "Line");
    EXPECT_EQ(snap.Devices[0].Kind, "audioinput");
    EXPECT_EQ(snap.SelectedDeviceID, "hw-2");

    // An unplugged selection falls back to the default.
    recorder.SetSelectedDevice("gone");
    ASSERT_TRUE(recorder.RefreshDevices());
    EXPECT_EQ(recorder.SelectedDevice(), "hw-2");

    // A failed listing keeps what was listed.
    backend->with([&] { backend->enumerateError = core::Error("pa_context_connect failed: 0x00000006"); });
    // Start lists the devices before it opens one, so a failed listing ends it with no open at
    // all.
    auto st = recorder.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(state.Snapshot().LastError, "pa_context_connect failed: 0x00000006");
    EXPECT_EQ(state.Snapshot().Devices.size(), 3u);
    EXPECT_EQ(backend->opens, 0);

    // No default but devices: the first listed one is opened and kept as the selection.
    backend->with([&] {
        backend->enumerateError.reset();
        backend->listing.defaultId.clear();
    });
    // With hw-2 still selected, that listed device would be used; clearing the selection leaves
    // only the first entry to fall back on.
    recorder.SetSelectedDevice("");
    ASSERT_TRUE(recorder.Start());
    EXPECT_EQ(backend->openedIds, (std::vector<std::string>{"usb-1"}));
    EXPECT_EQ(recorder.SelectedDevice(), "usb-1");
    ASSERT_TRUE(recorder.Stop(within(3000ms)));

    backend->with([&] { backend->listing.devices.clear(); });
    recorder.SetSelectedDevice("");
    st = recorder.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), kNoCaptureDeviceError);
    EXPECT_EQ(state.Snapshot().LastError, kNoCaptureDeviceError);
}

TEST_F(RecorderTest, ChunkSubscriptions) {
    EXPECT_EQ(recorder.ChunkDurationMS(), 80);
    // Too short a duration is raised to 20 ms instead of being refused.
    recorder.SetChunkDurationMS(5);
    EXPECT_EQ(recorder.ChunkDurationMS(), 20);
    recorder.SetChunkDurationMS(80);

    // A capacity of 0 is raised to 1.
    auto newest = recorder.SubscribeChunks(0);
    EXPECT_EQ(newest.queue->capacity(), 1u);
    auto counted = recorder.SubscribeChunks(64);
    backend->addPackets(packets(24));
    ASSERT_TRUE(recorder.Start());
    // 24 packets make three chunks; the stop then adds the fourth and last.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(nextChunk(counted));
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    ASSERT_TRUE(nextChunk(counted));  // the end of the stream
    auto kept = newest.queue->tryTake();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Status, ChunkStatus::EndOfStream);  // a queue of one holds the newest

    counted.cancel();
    // Cancelling twice is allowed, and the queue stays closed.
    counted.cancel();
    EXPECT_TRUE(counted.queue->closed());
    backend->addPackets(packets(8));
    ASSERT_TRUE(recorder.Start());
    // Shows that the new session does deliver chunks, so the empty cancelled queue below means it
    // was left out.
    ASSERT_TRUE(newest.queue->takeFor(kWait));
    EXPECT_EQ(counted.queue->size(), 0u);
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
}

}  // namespace
}  // namespace orvanta::audio
