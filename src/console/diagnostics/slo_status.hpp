#pragma once
// The one-line service-level verdict of the diagnostics ticker's minute window.
#include <cstdint>
#include <string>

namespace orvanta::console {

struct SLOStatusRecord {
    bool successOK = true;
    bool failureOK = true;
    bool timeoutOK = true;
    bool noopOK = true;
    bool firstTargetOK = true;
    bool sentenceEndOK = true;
    std::uint64_t successPct = 0;
    std::uint64_t failurePct = 0;
    std::uint64_t timeoutPct = 0;
    std::uint64_t firstTargetP95MS = 0;
    std::uint64_t previewP95MS = 0;  // carried for the log line; neither text shows it
    std::uint64_t sentenceEndP95MS = 0;
    std::uint64_t noopDelta = 0;
};

struct SLOStatus {
    std::string kind;  // "slo_ok" or "slo_alert"
    std::string text;
};

SLOStatus buildSLOStatusText(const SLOStatusRecord& record);

}  // namespace orvanta::console
