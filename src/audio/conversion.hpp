#pragma once
// Turns packets of a device's mix format into 16 kHz mono signed 16-bit PCM, measures their
// level and cuts the result into fixed-length chunks. Everything here runs on the capture thread.
#include <cstdint>
#include <span>
#include <vector>

#include "audio/pcm_chunk.hpp"
#include "core/error.hpp"

namespace orvanta::audio {

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// The decoded mix format of an open device.
struct MixFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;  // bytes per frame
    bool isFloat = false;
};

// The fields of a mix-format record (the little-endian WAVEFORMATEX layout, with the
// WAVEFORMATEXTENSIBLE tail when the tag is extensible).
struct WaveFormatFields {
    std::uint16_t tag = kWaveFormatIeeeFloat;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t cbSize = 0;     // written as given; 22 for the extensible form
    bool floatSubFormat = false;  // extensible only: IEEE float rather than PCM
};

// Builds the record a device presents; the stand-in for the system's mix-format memory.
std::vector<std::uint8_t> encodeWaveFormat(const WaveFormatFields& fields);

// Decodes a mix-format record. Besides the tag it refuses formats that cannot be converted
// soundly: no channels, no rate, an unsupported sample width, or frames too small for their
// samples.
core::Result<MixFormat> decodeWaveFormat(std::span<const std::uint8_t> record);

// One sample of one channel (bits/8 bytes) as a float; non-finite values become 0.
float decodeSampleFloat(const std::uint8_t* bytes, int bitsPerSample, bool isFloat);

// Whole frames only, each the mean of its channels.
std::vector<float> decodeToMonoFloat(std::span<const std::uint8_t> packet, const MixFormat& format);

// Window means (rate a to rate b); every packet on its own, no state carried over.
std::vector<float> downsampleFloatMono(std::vector<float> samples, int inputRate, int outputRate);

std::vector<std::uint8_t> convertToMonoPCM16(std::span<const std::uint8_t> packet, const MixFormat& format,
                                             int targetRate);

// RMS of the samples (each / 32768) x 10, capped at 1; 0 with fewer than 2 bytes.
double pcm16Level(std::span<const std::uint8_t> pcm);

// Samples per chunk for a duration: round(ms x 16), at least 320.
int samplesPerChunk(int chunkDurationMs);

// The pending buffer and first-chunk flag of one open device.
class ChunkAssembler {
public:
    struct Cut {
        AudioBytes audio;
        ChunkStatus status;
    };
    // Appends converted bytes and returns every whole chunk now complete, oldest first.
    std::vector<Cut> push(std::span<const std::uint8_t> pcm, int samplesPerChunk);
    std::size_t pendingBytes() const { return m_pending.size() - m_offset; }

private:
    std::vector<std::uint8_t> m_pending;
    std::size_t m_offset = 0;
    bool m_firstSent = false;
};

}  // namespace orvanta::audio
