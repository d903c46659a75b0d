// Capture against the test runner's sound server (PULSE_SERVER): each test makes its own null
// sink and remapped capture source, named after this process, so parallel tests do not meet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/capture_backend.hpp"
#include "audio/conversion.hpp"
#include "audio/pulse_fixture.hpp"
#include "audio/recorder.hpp"
#include "audio/speech_gate.hpp"
#include "audio/test_signals.hpp"
#include "support/eventually.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;
using testing::ToneSource;

constexpr auto kWait = 15s;

std::string uniqueName(const std::string& tag) {
    return "orvanta_cap_" + std::to_string(::getpid()) + "_" + tag;
}

core::ContextPtr within(std::chrono::milliseconds d) {
    static std::vector<core::CancelFunc> keep;
    auto [ctx, cancel] = core::withTimeout(core::background(), d);
    keep.push_back(cancel);
    return ctx;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kWait) {
    return orvanta::testing::eventually(pred, limit);
}

class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "PULSE_SERVER is not set (run through scripts/run-tests)";
        dir = testing::tempDir("orvanta-audio");
        recorder.SetChunkDurationMS(80);
    }
    void TearDown() override { (void)recorder.Stop(within(3000ms)); }

    std::string dir;
    State state;
    Recorder recorder{state};
};

TEST_F(PulseCapture, ListsCaptureSourcesWithoutMonitors) {
    ToneSource src(uniqueName("list"), 48000, 2, "OrvantaListed");
    ASSERT_TRUE(src.ok()) << src.sinkModule.error() << src.sourceModule.error();
    ASSERT_TRUE(recorder.RefreshDevices());
    auto snap = state.Snapshot();
    bool found = false;
    for (const auto& d : snap.Devices) {
        EXPECT_FALSE(d.DeviceID.ends_with(".monitor")) << d.DeviceID;
        if (d.DeviceID == src.source) {
            found = true;
            EXPECT_TRUE(d.Label == "OrvantaListed" ||
                        d.Label == std::string(kDefaultDeviceLabelPrefix) + "OrvantaListed")
                << d.Label;
            EXPECT_EQ(d.SampleRate, 16000);
            EXPECT_EQ(d.ChannelCount, 1);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(snap.LastError.empty());
}

struct ToneCase {
    const char* tag;
    int rate;
    int channels;
};

class PulseTone : public PulseCapture, public ::testing::WithParamInterface<ToneCase> {};

// Zero crossings upward per second over the samples.
double frequencyOf(const std::vector<std::int16_t>& s) {
    int ups = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) ++ups;
    }
    return ups * 16000.0 / static_cast<double>(s.size());
}

TEST_P(PulseTone, ToneArrivesAsEightyMillisecondChunksOf16kHzMono) {
    const auto& c = GetParam();
    ToneSource src(uniqueName(c.tag), c.rate, c.channels, "OrvantaTone");
    ASSERT_TRUE(src.ok()) << src.sinkModule.error() << src.sourceModule.error();
    constexpr double kHz = 1000, kAmp = 0.03;  // RMS 0.0212: a level of 0.21
    auto tone = testing::writeTone(dir, kHz, kAmp, 8);

    auto sub = recorder.SubscribeChunks(1024);
    recorder.SetSelectedDevice(src.source);
    ASSERT_TRUE(recorder.Start());
    EXPECT_TRUE(state.Snapshot().CaptureRunning);
    auto player = testing::playRaw(src.sink, tone);
    ASSERT_TRUE(player.running());

    std::vector<PCMChunk> chunks;
    std::vector<std::size_t> toneChunks;
    double stateLevelDuringTone = -1;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (toneChunks.size() < 30 && std::chrono::steady_clock::now() < deadline) {
        auto chunk = sub.queue->takeFor(1s);
        if (!chunk) continue;
        chunks.push_back(*chunk);
        if (chunkRms(*chunk) > 0.015) toneChunks.push_back(chunks.size() - 1);
        if (toneChunks.size() == 20) stateLevelDuringTone = state.Snapshot().Level;
    }
    ASSERT_GE(toneChunks.size(), 30u) << "the tone never arrived; chunks seen: " << chunks.size();
    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    while (auto rest = sub.queue->tryTake()) chunks.push_back(*rest);

    // Sizes and the status sequence: First, Continuing..., then one empty end-of-stream chunk.
    ASSERT_GE(chunks.size(), 31u);
    EXPECT_EQ(chunks.front().Status, ChunkStatus::First);
    EXPECT_EQ(chunks.back().Status, ChunkStatus::EndOfStream);
    EXPECT_TRUE(chunks.back().empty());
    EXPECT_EQ(chunks.back().DeviceID, src.source);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        ASSERT_EQ(chunks[i].Audio->size(), 2560u) << i;
        ASSERT_EQ(chunks[i].SampleRate, 16000);
        ASSERT_EQ(chunks[i].DeviceID, src.source);
        if (i > 0) {
            ASSERT_EQ(chunks[i].Status, ChunkStatus::Continuing) << i;
        }
    }

    // Timing: 80 ms of audio per chunk, so on average one chunk every 80 ms of wall time.
    const auto& a = chunks[toneChunks.front()];
    const auto& b = chunks[toneChunks.back()];
    const double meanMs = std::chrono::duration<double, std::milli>(b.ReceivedAt - a.ReceivedAt).count() /
                          static_cast<double>(toneChunks.back() - toneChunks.front());
    EXPECT_GT(meanMs, 40);
    EXPECT_LT(meanMs, 160);

    // Level and frequency over the steady middle of the tone, in one contiguous run of chunks.
    std::vector<std::int16_t> joined;
    for (std::size_t i = toneChunks[2]; i <= toneChunks[toneChunks.size() - 3]; ++i) {
        auto s = testing::samples16(*chunks[i].Audio);
        joined.insert(joined.end(), s.begin(), s.end());
        EXPECT_NEAR(pcm16Level(*chunks[i].Audio), 0.212, 0.03) << "chunk " << i;
    }
    EXPECT_NEAR(frequencyOf(joined), kHz, kHz * 0.02);
    EXPECT_NEAR(stateLevelDuringTone, 0.212, 0.05);
    EXPECT_FALSE(state.Snapshot().CaptureRunning);
}

// The meter smooths the level once per packet, tuned for the 10 ms packets of a shared-mode
// device: however the server groups what it sends, each packet the device hands out holds 10 ms of
// audio.
TEST_P(PulseTone, TheDeviceHandsOutTenMillisecondPackets) {
    const auto& c = GetParam();
    ToneSource src(uniqueName(std::string("packets_") + c.tag), c.rate, c.channels, "OrvantaPackets");
    ASSERT_TRUE(src.ok()) << src.sinkModule.error() << src.sourceModule.error();
    auto [stop, cancel] = core::withCancel(core::background());
    auto ep = pulseCaptureBackend()->open(src.source, stop);
    ASSERT_TRUE(ep) << ep.error().text();
    ASSERT_TRUE((*ep)->start());
    auto player = testing::playRaw(src.sink, testing::writeTone(dir, 1000, 0.03, 8));
    const std::size_t frameBytes = 4 * static_cast<std::size_t>(c.channels);
    const std::size_t packetBytes = frameBytes * static_cast<std::size_t>(c.rate / 100);
    std::size_t packets = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (packets < 200 && std::chrono::steady_clock::now() < deadline) {
        auto size = (*ep)->nextPacketSize();
        ASSERT_TRUE(size) << size.error().text();
        if (*size == 0) {
            (*ep)->waitIdle(10ms);
            continue;
        }
        auto packet = (*ep)->getBuffer();
        ASSERT_TRUE(packet) << packet.error().text();
        ASSERT_EQ(packet->size(), *size);
        ASSERT_EQ(packet->size(), packetBytes) << "packet " << packets;
        packets++;
    }
    (*ep)->stop();
    ASSERT_EQ(packets, 200u) << "two seconds of audio did not arrive";
    cancel();
}

// A wait for the next packet ends at the session's stop, however long it was allowed: the capture
// thread sleeps in the server socket's poll while nothing comes, and Stop does not wait that out.
// A corked stream sends nothing, so only the stop can end these waits.
TEST_F(PulseCapture, AWaitForPacketsEndsAtTheStop) {
    ToneSource src(uniqueName("wake"), 48000, 2, "OrvantaWake");
    ASSERT_TRUE(src.ok()) << src.sinkModule.error() << src.sourceModule.error();
    auto [stop, cancel] = core::withCancel(core::background());
    auto ep = pulseCaptureBackend()->open(src.source, stop);
    ASSERT_TRUE(ep) << ep.error().text();
    std::atomic<bool> waiting{false}, ended{false};
    std::thread waiter([&, e = ep->get()] {
        waiting = true;
        while (!stop->done()) e->waitIdle(std::chrono::minutes(1));
        ended = true;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    cancel();
    EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the wait outlived the stop";
    waiter.join();
}

INSTANTIATE_TEST_SUITE_P(Sources, PulseTone,
                         ::testing::Values(ToneCase{"stereo48", 48000, 2}, ToneCase{"mono44", 44100, 1}),
                         [](const auto& info) { return std::string(info.param.tag); });

TEST_F(PulseCapture, ASourceThatComesBackIsReopened) {
    ToneSource src(uniqueName("reopen"), 48000, 2, "OrvantaReopen");
    ASSERT_TRUE(src.ok()) << src.sinkModule.error() << src.sourceModule.error();
    auto sub = recorder.SubscribeChunks(1024);
    recorder.SetSelectedDevice(src.source);
    ASSERT_TRUE(recorder.Start());
    auto first = sub.queue->takeFor(kWait);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Status, ChunkStatus::First);

    src.sourceModule.unload();
    ASSERT_TRUE(eventually([&] { return !state.Snapshot().LastError.empty(); }));
    const std::string deviceError = state.Snapshot().LastError;
    EXPECT_NE(deviceError.find(" failed: 0x"), std::string::npos) << deviceError;
    EXPECT_TRUE(state.Snapshot().CaptureRunning);
    // The reopen attempts fail while the source is away: the server has no such entity.
    ASSERT_TRUE(eventually([&] {
        return state.Snapshot().LastError == "pa_context_get_source_info_by_name failed: 0x00000005";
    })) << state.Snapshot().LastError;

    ASSERT_TRUE(src.loadSource(48000, 2, "OrvantaReopen")) << src.sourceModule.error();
    ASSERT_TRUE(eventually([&] { return state.Snapshot().LastError.empty(); }));
    std::optional<PCMChunk> reopened;
    int endOfStream = 0;
    ASSERT_TRUE(eventually([&] {
        while (auto c = sub.queue->tryTake()) {
            if (c->Status == ChunkStatus::EndOfStream) ++endOfStream;
            if (c->Status == ChunkStatus::First) reopened = c;
        }
        return reopened.has_value();
    }));
    EXPECT_EQ(endOfStream, 0);  // a device error is not the end of the stream
    EXPECT_EQ(reopened->Audio->size(), 2560u);
    EXPECT_EQ(reopened->DeviceID, src.source);

    ASSERT_TRUE(recorder.Stop(within(3000ms)));
    std::optional<PCMChunk> last;
    while (auto c = sub.queue->takeFor(kWait)) {
        last = c;
        if (c->Status == ChunkStatus::EndOfStream) break;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Status, ChunkStatus::EndOfStream);
    EXPECT_EQ(sub.queue->size(), 0u);
}

}  // namespace
}  // namespace orvanta::audio
