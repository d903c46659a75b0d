#include "audio/speech_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "audio/test_signals.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;

PCMChunk chunkOf(std::vector<std::int16_t> samples, ChunkStatus status = ChunkStatus::First, std::string id = "") {
    PCMChunk c;
    c.Audio = std::make_shared<const std::vector<std::uint8_t>>(testing::pcm16(samples));
    c.Status = status;
    c.DeviceID = std::move(id);
    return c;
}
// Chunks that go through the level test (the first after an open), told apart by their id.
PCMChunk quiet(std::string id) {
    return chunkOf(std::vector<std::int16_t>(1280, 10), ChunkStatus::First, id);
}
PCMChunk loud(std::string id) {
    return chunkOf(std::vector<std::int16_t>(1280, 3000), ChunkStatus::First, id);
}

std::vector<std::string> ids(const std::vector<PCMChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.DeviceID);
    return out;
}

TEST(SpeechGate, SizesFollowTheDurations) {
    struct Case {
        core::Duration chunk, tail;
        int preroll, tailChunks;
    };
    for (auto c : std::vector<Case>{{80ms, 900ms, 2, 11},
                                    {20ms, 900ms, 8, 45},
                                    {100ms, 300ms, 1, 4},
                                    {0ms, 900ms, 2, 11},
                                    {-5ms, 0ms, 2, 11},
                                    {10ms, 900ms, 8, 45},  // at least 20 ms
                                    {std::chrono::microseconds(80900), 900ms, 2, 11}}) {
        auto g = NewSpeechGate(c.chunk, c.tail);
        EXPECT_EQ(g.prerollChunks(), c.preroll);
        EXPECT_EQ(g.tailChunks(), c.tailChunks);
        EXPECT_DOUBLE_EQ(g.threshold(), 0.008);
        EXPECT_FALSE(g.isOpen());
    }
}

TEST(SpeechGate, PrerollThenSpeechThenTail) {
    auto g = NewSpeechGate(80ms, 900ms);
    for (auto id : {"q1", "q2", "q3", "q4", "q5"}) EXPECT_TRUE(g.Filter(quiet(id)).empty());
    EXPECT_EQ(ids(g.Filter(loud("L"))), (std::vector<std::string>{"q4", "q5", "L"}));
    EXPECT_TRUE(g.isOpen());

    // Ten quiet chunks, then speech again: the tail count starts over.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g.Filter(quiet("t")).size(), 1u);
    EXPECT_EQ(ids(g.Filter(loud("L2"))), (std::vector<std::string>{"L2"}));
    for (int i = 0; i < 11; ++i) EXPECT_EQ(ids(g.Filter(quiet("t" + std::to_string(i)))).size(), 1u) << i;
    // The twelfth quiet chunk closes the gate and is neither passed nor kept.
    EXPECT_TRUE(g.Filter(quiet("closing")).empty());
    EXPECT_FALSE(g.isOpen());
    EXPECT_TRUE(g.Filter(quiet("p1")).empty());
    EXPECT_EQ(ids(g.Filter(loud("L3"))), (std::vector<std::string>{"p1", "L3"}));
}

TEST(SpeechGate, ThresholdIsInclusive) {
    // 15625 samples whose squares sum to 2^30: RMS exactly 0.008.
    std::vector<std::int16_t> s(15625, 262);
    s[0] = s[1] = 263;
    s[2] = 389;
    s[3] = 1079;
    auto atThreshold = chunkOf(s);
    EXPECT_DOUBLE_EQ(chunkRms(atThreshold), 0.008);
    auto g = NewSpeechGate(80ms, 900ms);
    EXPECT_EQ(g.Filter(atThreshold).size(), 1u);
    EXPECT_TRUE(g.isOpen());

    s[3] = 1078;  // just below
    auto g2 = NewSpeechGate(80ms, 900ms);
    EXPECT_TRUE(g2.Filter(chunkOf(s)).empty());

    // One byte has level 0.
    PCMChunk oneByte;
    oneByte.Audio = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x7F});
    oneByte.Status = ChunkStatus::First;
    EXPECT_EQ(chunkRms(oneByte), 0.0);
    EXPECT_TRUE(g2.Filter(oneByte).empty());
}

TEST(SpeechGate, BypassedChunksPassAloneAndReset) {
    auto g = NewSpeechGate(80ms, 900ms);
    EXPECT_TRUE(g.Filter(quiet("q1")).empty());

    PCMChunk end;
    end.Status = ChunkStatus::EndOfStream;
    end.DeviceID = "eos";
    EXPECT_EQ(ids(g.Filter(end)), (std::vector<std::string>{"eos"}));
    EXPECT_FALSE(g.isOpen());
    // The preroll was emptied: speech now arrives alone.
    EXPECT_EQ(ids(g.Filter(loud("L"))), (std::vector<std::string>{"L"}));

    // Later chunks of a stream pass unchanged, silence included, and close the gate.
    auto later = chunkOf(std::vector<std::int16_t>(1280, 0), ChunkStatus::Continuing, "c");
    auto out = g.Filter(later);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Audio, later.Audio);  // the same buffer, not a copy
    EXPECT_FALSE(g.isOpen());

    EXPECT_TRUE(g.Filter(quiet("q2")).empty());
    g.Reset();
    EXPECT_EQ(ids(g.Filter(loud("L4"))), (std::vector<std::string>{"L4"}));
}

}  // namespace
}  // namespace orvanta::audio
