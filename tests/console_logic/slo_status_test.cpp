/*
 * Checks that the SLO verdict follows the OK flags of a record, while the figures only fill in the
 * text. A healthy record gives one summary line; an alert names just the checks whose flag is
 * false, in a fixed order.
 */
#include "console/diagnostics/slo_status.hpp"

#include <gtest/gtest.h>

namespace orvanta::console {
namespace {

TEST(BuildSLOStatusText, VerdictTexts) {
    struct Case {
        const char* name;
        SLOStatusRecord record;
        std::string kind;
        std::string text;
    };
    // The OK flags keep their defaults, which must mean passed for this record to give slo_ok.
    SLOStatusRecord healthy;
    healthy.successPct = 100;
    healthy.timeoutPct = 0;
    healthy.sentenceEndP95MS = 850;
    healthy.firstTargetP95MS = 640;
    healthy.previewP95MS = 333;
    healthy.noopDelta = 3;

    SLOStatusRecord slow = healthy;
    slow.successOK = false;
    slow.successPct = 70;
    slow.timeoutOK = false;
    slow.timeoutPct = 8;

    SLOStatusRecord everything;
    everything.successOK = everything.failureOK = everything.timeoutOK = false;
    everything.noopOK = everything.firstTargetOK = everything.sentenceEndOK = false;
    everything.successPct = 10;
    everything.failurePct = 50;
    everything.timeoutPct = 40;
    everything.firstTargetP95MS = 0;
    everything.sentenceEndP95MS = 1500;
    everything.previewP95MS = 777;

    // The figures are those of the healthy record, so this one flag alone turns the verdict into
    // an alert.
    SLOStatusRecord onlyNoop = healthy;
    onlyNoop.noopOK = false;

    const std::vector<Case> cases = {
        {"healthy", healthy, "slo_ok", "SLO正常：成功率100% 超时0% 句末P95=850ms 首字P95=640ms noopΔ=3"},
        {"slow", slow, "slo_alert", "服务质量告警：目标成功率70%，超时率8%"},
        {"everything", everything, "slo_alert",
         "服务质量告警：目标成功率10%，失败率50%，超时率40%，首译P95=0ms，句末P95=1500ms，窗口去重样本不足"},
        {"noop", onlyNoop, "slo_alert", "服务质量告警：窗口去重样本不足"},
    };
    for (const auto& c : cases) {
        SLOStatus s = buildSLOStatusText(c.record);
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.text, c.text) << c.name;
        // 333 and 777 are the preview P95 values and occur in no other field, so finding either
        // would mean that the preview figure had reached the text.
        EXPECT_EQ(s.text.find("333"), std::string::npos) << c.name;
        EXPECT_EQ(s.text.find("777"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace orvanta::console
