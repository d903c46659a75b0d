// Conversion of 48 kHz stereo float packets (10 ms each) into 16 kHz mono chunks, as the capture
// thread runs it, beside a plain decimating loop over the same data. The "x_realtime" counter is
// seconds of audio converted per second of CPU on one core.
#include <benchmark/benchmark.h>

#include <cmath>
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

// Baseline: take every third frame's channel mean and write it as PCM16; no windows, no level.
void BM_PlainDecimation(benchmark::State& state) {
    const auto packets = makePackets();
    std::vector<std::uint8_t> out(kFrames / 3 * 2);
    for (auto _ : state) {
        for (const auto& p : packets) {
            for (int i = 0, o = 0; i + 2 < kFrames; i += 3, ++o) {
                float l, r;
                std::memcpy(&l, &p[i * 8], 4);
                std::memcpy(&r, &p[i * 8 + 4], 4);
                auto s = static_cast<std::int16_t>((l + r) * 0.5f * 32767.0f);
                out[2 * o] = static_cast<std::uint8_t>(s);
                out[2 * o + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    setRealtime(state);
}
BENCHMARK(BM_PlainDecimation);

}  // namespace

BENCHMARK_MAIN();
