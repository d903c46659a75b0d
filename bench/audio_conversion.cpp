// Conversion of 48 kHz stereo float packets (10 ms each) into 16 kHz mono chunks, as the capture
// thread runs it, beside a loop written for this one format that does the same level and
// chunking work. The "x_realtime" counter is
// seconds of audio converted per second of CPU on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/conversion.hpp"

namespace {

using namespace orvanta::audio;

constexpr int kRate = 48000;
constexpr int kFrames = 480;   // 10 ms
constexpr int kPackets = 100;  // 1 s of audio per iteration
constexpr double kSecondsPerIteration = static_cast<double>(kPackets * kFrames) / kRate;

std::vector<std::vector<std::uint8_t>> makePackets() {
    std::vector<std::vector<std::uint8_t>> packets;
    long long n = 0;
    for (int p = 0; p < kPackets; ++p) {
        std::vector<std::uint8_t> bytes(kFrames * 8);
        for (int i = 0; i < kFrames; ++i, ++n) {
            float l = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * n / kRate));
            float r = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 660.0 * n / kRate));
            std::memcpy(&bytes[i * 8], &l, 4);
            std::memcpy(&bytes[i * 8 + 4], &r, 4);
        }
        packets.push_back(std::move(bytes));
    }
    return packets;
}

void setRealtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(kSecondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// What the capture thread does per packet: convert, measure the level, cut chunks.
void BM_CaptureConversion(benchmark::State& state) {
    const auto packets = makePackets();
    const MixFormat format{kRate, 2, 32, 8, true};
    ChunkAssembler assembler;
    double levelSum = 0;
    for (auto _ : state) {
        for (const auto& p : packets) {
            auto pcm = convertToMonoPCM16(p, format, kTargetSampleRate);
            levelSum += pcm16Level(pcm);
            auto cuts = assembler.push(pcm, samplesPerChunk(80));
            benchmark::DoNotOptimize(cuts.data());
        }
    }
    benchmark::DoNotOptimize(levelSum);
    setRealtime(state);
}
BENCHMARK(BM_CaptureConversion);

// Baseline: the same work written straight for this one format: the three-frame window mean of
// both channels, clamped and truncated to PCM16, the RMS level of every packet, and 80 ms chunks
// cut from a pending buffer into buffers of their own. The ratio to BM_CaptureConversion is the
// cost of the general path (any mix format, any rate) over a loop that knows the format.
void BM_StraightConversion(benchmark::State& state) {
    const auto packets = makePackets();
    constexpr std::size_t kChunkBytes = 2 * 1280;  // 80 ms at 16 kHz
    std::vector<std::uint8_t> pcm(kFrames / 3 * 2);
    std::vector<std::uint8_t> pending;
    pending.reserve(kChunkBytes * 2);
    double levelSum = 0;
    for (auto _ : state) {
        for (const auto& p : packets) {
            double squares = 0;
            for (int o = 0; o < kFrames / 3; ++o) {
                float sum = 0;
                for (int k = 0; k < 3; ++k) {
                    float l, r;
                    std::memcpy(&l, &p[(3 * o + k) * 8], 4);
                    std::memcpy(&r, &p[(3 * o + k) * 8 + 4], 4);
                    sum += (l + r) / 2.0f;
                }
                const float v = std::clamp(sum / 3.0f, -1.0f, 1.0f);
                const auto s = static_cast<std::int16_t>(v * 32767.0f);
                pcm[2 * o] = static_cast<std::uint8_t>(s);
                pcm[2 * o + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
                const double x = s / 32768.0;
                squares += x * x;
            }
            levelSum += std::min(1.0, std::sqrt(squares / (kFrames / 3)) * 10);
            pending.insert(pending.end(), pcm.begin(), pcm.end());
            while (pending.size() >= kChunkBytes) {
                auto chunk = std::make_shared<const std::vector<std::uint8_t>>(pending.begin(),
                                                                              pending.begin() + kChunkBytes);
                pending.erase(pending.begin(), pending.begin() + kChunkBytes);
                benchmark::DoNotOptimize(chunk->data());
            }
        }
    }
    benchmark::DoNotOptimize(levelSum);
    setRealtime(state);
}
BENCHMARK(BM_StraightConversion);

}  // namespace

BENCHMARK_MAIN();
