/*
 * Turns figures that were already judged into one line: each failed check adds a phrase, and when
 * there is none the all-clear summary is used. The flags alone decide, and no threshold is applied
 * here. With only successOK false and successPct 91, the alert text ends in "目标成功率91%".
 */
#include "console/diagnostics/slo_status.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/strings.hpp"

namespace orvanta::console {

SLOStatus buildSLOStatusText(const SLOStatusRecord& r) {
    std::vector<std::string> alerts;
    if (!r.successOK) alerts.push_back(fmt::format("目标成功率{}%", r.successPct));
    if (!r.failureOK) alerts.push_back(fmt::format("失败率{}%", r.failurePct));
    if (!r.timeoutOK) alerts.push_back(fmt::format("超时率{}%", r.timeoutPct));
    if (!r.firstTargetOK) alerts.push_back(fmt::format("首译P95={}ms", r.firstTargetP95MS));
    if (!r.sentenceEndOK) alerts.push_back(fmt::format("句末P95={}ms", r.sentenceEndP95MS));
    if (!r.noopOK) alerts.emplace_back("窗口去重样本不足");
    if (!alerts.empty()) return {"slo_alert", "服务质量告警：" + core::join(alerts, "，")};
    return {"slo_ok", fmt::format("SLO正常：成功率{}% 超时{}% 句末P95={}ms 首字P95={}ms noopΔ={}", r.successPct,
                                  r.timeoutPct, r.sentenceEndP95MS, r.firstTargetP95MS, r.noopDelta)};
}

}  // namespace orvanta::console
