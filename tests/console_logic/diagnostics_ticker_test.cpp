/*
 * Drives the ticker on a hand-moved clock with figures the fixture makes up, and compares the
 * exact text it puts on the label, in the log and in the diagnostics file. A tick reads the
 * counters and posts a refresh to the UI queue; the label changes only once the queue is pumped,
 * so tests tick first and pump second. A pass over the last 60 seconds gives the health verdict,
 * and its counters are differences from the previous pass. The input callbacks lock the fixture's
 * mutex, so a test has to release it before ticking or pumping.
 */
#include "console/diagnostics/diagnostics_ticker.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Keeps every text it is given instead of just the latest, so a test can tell a label that was
// never set from one that was set to an empty string.
class RecordingLabel final : public TextSink {
public:
    void SetText(std::string text) override {
        std::lock_guard lock(m_mu);
        m_texts.push_back(std::move(text));
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mu);
        return m_texts;
    }

private:
    mutable std::mutex m_mu;
    std::vector<std::string> m_texts;
};

// The standard log without its time stamps.
class LogCapture {
public:
    LogCapture() {
        // The first 20 characters of a line are dropped as the time stamp. The min() matters for
        // shorter lines: substr() throws when its start lies past the end, whereas starting at
        // size() gives an empty string.
        core::setLogSink([this](std::string_view line) {
            std::string text(line.substr(std::min<std::size_t>(20, line.size())));
            if (!text.empty() && text.back() == '\n') text.pop_back();
            std::lock_guard lock(m_mu);
            m_lines.push_back(std::move(text));
        });
    }
    // The sink's lambda holds this object's address, so it has to be removed before the members it
    // writes to are destroyed.
    ~LogCapture() { core::setLogSink(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mu);
        return m_lines;
    }

private:
    mutable std::mutex m_mu;
    std::vector<std::string> m_lines;
};

// The first part of the line when every counter is zero. Percentages and averages with a zero
// divisor print as 0. The queue figures are zero too, although the tick has posted a refresh of
// its own, because they are taken before that post.
constexpr std::string_view kIdleSummary =
    "UI queue 0/1792 peak=0 dropped=0 executed=0 | batch requested=0 completed=0(0%) canceled=0(0%) superseded=0 "
    "stale=0 avg=0ms last=0ms max=0ms | target success=0(0%) failed=0(0%) timeout=0(0%) "
    "first_display(avg/last/max)=0/0/0ms | audience preview=0 final=0 noop=0 | accum_peak=0 | mem=0.0MiB GC=0";

class DiagnosticsTickerTest : public ::testing::Test {
protected:
    // inputs() hands out lambdas over this fixture and pointers to its latency windows, so the
    // ticker is declared last: everything it refers to is built before it and destroyed after it.
    DiagnosticsTickerTest() : ticker(clock, queues, queues, label, inputs()) {}

    DiagnosticsInputs inputs() {
        DiagnosticsInputs in;
        in.translationFigures = [this] {
            std::lock_guard lock(mu);
            return translation;
        };
        in.audienceFigures = [this] {
            std::lock_guard lock(mu);
            return audience;
        };
        in.memoryFigures = [this] {
            std::lock_guard lock(mu);
            return memory;
        };
        in.firstTargetCostsSince = [this](SteadyTime since) {
            std::lock_guard lock(mu);
            costQueries.push_back(since);
            std::vector<std::uint64_t> out;
            for (const auto& p : costPoints) {
                // A point stamped exactly at the cutoff counts, so a cost recorded 60 seconds
                // before the pass is still part of that minute.
                if (!(p.ts < since)) out.push_back(p.costMS);
            }
            return out;
        };
        in.targetStatusLine = [this] {
            std::lock_guard lock(mu);
            return statusLine;
        };
        in.sentenceEndLatency = &sentenceEnd;
        in.previewLatency = &preview;
        return in;
    }

    // Runs the posted refresh and returns the diagnostics line it wrote.
    std::string refreshedLine() {
        // Pumping happens on the test's own thread, so when it returns the posted refresh has run
        // and its text is the last one recorded.
        queues.pump();
        auto texts = label.texts();
        return texts.empty() ? std::string() : texts.back();
    }

    // Advances through a whole minute of 5 s ticks, running each refresh.
    void tickOneMinute() {
        // Twelve ticks of 5 s make 60 s, so from a fresh start or a previous pass the twelfth tick
        // is the one that makes the pass.
        for (int i = 0; i < 12; ++i) {
            clock.advance(DiagnosticsTicker::kTickInterval);
            ticker.tick();
            queues.pump();
        }
    }

    std::vector<std::string> sloLines() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            if (l.starts_with("slo_ok ") || l.starts_with("slo_alert ")) out.push_back(l);
        }
        return out;
    }

    LogCapture log;
    testing::ManualClock clock;
    core::UITaskQueues queues;
    RecordingLabel label;
    core::sloLatencyWindow sentenceEnd{clock};
    core::sloLatencyWindow preview{clock};
    // Guards the figures, cost points, recorded queries and status line below. It is not
    // recursive: ticking while holding it would deadlock in the callbacks.
    std::mutex mu;
    TranslationFigures translation;
    AudienceFigures audience;
    MemoryFigures memory;
    std::vector<core::translationCostPoint> costPoints;
    std::vector<SteadyTime> costQueries;
    std::string statusLine = "目标语言状态：";
    DiagnosticsTicker ticker;
};

TEST_F(DiagnosticsTickerTest, IdleTickComposesTheLineWithWaitingTexts) {
    clock.advance(5s);
    ticker.tick();
    EXPECT_EQ(queues.depth(), 1u);
    EXPECT_TRUE(label.texts().empty());  // only the UI task touches the label
    EXPECT_EQ(refreshedLine(),
              std::string(kIdleSummary) + " | 目标语言状态： | SLO看板：等待统计窗口 | 服务质量：等待统计窗口");
    EXPECT_EQ(ticker.statusKind(), "slo_wait");
}

TEST_F(DiagnosticsTickerTest, SummaryFiguresAndDerivedPercentages) {
    {
        std::lock_guard lock(mu);
        // Completed exceeds requested on purpose: 12 of 10 would be 120% and is shown as 100%. The
        // average divides by completed, 1200 / 12 = 100 ms, while the first display average is
        // 2002 / 4 = 500.5, cut to 500. Target rates are shares of the 20 completed targets: 17
        // give 85%, 2 give 10%, 1 gives 5%.
        translation = {.requested = 10, .completed = 12, .cancelled = 3, .superseded = 4, .stale = 5,
                       .requestLastMS = 90, .requestMaxMS = 200, .requestSumMS = 1200,
                       .targetCompleted = 20, .targetSucceeded = 17, .targetTimedOut = 1, .targetFailed = 2,
                       .firstDisplays = 4, .firstDisplayLastMS = 400, .firstDisplayMaxMS = 900,
                       .firstDisplaySumMS = 2002, .accumulatedPeak = 7};
        audience = {.previews = 3, .finals = 5, .noops = 2};
        // 11010048 bytes are 10.5 times 1048576, which checks that the single decimal is kept.
        memory = {.heapBytes = 11010048, .collections = 0};
        statusLine = "目标语言状态：英语 正常 120ms";
    }
    // Two earlier tasks show up in the queue figures of the next tick.
    queues.post("other", [] {});
    // Running the first task gives executed=1, and the second stays queued for a depth of 1. The
    // line still says so after the pump has run that second task, since the queue figures were
    // captured by the tick and not by the refresh.
    queues.pump();
    queues.post("other", [] {});
    ticker.tick();
    EXPECT_EQ(refreshedLine(),
              "UI queue 1/1792 peak=1 dropped=0 executed=1 | batch requested=10 completed=12(100%) canceled=3(30%) "
              "superseded=4 stale=5 avg=100ms last=90ms max=200ms | target success=17(85%) failed=2(10%) "
              "timeout=1(5%) first_display(avg/last/max)=500/400/900ms | audience preview=3 final=5 noop=2 | "
              "accum_peak=7 | mem=10.5MiB GC=0 | 目标语言状态：英语 正常 120ms | SLO看板：等待统计窗口 | "
              "服务质量：等待统计窗口");
}

TEST_F(DiagnosticsTickerTest, TheTargetStatusIsReadWhenTheRefreshRuns) {
    // The status text is changed between the tick and the pump. Seeing the new text proves this
    // one input is read inside the refresh, unlike the counters.
    ticker.tick();
    {
        std::lock_guard lock(mu);
        statusLine = "目标语言状态：日语 异常 timeout";
    }
    EXPECT_NE(refreshedLine().find("| 目标语言状态：日语 异常 timeout |"), std::string::npos);
}

TEST_F(DiagnosticsTickerTest, FirstPassComesAfterAFullMinute) {
    // One nanosecond short of a minute must not trigger a pass; reaching exactly 60 s must.
    clock.advance(60s - 1ns);
    ticker.tick();
    EXPECT_EQ(ticker.statusKind(), "slo_wait");
    EXPECT_TRUE(sloLines().empty());
    clock.advance(1ns);
    ticker.tick();
    EXPECT_EQ(ticker.statusKind(), "slo_ok");
    // The next window starts at this pass.
    clock.advance(59s);
    ticker.tick();
    EXPECT_EQ(sloLines().size(), 1u);
    clock.advance(1s);
    ticker.tick();
    EXPECT_EQ(sloLines().size(), 2u);
}

TEST_F(DiagnosticsTickerTest, IdleMinuteIsHealthy) {
    // Eleven ticks reach 55 s and keep the waiting texts; the twelfth, at 60 s, replaces both.
    for (int i = 0; i < 11; ++i) {
        clock.advance(5s);
        ticker.tick();
        EXPECT_NE(refreshedLine().find("| SLO看板：等待统计窗口 | 服务质量：等待统计窗口"), std::string::npos);
    }
    clock.advance(5s);
    ticker.tick();
    EXPECT_EQ(ticker.statusKind(), "slo_ok");
    // Zero rates, zero latencies and no new no-ops still count as healthy here because nothing was
    // requested in the minute. The next test has the same zeros with five requests and gets an
    // alert.
    EXPECT_EQ(ticker.qualityText(), "SLO正常：成功率0% 超时0% 句末P95=0ms 首字P95=0ms noopΔ=0");
    EXPECT_EQ(ticker.boardText(), "SLO看板(60s) 句末p95=0ms 首字p95=0ms 预览p95=0ms noop_skip=0 成功率=0%");
    EXPECT_TRUE(refreshedLine().ends_with(
        "accum_peak=0 | mem=0.0MiB GC=0 | 目标语言状态： | SLO看板(60s) 句末p95=0ms 首字p95=0ms 预览p95=0ms "
        "noop_skip=0 成功率=0% | SLO正常：成功率0% 超时0% 句末P95=0ms 首字P95=0ms noopΔ=0"))
        << label.texts().back();
    ASSERT_EQ(sloLines().size(), 1u);
    EXPECT_EQ(sloLines()[0],
              "slo_ok window_s=60 batch_completion_rate_pct=0 context_canceled_pct=0 superseded=0 drop_stale=0 "
              "target_success_rate_pct=0 target_failed_rate_pct=0 target_timeout_rate_pct=0 target_completed=0 "
              "target_success=0 target_failed=0 target_timeout=0 noop_delta=0 first_target_display_p95_ms=0 "
              "first_preview_p95_ms=0 sentence_end_lock_p95_ms=0 first_target_displayed=0 requested=0 completed=0");
}

TEST_F(DiagnosticsTickerTest, RequestsWithoutCostPointsOrNoopsRaiseAnAlert) {
    {
        std::lock_guard lock(mu);
        translation.requested = 5;
        translation.completed = 5;
    }
    tickOneMinute();
    EXPECT_EQ(ticker.statusKind(), "slo_alert");
    // The success rate is not among the complaints: no target completed, so there is no rate to
    // judge.
    EXPECT_EQ(ticker.qualityText(), "服务质量告警：首译P95=0ms，句末P95=0ms，窗口去重样本不足");
}

TEST_F(DiagnosticsTickerTest, HealthyMinuteAndDeltasOfTheNext) {
    // The 95th percentile is the value at rank 95% rounded up. Of 20 sentence-end values from 50
    // to 1000 it is the 19th, 950; of 10 previews from 30 to 300 it is the 10th, 300; of the 20
    // costs below, from 40 to 800, it is the 19th, 760.
    for (std::uint64_t i = 1; i <= 20; ++i) sentenceEnd.Record(i * 50);
    for (std::uint64_t i = 1; i <= 10; ++i) preview.Record(i * 30);
    {
        std::lock_guard lock(mu);
        translation = {.requested = 20, .completed = 18, .cancelled = 2, .superseded = 1, .stale = 1,
                       .targetCompleted = 40, .targetSucceeded = 38, .targetTimedOut = 1, .targetFailed = 1,
                       .firstDisplays = 20};
        audience = {.previews = 20, .finals = 20, .noops = 4};
        for (std::uint64_t i = 1; i <= 20; ++i) costPoints.push_back({clock.now(), i * 40});
    }
    tickOneMinute();
    // Points were recorded at the start of the minute: exactly 60 s old, still inside.
    EXPECT_EQ(ticker.statusKind(), "slo_ok");
    // Percentages are cut, not rounded: one timeout in 40 targets is 2.5% and shows as 2%.
    EXPECT_EQ(ticker.qualityText(), "SLO正常：成功率95% 超时2% 句末P95=950ms 首字P95=760ms noopΔ=4");
    EXPECT_EQ(ticker.boardText(), "SLO看板(60s) 句末p95=950ms 首字p95=760ms 预览p95=300ms noop_skip=4 成功率=95%");
    {
        std::lock_guard lock(mu);
        ASSERT_FALSE(costQueries.empty());
        // The ticker has to ask for costs from exactly one window before the pass, not from the
        // time of the previous tick.
        EXPECT_EQ(costQueries.back(), clock.now() - 60s);
    }
    ASSERT_EQ(sloLines().size(), 1u);
    EXPECT_EQ(sloLines()[0],
              "slo_ok window_s=60 batch_completion_rate_pct=90 context_canceled_pct=10 superseded=1 drop_stale=1 "
              "target_success_rate_pct=95 target_failed_rate_pct=2 target_timeout_rate_pct=2 target_completed=40 "
              "target_success=38 target_failed=1 target_timeout=1 noop_delta=4 first_target_display_p95_ms=760 "
              "first_preview_p95_ms=300 sentence_end_lock_p95_ms=950 first_target_displayed=20 requested=20 "
              "completed=18");

    // The second minute is judged on what changed since the first pass: 10 more targets, 5 of them
    // failed, no new no-op, and every latency point is now older than the minute.
    {
        std::lock_guard lock(mu);
        // Counters are raised rather than reset, because the pass subtracts the values it saw last
        // time. Five successes out of 10 new targets give 50%, although the running totals are 43
        // of 50.
        translation.requested += 4;
        translation.completed += 4;
        translation.targetCompleted += 10;
        translation.targetSucceeded += 5;
        translation.targetFailed += 5;
        translation.firstDisplays += 4;
    }
    tickOneMinute();
    EXPECT_EQ(ticker.statusKind(), "slo_alert");
    EXPECT_EQ(ticker.qualityText(),
              "服务质量告警：目标成功率50%，失败率50%，首译P95=0ms，句末P95=0ms，窗口去重样本不足");
    ASSERT_EQ(sloLines().size(), 2u);
    EXPECT_NE(sloLines()[1].find("target_completed=10 target_success=5 target_failed=5 target_timeout=0 noop_delta=0"),
              std::string::npos)
        << sloLines()[1];
    EXPECT_TRUE(sloLines()[1].ends_with("first_target_displayed=4 requested=4 completed=4")) << sloLines()[1];
}

TEST_F(DiagnosticsTickerTest, SlowFirstTargetsFailTheirFlag) {
    {
        std::lock_guard lock(mu);
        // One no-op and one sentence-end latency are supplied so that those checks pass and only
        // the first-target figure can fail: the 95th percentile of 100 to 1000 is 1000 ms, over
        // the limit of 900.
        translation.requested = 10;
        translation.firstDisplays = 10;
        audience.noops = 1;
        for (std::uint64_t i = 1; i <= 10; ++i) costPoints.push_back({clock.now() + 30s, i * 100});
    }
    clock.advance(30s);
    sentenceEnd.Record(400);
    clock.advance(30s);
    ticker.tick();
    EXPECT_EQ(ticker.qualityText(), "服务质量告警：首译P95=1000ms");
}

TEST_F(DiagnosticsTickerTest, TaskTicksEveryFiveSecondsUntilCancelled) {
    auto [ctx, cancel] = core::withCancel(core::background());
    std::thread task([&, ctx = ctx] { ticker.runtimeDiagTicker(ctx); });
    auto waitFor = [](auto done) {
        // The deadline uses real time, since the wait is for another thread to get scheduled and
        // the manual clock does not move by itself.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return done();
    };
    // A pending timer shows that the task has reached its wait. Advancing earlier could move the
    // clock before the timer is set, and the tick would then be due later than the test expects.
    ASSERT_TRUE(waitFor([&] { return clock.pendingTimers() == 1; }));
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "slo_window_enabled window_s=60 target_success>=85 target_failed<=15 target_timeout<=5 flush<35 "
              "noop_delta>0 first_target_p95<900");

    clock.advance(5s - 1ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);  // not yet due
    EXPECT_EQ(queues.depth(), 0u);
    clock.advance(1ms);
    // Both conditions are needed: the queued refresh shows the tick ran, and the pending timer
    // shows the task is waiting again and ready for the next advance.
    ASSERT_TRUE(waitFor([&] { return clock.pendingTimers() == 1 && queues.depth() == 1; }));
    EXPECT_EQ(refreshedLine().substr(0, kIdleSummary.size()), kIdleSummary);

    clock.advance(5s);
    ASSERT_TRUE(waitFor([&] { return clock.pendingTimers() == 1 && queues.depth() == 1; }));
    // The task is cancelled while it waits on its timer. join() returns only if cancelling ends
    // that wait, and the count of zero shows that the timer was taken off the clock.
    cancel();
    task.join();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(DiagnosticsTickerTest, EveryTickGivesTheDiagnosticsLogTheBusiestSources) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto diag = std::make_shared<RuntimeDiagLogger>(file);
    DiagLogPtr open;  // the slot: empty until the test opens it
    DiagnosticsInputs in = inputs();
    // The slot is looked up on each tick, so a log opened after the ticker was built is picked up
    // by the next tick.
    in.diagnosticsLog = [&] { return open; };
    DiagnosticsTicker withLog(clock, queues, queues, label, std::move(in));
    // Seven sources plus the ticker's own refresh make eight, so f and g fall off the list of six.
    // diag_refresh shows e=1 x=0 because the first tick's refresh is still waiting in the queue.
    for (const char* source : {"a", "b", "c", "c", "d", "e", "f", "g"}) queues.post(source, [] {});
    queues.pump();
    withLog.tick();  // closed: nothing is written
    open = diag;
    withLog.tick();
    // C streams need a flush or a reposition between writing and reading the same file; the rewind
    // then makes the read start at the first byte.
    std::fflush(file);
    std::rewind(file);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    // Six rows at most, the busiest first; ties by name.
    EXPECT_EQ(text,
              "ui_queue_sources summary=c e=2 x=2 d=0 | a e=1 x=1 d=0 | b e=1 x=1 d=0 | d e=1 x=1 d=0 | "
              "diag_refresh e=1 x=0 d=0 | e e=1 x=1 d=0\n");
}

TEST(ProcessMemory, ReadsThisProcess) {
    MemoryFigures m = readProcessMemory();
    EXPECT_GT(m.heapBytes, 0u);
    EXPECT_EQ(m.collections, 0u);
}

}  // namespace
}  // namespace orvanta::console
