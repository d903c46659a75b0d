// CPU cost of one capture session against the sound server named by PULSE_SERVER: a null sink's
// monitor remapped as a 48 kHz stereo float source, captured for a while with a tone playing.
// Prints the process's CPU time as a share of one core, beside the same wait without capture.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "audio/pulse_fixture.hpp"
#include "audio/recorder.hpp"

namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double shareOfCore(const std::function<void()>& during, std::chrono::seconds span) {
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    during();
    std::this_thread::sleep_for(span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpuSeconds() - c0) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta::audio;
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set\n");
        return 2;
    }
    const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 10);
    const std::string dir = testing::tempDir("orvanta-bench");
    testing::ToneSource src("orvanta_bench_" + std::to_string(::getpid()), 48000, 2, "OrvantaBench");
    if (!src.ok()) {
        std::fprintf(stderr, "cannot load the modules: %s %s\n", src.sinkModule.error().c_str(),
                     src.sourceModule.error().c_str());
        return 2;
    }
    auto tone = testing::writeTone(dir, 1000, 0.1, static_cast<double>(span.count()) * 2 + 2);
    auto player = testing::playRaw(src.sink, tone);

    State state;
    Recorder recorder(state);
    recorder.SetChunkDurationMS(80);
    recorder.SetSelectedDevice(src.source);
    auto chunks = recorder.SubscribeChunks(256);
    std::atomic<long> received{0};
    std::thread consumer([&] {
        while (auto c = chunks.queue->take()) ++received;
    });

    const double idle = shareOfCore([] {}, span);
    if (!recorder.Start()) {
        std::fprintf(stderr, "start failed: %s\n", state.Snapshot().LastError.c_str());
        return 1;
    }
    // A fresh null sink takes a moment before its first block; measure the steady state.
    for (int i = 0; i < 1000 && received == 0; ++i) std::this_thread::sleep_for(10ms);
    const long before = received;
    const double capturing = shareOfCore([] {}, span);
    const long during = received - before;
    auto [ctx, cancel] = orvanta::core::withTimeout(orvanta::core::background(), 3s);
    (void)recorder.Stop(ctx);
    cancel();
    chunks.cancel();
    consumer.join();

    std::printf("idle process:      %.3f%% of a core\n", idle * 100);
    std::printf("capture session:   %.3f%% of a core (%ld chunks in %lld s)\n", capturing * 100, during,
                static_cast<long long>(span.count()));
    std::printf("session cost:      %.3f%% of a core\n", (capturing - idle) * 100);
    return 0;
}
