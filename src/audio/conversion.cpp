/*
 * Reads the record that describes a device's audio and carries its packets from raw bytes to
 * chunks. decodeWaveFormat turns the record into a MixFormat, which convertToMonoPCM16 needs with
 * each packet: it averages the channels, resamples by window means and writes 16-bit samples.
 * ChunkAssembler gathers such bytes into chunks, while pcm16Level measures them without changing
 * them. Only the assembler keeps state between calls; the free functions depend on their arguments
 * alone. The frame-size check is made twice, with an error when the record is decoded and with an
 * empty result when a packet is.
 */
#include "audio/conversion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvanta::audio {
namespace {

constexpr std::size_t kBaseRecordSize = 18;  // WAVEFORMATEX up to and including cbSize
constexpr std::size_t kExtensibleTailSize = 22;

// The Data4..Data1 tail shared by the KSDATAFORMAT_SUBTYPE GUIDs; Data1 carries the format tag.
constexpr std::uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian whatever the host is; the caller must already know that at + 1 lies within the
// span.
std::uint16_t readU16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The first three fields are read as little-endian numbers and the last eight bytes are printed in
// memory order; needs 16 bytes.
std::string formatGuid(std::span<const std::uint8_t> g) {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", readU32(g, 0),
                       readU16(g, 4), readU16(g, 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// Integer sample of 8, 16, 24 or 32 bits; 8-bit samples are unsigned, as in every wave format.
inline float decodeInt(const std::uint8_t* p, int bits) {
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<std::int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
        case 24: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Bit 23 is the sign: 0xFFFFFF reads as 16777215, and taking away 16777216 gives -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) / 8388608.0f;
        }
        case 32: {
            std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            // A double holds every 32-bit integer exactly, so the value is rounded only once, in
            // the cast to float.
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
        }
        default:
            return 0;
    }
}

inline float decodeFloat32(const std::uint8_t* p) {
    float v;
    // Copied, because a sample inside a byte packet need not be aligned for a float.
    std::memcpy(&v, p, sizeof v);
    // A single NaN or infinity would otherwise spoil its frame's mean and each resampling window
    // that the frame falls in.
    return std::isfinite(v) ? v : 0.0f;
}

bool supportedWidth(int bits, bool isFloat) {
    if (isFloat) return bits == 32;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

template <class Decode>
void mixFrames(const std::uint8_t* data, std::size_t frames, const MixFormat& f, Decode decode, float* out) {
    const int bytesPer = f.bitsPerSample / 8;
    const float channels = static_cast<float>(f.channels);
    for (std::size_t i = 0; i < frames; ++i) {
        // Steps by blockAlign, not by channels times sample size, so padding at the end of a frame
        // is skipped.
        const std::uint8_t* frame = data + i * static_cast<std::size_t>(f.blockAlign);
        float sum = 0;
        for (int j = 0; j < f.channels; ++j) sum += decode(frame + j * bytesPer);
        out[i] = sum / channels;
    }
}

}  // namespace

std::vector<std::uint8_t> encodeWaveFormat(const WaveFormatFields& f) {
    std::vector<std::uint8_t> out;
    putU16(out, f.tag);
    putU16(out, f.channels);
    putU32(out, f.sampleRate);
    // Average bytes per second: 48000 Hz with 8-byte frames gives 384000. decodeWaveFormat does
    // not read this field.
    putU32(out, f.sampleRate * f.blockAlign);
    putU16(out, f.blockAlign);
    putU16(out, f.bitsPerSample);
    putU16(out, f.cbSize);
    // The tail is 2 + 4 + 4 + 12 = 22 bytes, making a 40-byte record. cbSize was written as given,
    // so the caller must set it to at least 22 or decodeWaveFormat refuses the record.
    if (f.tag == kWaveFormatExtensible) {
        putU16(out, f.bitsPerSample);  // valid bits
        putU32(out, 0);                // channel mask
        putU32(out, f.floatSubFormat ? kWaveFormatIeeeFloat : kWaveFormatPcm);
        out.insert(out.end(), std::begin(kSubFormatTail), std::end(kSubFormatTail));
    }
    return out;
}

core::Result<MixFormat> decodeWaveFormat(std::span<const std::uint8_t> record) {
    if (record.empty()) return core::fail("empty mix format");
    // 16 bytes reach through the bits-per-sample field, which is enough for the plain tags; cbSize
    // is needed only for the extensible one.
    if (record.size() < 16) return core::fail(fmt::format("invalid wave format size: {}", record.size()));
    MixFormat f;
    const std::uint16_t tag = readU16(record, 0);
    f.channels = readU16(record, 2);
    // Capped before the cast, as a rate above the int range, such as 0xFFFFFFFF, would turn
    // negative.
    f.sampleRate = static_cast<int>(std::min<std::uint32_t>(readU32(record, 4), 1u << 30));
    f.blockAlign = readU16(record, 12);
    f.bitsPerSample = readU16(record, 14);
    switch (tag) {
        case kWaveFormatPcm:
            f.isFloat = false;
            break;
        case kWaveFormatIeeeFloat:
            f.isFloat = true;
            break;
        case kWaveFormatExtensible: {
            // A record too short to hold cbSize counts as having no tail, so it fails the next
            // check instead of being read past its end.
            const int cbSize = record.size() >= kBaseRecordSize ? readU16(record, 16) : 0;
            if (cbSize < static_cast<int>(kExtensibleTailSize)) {
                return core::fail(fmt::format("invalid extensible wave format size: {}", cbSize));
            }
            // cbSize is only the record's claim; the bytes must be there too. A 30-byte record
            // claiming 22 fails here and reports 12.
            if (record.size() < kBaseRecordSize + kExtensibleTailSize) {
                return core::fail(
                    fmt::format("invalid extensible wave format size: {}", record.size() - kBaseRecordSize));
            }
            // The GUID follows the 18-byte base, 2 bytes of valid bits and 4 of channel mask.
            // Those two fields are not read, so samples are decoded at their full container width.
            auto guid = record.subspan(24, 16);
            const bool knownTail = std::equal(guid.begin() + 4, guid.end(), std::begin(kSubFormatTail));
            const std::uint32_t data1 = readU32(guid, 0);
            if (knownTail && data1 == kWaveFormatPcm) {
                f.isFloat = false;
            } else if (knownTail && data1 == kWaveFormatIeeeFloat) {
                f.isFloat = true;
            } else {
                return core::fail(fmt::format("unsupported extensible subformat: {}", formatGuid(guid)));
            }
            break;
        }
        default:
            return core::fail(fmt::format("unsupported wave format tag: 0x{:X}", tag));
    }
    // A format that would read past its frames or decode to silence is refused here, so the open
    // fails with a clear error instead of capture "running" on garbage.
    if (f.channels < 1) return core::fail("invalid mix format: 0 channels");
    if (f.sampleRate < 1) return core::fail("invalid mix format: sample rate 0");
    if (!supportedWidth(f.bitsPerSample, f.isFloat)) {
        return core::fail(
            fmt::format("unsupported sample format: {}-bit {}", f.bitsPerSample, f.isFloat ? "float" : "integer"));
    }
    const int frameBytes = f.channels * (f.bitsPerSample / 8);
    // Larger frames are accepted, since mixFrames skips the padding; smaller ones would make the
    // last channel read into the next frame. Two 32-bit channels need at least 8.
    if (f.blockAlign < frameBytes) {
        return core::fail(fmt::format("invalid mix format: block alignment {} is smaller than {} channels of {} bytes",
                                      f.blockAlign, f.channels, f.bitsPerSample / 8));
    }
    return f;
}

// The caller must supply bitsPerSample / 8 readable bytes; a width with no decoder gives 0 rather
// than an error.
float decodeSampleFloat(const std::uint8_t* bytes, int bitsPerSample, bool isFloat) {
    if (isFloat) return bitsPerSample == 32 ? decodeFloat32(bytes) : 0.0f;
    return decodeInt(bytes, bitsPerSample);
}

std::vector<float> decodeToMonoFloat(std::span<const std::uint8_t> packet, const MixFormat& f) {
    if (f.channels <= 0 || f.bitsPerSample <= 0 || f.blockAlign <= 0) return {};
    // Never read past a frame, whatever the format claims.
    if (f.blockAlign < f.channels * (f.bitsPerSample / 8)) return {};
    // A partial frame at the end is dropped, not kept for the next packet: 100 bytes of 8-byte
    // frames give 12 frames and leave 4 bytes out.
    const std::size_t frames = packet.size() / static_cast<std::size_t>(f.blockAlign);
    if (frames == 0) return {};
    std::vector<float> out(frames);
    if (f.isFloat) {
        if (f.bitsPerSample == 32) {
            mixFrames(packet.data(), frames, f, decodeFloat32, out.data());
        } else {
            std::fill(out.begin(), out.end(), 0.0f);
        }
        return out;
    }
    switch (f.bitsPerSample) {
        case 16:
            mixFrames(
                packet.data(), frames, f, [](const std::uint8_t* p) { return decodeInt(p, 16); }, out.data());
            break;
        case 32:
            mixFrames(
                packet.data(), frames, f, [](const std::uint8_t* p) { return decodeInt(p, 32); }, out.data());
            break;
        case 8:
        case 24: {
            const int bits = f.bitsPerSample;
            mixFrames(
                packet.data(), frames, f, [bits](const std::uint8_t* p) { return decodeInt(p, bits); }, out.data());
            break;
        }
        default:
            std::fill(out.begin(), out.end(), 0.0f);
    }
    return out;
}

// Each output sample is the mean of the input window it covers. From 48000 to 16000 the ratio is
// 3, so 480 samples become 160, each the mean of three. Equal or non-positive rates return the
// input unchanged.
std::vector<float> downsampleFloatMono(std::vector<float> samples, int inputRate, int outputRate) {
    const std::size_t n = samples.size();
    if (n == 0 || inputRate < 1 || outputRate < 1 || inputRate == outputRate) return samples;
    const double r = static_cast<double>(inputRate) / outputRate;
    const std::size_t count = std::max<long long>(1, std::llround(static_cast<double>(n) / r));
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t start = static_cast<std::size_t>(static_cast<double>(i) * r);
        if (start >= n) start = n - 1;
        // The start is cut down but the end is rounded, so windows may overlap at fractional
        // ratios: at 44100 to 16000 (2.75625) the first two are 0 to 3 and 2 to 6, ends excluded.
        std::size_t end = static_cast<std::size_t>(std::llround(static_cast<double>(i + 1) * r));
        // Keeps at least one sample in the window, so the division below is never by zero.
        if (end <= start) end = start + 1;
        // Rounding can pass the input's end: 2 samples at ratio 3 give one window ending at 3, cut
        // here to 2.
        if (end > n) end = n;
        float sum = 0;
        for (std::size_t k = start; k < end; ++k) sum += samples[k];
        out[i] = sum / static_cast<float>(end - start);
    }
    return out;
}

std::vector<std::uint8_t> convertToMonoPCM16(std::span<const std::uint8_t> packet, const MixFormat& format,
                                             int targetRate) {
    std::vector<float> mono = decodeToMonoFloat(packet, format);
    if (mono.empty()) return {};
    if (format.sampleRate != targetRate) mono = downsampleFloatMono(std::move(mono), format.sampleRate, targetRate);
    std::vector<std::uint8_t> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float v = mono[i];
        // Finite but huge samples can overflow to infinities of both signs, and adding those gives
        // NaN. clamp would let it through, and its cast to an integer is undefined.
        if (std::isnan(v)) v = 0;
        v = std::clamp(v, -1.0f, 1.0f);
        // Scaling by 32767 keeps +1 within 16 bits; the cast drops the fraction, so 0.5 becomes
        // 16383 and -1 becomes -32767.
        auto s = static_cast<std::int16_t>(v * 32767.0f);
        out[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xFF);
    }
    return out;
}

double pcm16Level(std::span<const std::uint8_t> pcm) {
    if (pcm.size() < 2) return 0;
    const std::size_t n = pcm.size() / 2;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double v = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)) / 32768.0;
        sum += v * v;
    }
    // The factor makes quiet input visible: an RMS of 0.05 gives 0.5, and 0.1 or more gives the
    // full 1.
    return std::min(1.0, std::sqrt(sum / static_cast<double>(n)) * 10.0);
}

int samplesPerChunk(int chunkDurationMs) {
    long long samples = std::llround(static_cast<double>(chunkDurationMs) * kTargetSampleRate / 1000.0);
    // 80 ms gives 1280 samples, while 10 ms gives 160 and is raised to 320. The upper bound keeps
    // the result within an int.
    return static_cast<int>(std::clamp<long long>(samples, 320, 1 << 24));
}

// The chunk length may change between calls; bytes already pending are then cut at the new length.
// Nothing resets m_firstSent, so a reopened device needs a new assembler to get a First chunk
// again.
std::vector<ChunkAssembler::Cut> ChunkAssembler::push(std::span<const std::uint8_t> pcm, int samplesPerChunk) {
    m_pending.insert(m_pending.end(), pcm.begin(), pcm.end());
    // At least one sample, since a chunk of zero bytes would keep the loop below running forever.
    const std::size_t chunkBytes = 2 * static_cast<std::size_t>(std::max(1, samplesPerChunk));
    std::vector<Cut> cuts;
    while (m_pending.size() - m_offset >= chunkBytes) {
        auto begin = m_pending.begin() + static_cast<std::ptrdiff_t>(m_offset);
        auto bytes =
            std::make_shared<const std::vector<std::uint8_t>>(begin, begin + static_cast<std::ptrdiff_t>(chunkBytes));
        m_offset += chunkBytes;
        cuts.push_back({std::move(bytes), m_firstSent ? ChunkStatus::Continuing : ChunkStatus::First});
        m_firstSent = true;
    }
    // Moves the rest to the front only once half the buffer is used up, so no more bytes are moved
    // than removed. With 3000 bytes pending and one 2560-byte chunk cut, 440 bytes stay.
    if (m_offset > 0 && m_offset * 2 >= m_pending.size()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    return cuts;
}

}  // namespace orvanta::audio
