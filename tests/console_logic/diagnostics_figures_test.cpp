// The diagnostics ticker over the real text pipeline: utterances committed, translated by a
// translator that takes a set time, and shown; the figures the ticker reads are the ones those
// deliveries produced, on the pipeline's manual clock.
#include <gtest/gtest.h>

#include "console/diagnostics/diagnostics_ticker.hpp"
#include "console/diagnostics/pipeline_diagnostics.hpp"
#include "console_asr/fakes.hpp"
#include "pipeline_flow/flow_fixture.hpp"

namespace orvanta::console {
namespace {

using namespace std::chrono_literals;
using pipeline::flowtest::answer;
using pipeline::flowtest::Gate;

class DiagnosticsFigures : public pipeline::flowtest::FlowFixture {
protected:
    // One utterance through the whole pipeline; its translation comes back after the given time.
    void talk(const std::string& spoken, const std::string& english, const std::string& thai,
              std::chrono::milliseconds translating) {
        Gate gate;
        translator->push("en", gate.then(answer(english)));
        translator->push("th", gate.then(answer(thai)));
        const std::size_t before = translator->calls().size();
        final(spoken);
        ASSERT_TRUE(pumpUntil([&] { return translator->calls().size() >= before + 2; })) << spoken;
        clock.advance(translating);
        gate.open();
        ASSERT_TRUE(pumpUntil([this] { return idle() && tasks.running() == 0 && ui.depth() == 0; })) << spoken;
    }
};

TEST_F(DiagnosticsFigures, PreviewAndSentenceEndFiguresComeFromTheDeliveries) {
    testing::FakeLabel label;
    DiagnosticsTicker ticker(clock, ui, ui, label, pipelineDiagnostics(*pipeline, &sentenceEndWindow, &previewWindow));
    const auto start = clock.now();

    talk("大家早上好。", "Good morning, everyone.", "สวัสดีตอนเช้าครับทุกท่าน", 320ms);
    // No sentence end: it has a preview latency but no sentence-end latency.
    talk("我们先来看第一部分", "Let us look at the first part", "มาดูส่วนแรกกันก่อน", 780ms);
    talk("谢谢大家。", "Thank you all.", "ขอบคุณทุกท่านครับ", 610ms);
    ASSERT_EQ(windows.display("英语").cues.size(), 3u);

    clock.advance(start + 60s - clock.now());
    ticker.tick();
    ASSERT_TRUE(settle());

    // Three utterances shown for the first time, six final deliveries (two languages each).
    const std::string line = label.text();
    EXPECT_NE(line.find(" | audience preview=3 final=6 "), std::string::npos) << line;
    EXPECT_NE(line.find("SLO看板(60s) 句末p95=610ms 首字p95=780ms 预览p95=780ms "), std::string::npos) << line;
    EXPECT_TRUE(logged("first_target_display_p95_ms=780 first_preview_p95_ms=780 sentence_end_lock_p95_ms=610 "))
        << [&] {
               std::lock_guard lock(logMu);
               return logLines.empty() ? std::string() : logLines.back();
           }();
}

}  // namespace
}  // namespace orvanta::console
