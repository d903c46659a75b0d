// How far the audience falls behind the speaker when the translation model is slower than the
// speaker's pace. A talk of 100 sentences is committed through the real text pipeline, one every
// kSpacing, to a stand-in translator that needs kModelLatency per request; the lag of a sentence
// is the time from its commit to the moment its translation first stands in the language's
// subtitle lines. The figures are ratios to the model's own latency, measured in the same run: a
// pipeline that keeps up stays within a small multiple of it, one that queues the sentences one
// by one falls further behind with every sentence.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/ui_tasks.hpp"
#include "translating_pipeline.hpp"
#include "pipeline/text_pipeline.hpp"
#include "translate/translator.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pl = orvanta::pipeline;

constexpr int kSentences = 100;
constexpr auto kModelLatency = 120ms;
constexpr auto kSpacing = 70ms;

// Every source sentence carries its number; the translation names the numbers it was given.
std::string sourceSentence(int n) { return "第" + std::to_string(n) + "句话的内容是这样的。"; }

std::vector<int> numbersIn(const std::string& text) {
    std::vector<int> out;
    static const std::regex digits("[0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), digits); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi(it->str()));
    return out;
}

class SlowTranslator final : public orvanta::translate::Translator {
public:
    std::string Name() const override { return "slow-stand-in"; }
    orvanta::core::Result<std::string> Translate(const orvanta::core::ContextPtr& ctx, std::string_view,
                                                 std::string_view, std::string_view text) override {
        requests.fetch_add(1);
        auto until = Clock::now() + kModelLatency;
        while (Clock::now() < until) {
            if (ctx->done()) return orvanta::core::fail(*ctx->err());
            std::this_thread::sleep_for(1ms);
        }
        std::string out;
        for (int n : numbersIn(std::string(text))) out += std::to_string(n) + " ";
        return out + "this is what was said.";
    }
    std::atomic<int> requests{0};
};

// The English subtitle lines: notes when each sentence's number first shows.
class TimedSurface final : public pl::SubtitleSurface {
public:
    void SetStreaming(const std::string&, const std::string&, orvanta::pipeline::JoinSpacing) override {}
    void SetStreamingLockedCues(const std::vector<std::string>& cues, const std::string&) override {
        auto now = Clock::now();
        for (auto it = cues.rbegin(); it != cues.rend() && it - cues.rbegin() < 8; ++it) {
            for (int n : numbersIn(*it)) shownAt.try_emplace(n, now);
        }
    }
    std::map<int, Clock::time_point> shownAt;
};

}  // namespace

int main() {
    orvanta::core::setLogSink([](std::string_view) {});
    auto translator = std::make_shared<SlowTranslator>();
    orvanta::bench::TranslatingPipeline<TimedSurface> bench(translator, {"英语"}, pl::DisplayMode::Projection);
    auto& ui = bench.ui;
    auto& windows = bench.windows;
    auto& pipeline = bench.pipeline;
    auto& intake = pipeline->intake();

    std::vector<Clock::time_point> committedAt(kSentences + 1);
    auto start = Clock::now();
    int next = 1;
    auto drainedBy = start + kSpacing * kSentences + 60s;
    while (Clock::now() < drainedBy) {
        auto now = Clock::now();
        if (next <= kSentences && now >= start + kSpacing * (next - 1)) {
            committedAt[next] = now;
            intake.countFinalProduced();
            intake.applyASRResult("FunASR", "中文", sourceSentence(next), true);
            intake.countFinalApplied();
            ++next;
        }
        ui.pump();
        if (next > kSentences && windows.surface.shownAt.contains(kSentences) &&
            pipeline->scheduler().ActiveGenerationCount() == 0 && ui.depth() == 0)
            break;
        std::this_thread::sleep_for(1ms);
    }
    bench.join();

    const double model = std::chrono::duration<double, std::milli>(kModelLatency).count();
    auto lagOf = [&](int n) -> double {
        auto it = windows.surface.shownAt.find(n);
        if (it == windows.surface.shownAt.end()) return -1;
        return std::chrono::duration<double, std::milli>(it->second - committedAt[n]).count();
    };
    std::vector<double> lags;
    int missing = 0;
    for (int n = 1; n <= kSentences; ++n) {
        double lag = lagOf(n);
        if (lag < 0)
            ++missing;
        else
            lags.push_back(lag);
    }
    std::printf("sentences=%d spacing=%lldms model latency=%.0fms requests=%d\n", kSentences,
                static_cast<long long>(kSpacing.count()), model, translator->requests.load());
    std::printf("sentences never shown: %d\n", missing);
    for (int n : {1, 10, 50, 100}) {
        double lag = lagOf(n);
        if (lag < 0)
            std::printf("sentence %3d: not shown\n", n);
        else
            std::printf("sentence %3d: lag %8.1f ms = %6.2f x model latency\n", n, lag, lag / model);
    }
    if (!lags.empty()) {
        std::sort(lags.begin(), lags.end());
        double p95 = lags[std::min(lags.size() - 1, lags.size() * 95 / 100)];
        std::printf("lag p95 %.1f ms = %.2f x, max %.1f ms = %.2f x model latency\n", p95, p95 / model, lags.back(),
                    lags.back() / model);
    }
    double last = lagOf(kSentences);
    std::printf("lag after %d sentences / model latency: %.2f\n", kSentences, last < 0 ? -1.0 : last / model);
    return 0;
}
