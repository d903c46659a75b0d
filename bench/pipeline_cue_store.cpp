// Cost of one commit-to-cue step (open the utterance, lock its translation in three languages,
// read the joined texts and the sentence-end latency) over a two-hour talk of 2,000 utterances.
// The figure that matters is the ratio of the last minute's cost to the first minute's, measured
// in the same run: it stays near 1 when nothing in the step grows with the store.
//
// The second case takes a new cue the whole way to the audience: the translation delivered to
// the audience routing of the real pipeline (replacement rules, locking, the language's display
// lines and state, the display task run on the UI side), in three languages. Its ratio shows
// that a cue locked in minute 119 costs what one locked in minute 1 did, and the store's counts
// at the end show that the talk's history stays bounded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/ui_tasks.hpp"
#include "pipeline_bench_windows.hpp"
#include "talk_script.hpp"
#include "pipeline/text_pipeline.hpp"
#include "pipeline/utterance_projection.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using orvanta::pipeline::ProjCueStore;
using orvanta::bench::Utterance;
using orvanta::bench::makeTalk;


// Language displays that take the lines and do nothing with them: the widget's own cost is not
// this benchmark's.
class NullSurface final : public orvanta::pipeline::SubtitleSurface {
public:
    void SetStreaming(const std::string&, const std::string&, orvanta::pipeline::JoinSpacing) override {}
    void SetStreamingLockedCues(const std::vector<std::string>& cues, const std::string&) override {
        lines = cues.size();
    }
    std::size_t lines = 0;
};

// Per step the median over the runs, then the mean over each minute of the talk.
struct MinuteCosts {
    std::vector<double> mean;
    double at(std::size_t m) const { return mean[m]; }
};

MinuteCosts perMinute(const std::vector<std::vector<double>>& costs, std::chrono::nanoseconds spacing,
                      std::size_t minutes) {
    const std::size_t steps = costs.front().size();
    const std::size_t runs = costs.size();
    std::vector<double> sum(minutes, 0);
    std::vector<std::size_t> count(minutes, 0);
    for (std::size_t i = 0; i < steps; ++i) {
        std::vector<double> v;
        for (std::size_t run = 0; run < runs; ++run) v.push_back(costs[run][i]);
        std::nth_element(v.begin(), v.begin() + runs / 2, v.end());
        auto at = spacing * static_cast<long>(i + 1);
        std::size_t m = std::min<std::size_t>(minutes - 1, static_cast<std::size_t>(at / std::chrono::minutes(1)));
        sum[m] += v[runs / 2];
        ++count[m];
    }
    MinuteCosts out;
    for (std::size_t m = 0; m < minutes; ++m) out.mean.push_back(count[m] ? sum[m] / static_cast<double>(count[m]) : 0);
    return out;
}

// The second case: returns the per-step costs of one run.
std::vector<double> routeTalk(const std::vector<Utterance>& talk, std::chrono::nanoseconds spacing, std::size_t& sink,
                              bool report) {
    namespace pl = orvanta::pipeline;
    orvanta::testing::ManualClock clock;
    orvanta::core::UITaskQueues ui;
    pl::SharedReplacementRules rules(pl::ReplacementRuleList{{"Point", "Item"}});
    pl::SharedSensitiveWords words;
    orvanta::bench::SurfaceWindows<NullSurface> windows({"英语", "日语", "韩语"});
    pl::PipelineDeps deps{.ui = ui,
                          .clock = clock,
                          .safeGo = [](std::string, std::function<void()>) {},
                          .labels = {},
                          .languages = {},
                          .translateEnabled = [] { return false; },
                          .displayMode = [] { return pl::DisplayMode::Projection; },
                          .currentTranslator = {},
                          .replacementRules = rules,
                          .sensitiveWords = words};
    deps.windows = &windows;
    pl::TextPipeline pipeline(std::move(deps));
    auto& store = pipeline.cueStore();
    auto& audience = pipeline.audience();
    std::vector<double> costs(talk.size());
    for (std::size_t i = 0; i < talk.size(); ++i) {
        clock.advance(spacing);
        const auto& u = talk[i];
        auto id = store.OnSourceCommit(u.source, true);
        auto start = std::chrono::steady_clock::now();
        audience.deliverAudienceText("英语", u.en, u.en, id, true);
        audience.deliverAudienceText("日语", u.ja, u.ja, id, true);
        audience.deliverAudienceText("韩语", u.ko, u.ko, id, true);
        ui.pump();
        auto stop = std::chrono::steady_clock::now();
        costs[i] = std::chrono::duration<double, std::nano>(stop - start).count();
        sink += windows.surface.lines;
    }
    if (report) {
        std::printf("routing: kept utterances=%zu, kept cues en=%zu ja=%zu ko=%zu, lines shown=%zu\n",
                    store.UtteranceCount(), store.CueCount("英语"), store.CueCount("日语"), store.CueCount("韩语"),
                    windows.surface.lines);
    }
    return costs;
}

}  // namespace

int main() {
    orvanta::core::setLogSink([](std::string_view) {});
    constexpr std::size_t kUtterances = 2000;
    constexpr auto kTalk = 2h;
    constexpr int kRuns = 15;
    const auto spacing = std::chrono::duration_cast<std::chrono::nanoseconds>(kTalk) / kUtterances;
    const auto talk = makeTalk(static_cast<int>(kUtterances));

    // costs[run][step] in nanoseconds
    std::vector<std::vector<double>> costs(kRuns, std::vector<double>(kUtterances));
    std::size_t sink = 0;
    for (int run = 0; run < kRuns; ++run) {
        orvanta::testing::ManualClock clock;
        ProjCueStore store(200, clock);
        for (std::size_t i = 0; i < kUtterances; ++i) {
            clock.advance(spacing);
            const auto& u = talk[i];
            auto start = std::chrono::steady_clock::now();
            auto id = store.OnSourceCommit(u.source, true);
            sink += store.SourceForUtterance(id).size();
            sink += store.PromoteCue("en", id, u.en).size();
            sink += store.PromoteCue("ja", id, u.ja).size();
            sink += store.PromoteCue("ko", id, u.ko).size();
            sink += static_cast<std::size_t>(store.SentenceEndLatencyMS(id).first);
            auto stop = std::chrono::steady_clock::now();
            costs[run][i] = std::chrono::duration<double, std::nano>(stop - start).count();
        }
        if (run == kRuns - 1) {
            std::printf("cues locked: en=%zu ja=%zu ko=%zu\n", store.LockedCues("en").size(),
                        store.LockedCues("ja").size(), store.LockedCues("ko").size());
            // For comparison: joining the three windows from scratch, as a store without the
            // running join would on every promotion.
            auto lists = {store.LockedCues("en"), store.LockedCues("ja"), store.LockedCues("ko")};
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < 10; ++k) {
                for (const auto& l : lists) sink += orvanta::pipeline::joinFollowReadCues(l, 200).size();
            }
            auto t1 = std::chrono::steady_clock::now();
            std::printf("joining the three 200-cue windows from scratch: %.2f us\n",
                        std::chrono::duration<double, std::micro>(t1 - t0).count() / 10);
        }
    }

    const std::size_t minutes =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::minutes>(kTalk).count());
    auto store = perMinute(costs, spacing, minutes);
    std::printf("utterances=%zu languages=3 minutes=%zu runs=%d\n", kUtterances, minutes, kRuns);
    std::printf("cue store step:\n");
    for (std::size_t m : {std::size_t(0), std::size_t(10), std::size_t(36), std::size_t(60), minutes - 1}) {
        std::printf("  minute %3zu: %8.2f us per step\n", m, store.at(m) / 1000.0);
    }
    std::printf("  last/first minute cost ratio: %.2f\n", store.at(minutes - 1) / store.at(0));

    std::vector<std::vector<double>> routed;
    for (int run = 0; run < kRuns; ++run) routed.push_back(routeTalk(talk, spacing, sink, run == kRuns - 1));
    auto route = perMinute(routed, spacing, minutes);
    std::printf("new cue to the audience (three languages):\n");
    for (std::size_t m : {std::size_t(0), std::size_t(1), std::size_t(10), std::size_t(36), std::size_t(60),
                          minutes - 1}) {
        std::printf("  minute %3zu: %8.2f us per cue step\n", m, route.at(m) / 1000.0);
    }
    std::printf("  minute 119 / minute 1 cost ratio: %.2f\n", route.at(minutes - 1) / route.at(1));
    std::printf("(sink %zu)\n", sink % 10);
    return 0;
}
