/*
 * Sends made-up wave format records and synthetic tones through the audio conversion and compares
 * the results with values worked out by hand. A record is decoded into a mix format, packet bytes
 * in that format become 16 kHz mono 16-bit samples, and such samples are then metered for level or
 * cut into chunks. The tests share no state and need no sound device. The one object that
 * remembers anything between calls is the chunk assembler, which carries leftover bytes and its
 * place in the status sequence from push to push, so its packets have to be pushed in order.
 */
#include "audio/conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio/test_signals.hpp"

namespace orvanta::audio {
namespace {

using testing::floatFormat;
using testing::pcm16;
using testing::samples16;
using testing::sinePacket;

// Every accepted mix format, 10 ms packets of a 440 Hz tone at half scale: the result is 160
// samples of 16 kHz mono that follow the tone, whatever the source.
struct FormatCase {
    std::uint16_t tag;
    bool floatSubFormat;  // extensible only
    int bits;
    int channels;
    int rate;
};

// Builds the test name suffix, for example "extfloat32_6ch_96000". The extensible tag is split by
// its subformat because both 32-bit extensible cases would otherwise get the same name, and
// googletest needs unique names made of letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<FormatCase>& info) {
    const auto& c = info.param;
    std::string tag = c.tag == kWaveFormatPcm         ? "pcm"
                      : c.tag == kWaveFormatIeeeFloat ? "float"
                                                      : (c.floatSubFormat ? "extfloat" : "extpcm");
    return tag + std::to_string(c.bits) + "_" + std::to_string(c.channels) + "ch_" + std::to_string(c.rate);
}

// Crosses three channel counts, three rates and six sample encodings, which gives 54 cases. A new
// encoding goes in the inner loop so that it meets each layout and rate.
std::vector<FormatCase> allFormats() {
    std::vector<FormatCase> out;
    for (int channels : {1, 2, 6}) {
        for (int rate : {44100, 48000, 96000}) {
            out.push_back({kWaveFormatPcm, false, 16, channels, rate});
            out.push_back({kWaveFormatPcm, false, 32, channels, rate});
            out.push_back({kWaveFormatIeeeFloat, false, 32, channels, rate});
            out.push_back({kWaveFormatExtensible, false, 16, channels, rate});
            out.push_back({kWaveFormatExtensible, false, 32, channels, rate});
            out.push_back({kWaveFormatExtensible, true, 32, channels, rate});
        }
    }
    return out;
}

class ConversionFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ConversionFormats, TenMillisecondsBecome160SamplesOfTheTone) {
    const auto& c = GetParam();
    WaveFormatFields fields;
    fields.tag = c.tag;
    fields.channels = static_cast<std::uint16_t>(c.channels);
    fields.sampleRate = static_cast<std::uint32_t>(c.rate);
    fields.bitsPerSample = static_cast<std::uint16_t>(c.bits);
    // Frames are packed here, with no padding: six channels of 32 bits take 24 bytes.
    fields.blockAlign = static_cast<std::uint16_t>(c.channels * c.bits / 8);
    // An extensible record carries 22 more bytes after the basic header (valid bits, channel mask
    // and subformat GUID); the plain tags carry none.
    fields.cbSize = c.tag == kWaveFormatExtensible ? 22 : 0;
    fields.floatSubFormat = c.floatSubFormat;

    auto format = decodeWaveFormat(encodeWaveFormat(fields));
    ASSERT_TRUE(format) << format.error().text();
    EXPECT_EQ(format->sampleRate, c.rate);
    EXPECT_EQ(format->channels, c.channels);
    EXPECT_EQ(format->bitsPerSample, c.bits);
    EXPECT_EQ(format->blockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(format->isFloat, c.tag == kWaveFormatIeeeFloat || c.floatSubFormat);

    constexpr double kHz = 440, kAmp = 0.5;
    // 10 ms of frames: 441 at 44.1 kHz and 960 at 96 kHz, both of which must come out as 160
    // samples.
    const int frames = c.rate / 100;
    auto packet = sinePacket(*format, frames, kHz, kAmp);
    auto out = samples16(convertToMonoPCM16(packet, *format, 16000));
    ASSERT_EQ(out.size(), 160u);
    const double r = static_cast<double>(c.rate) / 16000;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each output is the mean of about r inputs centred near (i + 0.5) r - 0.5.
        const double t = ((static_cast<double>(i) + 0.5) * r - 0.5) / c.rate;
        // At 48 kHz r is 3, so output 0 is compared with the tone at input position 1, the middle
        // of inputs 0 to 2. At 44.1 kHz the windows have whole-sample bounds: output 1 averages
        // inputs 2 to 5, centred at 3.5, against an ideal 3.63. The tolerance has to cover that
        // shift.
        const double expected = kAmp * std::sin(2 * std::numbers::pi * kHz * t);
        ASSERT_NEAR(out[i] / 32767.0, expected, 0.02) << "sample " << i;
    }
    const double level = pcm16Level(pcm16(out));
    EXPECT_DOUBLE_EQ(level, 1.0);  // RMS 0.35 is far above full scale of the meter
}

INSTANTIATE_TEST_SUITE_P(EveryAcceptedFormat, ConversionFormats, ::testing::ValuesIn(allFormats()), caseName);

TEST(DecodeWaveFormat, RefusesUnusableRecords) {
    // Makes a stereo 32-bit record whose 8-byte frames are consistent, so a refusal can come only
    // from the extension size or from what a case changes afterwards.
    auto ext = [](std::uint16_t cbSize, bool isFloat) {
        WaveFormatFields f{kWaveFormatExtensible, 2, 48000, 8, 32, cbSize, isFloat};
        return encodeWaveFormat(f);
    };
    auto unknownSub = ext(22, true);
    // The 16-byte GUID starts at offset 24 and its Data1 is little-endian, so this byte turns
    // 00000003 (float) into 00000002. Byte 39 is the GUID's last, which shows as the final AB in
    // the expected text.
    unknownSub[24] = 0x02;  // Data1 of the SubFormat GUID
    unknownSub[39] = 0xAB;
    auto shortTail = ext(22, true);
    // Cuts the record while its size field still claims 22 extension bytes. After the 18-byte
    // header 12 bytes remain, and 12 is the size the error reports.
    shortTail.resize(30);
    struct Case {
        std::vector<std::uint8_t> record;
        std::string error;
    };
    // The braces give tag, channels, rate, block alignment, bits, extension size and float
    // subformat, in that order. Apart from the fault under test a record should stay plausible,
    // since the exact error text also shows which check refused it.
    const std::vector<Case> cases = {
        {{}, "empty mix format"},
        {std::vector<std::uint8_t>(10, 0), "invalid wave format size: 10"},
        {encodeWaveFormat({0x0002, 2, 48000, 4, 16, 0, false}), "unsupported wave format tag: 0x2"},
        {encodeWaveFormat({0x00FF, 2, 48000, 4, 16, 0, false}), "unsupported wave format tag: 0xFF"},
        {ext(21, true), "invalid extensible wave format size: 21"},
        {shortTail, "invalid extensible wave format size: 12"},
        {unknownSub, "unsupported extensible subformat: {00000002-0000-0010-8000-00AA00389BAB}"},
        // Frames smaller than their samples would be read past the packet.
        {encodeWaveFormat({kWaveFormatIeeeFloat, 2, 48000, 4, 32, 0, false}),
         "invalid mix format: block alignment 4 is smaller than 2 channels of 4 bytes"},
        {encodeWaveFormat({kWaveFormatPcm, 6, 48000, 2, 16, 0, false}),
         "invalid mix format: block alignment 2 is smaller than 6 channels of 2 bytes"},
        // Widths that would otherwise convert to silence while capture reports running.
        {encodeWaveFormat({kWaveFormatIeeeFloat, 2, 48000, 16, 64, 0, false}),
         "unsupported sample format: 64-bit float"},
        {encodeWaveFormat({kWaveFormatIeeeFloat, 2, 48000, 4, 16, 0, false}),
         "unsupported sample format: 16-bit float"},
        {encodeWaveFormat({kWaveFormatPcm, 1, 48000, 2, 12, 0, false}), "unsupported sample format: 12-bit integer"},
        {encodeWaveFormat({kWaveFormatPcm, 0, 48000, 2, 16, 0, false}), "invalid mix format: 0 channels"},
        {encodeWaveFormat({kWaveFormatPcm, 1, 0, 2, 16, 0, false}), "invalid mix format: sample rate 0"},
    };
    for (const auto& c : cases) {
        auto r = decodeWaveFormat(c.record);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(DecodeWaveFormat, WiderFramesThanSamplesAreAccepted) {
    // A padded frame (block alignment beyond the samples) is read by its alignment.
    auto f = decodeWaveFormat(encodeWaveFormat({kWaveFormatPcm, 2, 16000, 8, 16, 0, false}));
    ASSERT_TRUE(f);
    // Two frames of 8 bytes, each with 4 bytes of samples. The padding is not zero, so reading it
    // as audio would change the values as well as the count. 0x4000 is 0.5, and 0.5 * 32767 =
    // 16383.5 is cut toward zero to 16383, and likewise to -16383 for the negative frame.
    std::vector<std::uint8_t> packet = {0x00, 0x40, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x7F,  // 0.5, 0.5, padding
                                        0x00, 0xC0, 0x00, 0xC0, 0x11, 0x22, 0x33, 0x44};
    auto out = samples16(convertToMonoPCM16(packet, *f, 16000));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 16383);
    EXPECT_EQ(out[1], -16383);
}

TEST(Conversion, EightAndTwentyFourBitIntegersAreDecoded) {
    for (int bits : {8, 24}) {
        // The input is already 16 kHz mono, so each output can be compared with its own input
        // sample and the error left is that of the sample width. One 8-bit step is 1/128, about
        // 0.008, hence the wider tolerance for 8 bits.
        MixFormat f{16000, 1, bits, bits / 8, false};
        auto out = samples16(convertToMonoPCM16(sinePacket(f, 160, 1000, 0.5), f, 16000));
        ASSERT_EQ(out.size(), 160u);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0);
            ASSERT_NEAR(out[i] / 32767.0, expected, bits == 8 ? 0.01 : 0.0005) << bits << " bits, sample " << i;
        }
    }
}

TEST(Conversion, SampleValuesAreClampedAndNonFiniteBecomeZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MixFormat f = floatFormat(1, 16000);
    std::vector<std::uint8_t> packet;
    for (float v : {1.0f, -1.0f, 1.5f, -7.0f, nan, inf, -inf, 0.25f}) testing::putSample(packet, v, 32, true);
    auto out = samples16(convertToMonoPCM16(packet, f, 16000));
    // Finite values beyond full scale are clamped, but infinities become 0 like NaN and do not
    // jump to full scale. The scale is symmetric, so -1.0 gives -32767 and not -32768. 0.25 gives
    // 8191.75, cut to 8191.
    EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32767, 32767, -32767, 0, 0, 0, 8191}));

    // A NaN in one channel of a stereo frame leaves the other channel's half.
    MixFormat st = floatFormat(2, 16000);
    std::vector<std::uint8_t> stereo;
    // The bad sample counts as 0 and the sum is still divided by two channels: (0 + 0.5) / 2 =
    // 0.25, which is 8191.
    for (float v : {nan, 0.5f, 0.5f, -inf}) testing::putSample(stereo, v, 32, true);
    EXPECT_EQ(samples16(convertToMonoPCM16(stereo, st, 16000)), (std::vector<std::int16_t>{8191, 8191}));

    EXPECT_EQ(decodeSampleFloat(reinterpret_cast<const std::uint8_t*>(&nan), 32, true), 0.0f);
}

TEST(Conversion, PacketLengthsAndRates) {
    struct Case {
        int rate;
        int frames;
        std::size_t outputs;
    };
    // The count is frames * 16000 / rate, rounded: 448 frames at 44.1 kHz make 162.5 and a little
    // more, so 163, while 7 frames at 48 kHz make 2.33, so 2. A packet with at least one frame
    // still gives one sample, as the last two cases show.
    for (auto c : std::vector<Case>{{48000, 480, 160},
                                    {44100, 441, 160},
                                    {44100, 448, 163},
                                    {16000, 160, 160},
                                    {8000, 80, 160},
                                    {48000, 7, 2},
                                    {48000, 1, 1},
                                    {96000, 2, 1}}) {
        MixFormat f = floatFormat(2, c.rate);
        auto out = convertToMonoPCM16(sinePacket(f, c.frames, 300, 0.3), f, 16000);
        EXPECT_EQ(out.size(), 2 * c.outputs) << c.rate << " Hz, " << c.frames << " frames";
    }
    // A trailing partial frame is ignored; no whole frame gives nothing.
    MixFormat f = floatFormat(2, 48000);
    // A stereo float frame is 8 bytes. Six frames make two samples, or 4 bytes, and the 5 extra
    // bytes appended below must not add a third.
    auto packet = sinePacket(f, 6, 300, 0.3);
    packet.resize(packet.size() + 5, 0x7F);
    EXPECT_EQ(convertToMonoPCM16(packet, f, 16000).size(), 4u);
    EXPECT_TRUE(convertToMonoPCM16(std::vector<std::uint8_t>(7, 0), f, 16000).empty());
}

TEST(Resampling, WindowsFollowTheRatio) {
    // 48 kHz: windows of exactly three; the seventh sample is not used.
    EXPECT_EQ(downsampleFloatMono({1, 2, 3, 4, 5, 6, 100}, 48000, 16000), (std::vector<float>{2, 5}));
    // 8 kHz: every input sample twice.
    EXPECT_EQ(downsampleFloatMono({0.5f, -0.25f}, 8000, 16000), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));
    // 44.1 kHz: neighbouring windows share a sample (0-2, 2-5, 5-7 ...).
    std::vector<float> ramp(11);
    // Each value equals its index, so a mean tells which inputs were in the window.
    for (int i = 0; i < 11; ++i) ramp[i] = static_cast<float>(i);
    auto out = downsampleFloatMono(ramp, 44100, 16000);
    // 11 / 2.75625 is 3.99, so four outputs. The expected windows fit starts cut down and
    // exclusive ends rounded: 2.76, 5.51 and 8.27 end at 3, 6 and 8, while the second and third
    // start at 2 and 5.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], (0 + 1 + 2) / 3.0f);
    EXPECT_FLOAT_EQ(out[1], (2 + 3 + 4 + 5) / 4.0f);
    EXPECT_FLOAT_EQ(out[2], (5 + 6 + 7) / 3.0f);
    EXPECT_EQ(downsampleFloatMono({0.1f, 0.2f}, 16000, 16000), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_TRUE(downsampleFloatMono({}, 48000, 16000).empty());
}

TEST(Level, RmsTimesTenCappedAtOne) {
    EXPECT_EQ(pcm16Level({}), 0.0);
    // One byte is less than a sample, so the level is 0, as for an empty buffer.
    EXPECT_EQ(pcm16Level(std::vector<std::uint8_t>{0x10}), 0.0);
    // RMS 0.05: alternating +-1638.4 is not representable, so use a constant of 1638 (0.0499...).
    auto quiet = pcm16(std::vector<std::int16_t>(320, 1638));
    EXPECT_NEAR(pcm16Level(quiet), 0.5, 0.001);
    auto loud = pcm16(std::vector<std::int16_t>(320, -3277));
    // 3277 / 32768 is just over 0.1, so ten times the RMS passes 1 slightly and the cap makes it
    // exactly 1.0.
    EXPECT_DOUBLE_EQ(pcm16Level(loud), 1.0);
    // An odd trailing byte is ignored.
    auto odd = pcm16({3277, -3277});
    odd.push_back(0x7F);
    EXPECT_NEAR(pcm16Level(odd), 1.0, 1e-3);
}

TEST(ChunkAssembly, EightTenMillisecondPacketsMakeOneEightyMillisecondChunk) {
    EXPECT_EQ(samplesPerChunk(80), 1280);
    EXPECT_EQ(samplesPerChunk(20), 320);
    // 16 samples per millisecond, but never below 320: a 10 ms setting would give 160 and is
    // raised to the 20 ms size.
    EXPECT_EQ(samplesPerChunk(10), 320);
    EXPECT_EQ(samplesPerChunk(100), 1600);

    MixFormat f = floatFormat(2, 48000);
    ChunkAssembler assembler;
    std::vector<ChunkStatus> statuses;
    std::vector<std::int16_t> joined, expected;
    for (int p = 0; p < 24; ++p) {
        // The last argument starts each packet where the previous one ended, which keeps the tone
        // continuous across packets.
        auto pcm = convertToMonoPCM16(sinePacket(f, 480, 440, 0.4, 480LL * p), f, 16000);
        auto s = samples16(pcm);
        expected.insert(expected.end(), s.begin(), s.end());
        auto cuts = assembler.push(pcm, samplesPerChunk(80));
        // A packet yields 160 samples and a chunk needs 1280, so a chunk is cut at packets 7, 15
        // and 23 and none in between.
        EXPECT_EQ(cuts.size(), (p + 1) % 8 == 0 ? 1u : 0u) << "packet " << p;
        for (auto& c : cuts) {
            ASSERT_EQ(c.audio->size(), 2560u);
            statuses.push_back(c.status);
            auto cs = samples16(*c.audio);
            joined.insert(joined.end(), cs.begin(), cs.end());
        }
    }
    EXPECT_EQ(statuses,
              (std::vector<ChunkStatus>{ChunkStatus::First, ChunkStatus::Continuing, ChunkStatus::Continuing}));
    EXPECT_EQ(joined, expected);  // nothing lost or repeated between chunks
    EXPECT_EQ(assembler.pendingBytes(), 0u);

    // A longer chunk duration read for the next packet applies at once.
    ChunkAssembler other;
    EXPECT_TRUE(other.push(std::vector<std::uint8_t>(2000, 0), 1280).empty());
    // The 2000 bytes held from the first push are short of 2560 and were kept. With 1000 more
    // there are 3000, and the new size of 640 samples is 1280 bytes: two chunks, with 440 bytes
    // left over. The first chunk cut is marked First even though an earlier push gave none.
    auto cuts = other.push(std::vector<std::uint8_t>(1000, 0), 640);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].status, ChunkStatus::First);
    EXPECT_EQ(other.pendingBytes(), 440u);
}

}  // namespace
}  // namespace orvanta::audio
