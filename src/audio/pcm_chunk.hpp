#pragma once
// One chunk of captured audio as the rest of the system sees it: 16 kHz mono signed 16-bit PCM.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvanta::audio {

inline constexpr int kTargetSampleRate = 16000;

enum class ChunkStatus : int {
    First = 0,        // the first chunk after the device was opened or reopened
    Continuing = 1,   // every later chunk
    EndOfStream = 2,  // the empty chunk that ends a capture session
};

// Shared by every subscriber that receives the chunk; consumers only read it.
using AudioBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct PCMChunk {
    AudioBytes Audio;  // little-endian samples; null or empty in the end-of-stream chunk
    int SampleRate = kTargetSampleRate;
    ChunkStatus Status = ChunkStatus::Continuing;
    std::string DeviceID;
    std::chrono::system_clock::time_point ReceivedAt{};

    std::span<const std::uint8_t> bytes() const {
        if (!Audio) return {};
        return {Audio->data(), Audio->size()};
    }
    bool empty() const { return !Audio || Audio->empty(); }
};

}  // namespace orvanta::audio
