#pragma once
// Signals and packets for the audio tests: sine tones in any mix format, PCM16 helpers.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/conversion.hpp"

namespace orvanta::audio::testing {

// Writes one sample of the given width; floats as IEEE single, integers signed (8-bit unsigned).
inline void putSample(std::vector<std::uint8_t>& out, float v, int bits, bool isFloat) {
    if (isFloat) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
        return;
    }
    const double clamped = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(v)));
    switch (bits) {
        case 8:
            out.push_back(static_cast<std::uint8_t>(std::lround(clamped * 127.0) + 128));
            break;
        case 16: {
            auto s = static_cast<std::int16_t>(std::lround(clamped * 32767.0));
            out.push_back(static_cast<std::uint8_t>(s & 0xFF));
            out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
            break;
        }
        case 24: {
            auto s = static_cast<std::int32_t>(std::lround(clamped * 8388607.0));
            for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>((s >> (8 * i)) & 0xFF));
            break;
        }
        case 32: {
            auto s = static_cast<std::int32_t>(std::llround(clamped * 2147483647.0));
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(s) >> (8 * i)) & 0xFF));
            break;
        }
    }
}

// frames of a sine of the given frequency and amplitude starting at frame `first`; channel j
// carries the tone scaled by 2(j+1)/(channels+1), so the channel mean is the tone itself.
inline std::vector<std::uint8_t> sinePacket(const MixFormat& f, int frames, double hz, double amplitude,
                                            long long first = 0) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(frames * f.blockAlign));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / f.sampleRate;
        const double s = amplitude * std::sin(2 * std::numbers::pi * hz * t);
        const std::size_t frameStart = out.size();
        for (int j = 0; j < f.channels; ++j) {
            putSample(out, static_cast<float>(s * 2.0 * (j + 1) / (f.channels + 1)), f.bitsPerSample, f.isFloat);
        }
        out.resize(frameStart + static_cast<std::size_t>(f.blockAlign), 0);
    }
    return out;
}

inline std::vector<std::int16_t> samples16(std::span<const std::uint8_t> pcm) {
    std::vector<std::int16_t> out(pcm.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    return out;
}

inline std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (auto s : samples) {
        out.push_back(static_cast<std::uint8_t>(s & 0xFF));
        out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xFF));
    }
    return out;
}

inline MixFormat floatFormat(int channels, int rate) {
    return {rate, channels, 32, 4 * channels, true};
}

}  // namespace orvanta::audio::testing
