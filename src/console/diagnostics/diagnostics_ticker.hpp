#pragma once
// The diagnostics ticker: every 5 s it gathers the health figures of the running system into one
// summary for the diagnostics line, and once a minute judges the last minute against fixed
// service-level targets (written to the standard log and to the line).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/widget_sinks.hpp"
#include "console/diagnostics/action_instrumentation.hpp"
#include "core/latency_window.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::console {

// The translation counters of the text pipeline (only growing; last and maximum overwritten).
struct TranslationFigures {
    std::uint64_t requested = 0, completed = 0, cancelled = 0, superseded = 0, stale = 0;
    std::uint64_t requestLastMS = 0, requestMaxMS = 0, requestSumMS = 0;
    std::uint64_t targetCompleted = 0, targetSucceeded = 0, targetTimedOut = 0, targetFailed = 0;
    std::uint64_t firstDisplays = 0, firstDisplayLastMS = 0, firstDisplayMaxMS = 0, firstDisplaySumMS = 0;
    std::uint64_t accumulatedPeak = 0;
};

// The audience delivery counters of the subtitle windows.
struct AudienceFigures {
    std::uint64_t previews = 0, finals = 0, noops = 0;
};

struct MemoryFigures {
    std::uint64_t heapBytes = 0;
    // There is no heap collector here: always 0.
    std::uint64_t collections = 0;
};

// The process's anonymous resident memory from /proc/self/status (RssAnon, else VmRSS); 0 when
// unreadable.
MemoryFigures readProcessMemory();

// Where the ticker reads the neighbours' figures; an empty function reads as all zero.
struct DiagnosticsInputs {
    std::function<TranslationFigures()> translationFigures;
    // The ms values of the first-target cost points recorded at or after the given time, copied
    // under the points' lock.
    std::function<std::vector<std::uint64_t>(std::chrono::steady_clock::time_point since)> firstTargetCostsSince;
    std::function<AudienceFigures()> audienceFigures;
    std::function<MemoryFigures()> memoryFigures = readProcessMemory;
    // "目标语言状态：..." of the pipeline, read on the UI thread.
    std::function<std::string()> targetStatusLine;
    const core::sloLatencyWindow* sentenceEndLatency = nullptr;
    const core::sloLatencyWindow* previewLatency = nullptr;
    // The diagnostics log at each tick, when there is one (the console never opens one): it gets
    // the per-source queue summary "ui_queue_sources summary=<summary>" of every tick.
    std::function<DiagLogPtr()> diagnosticsLog;
};

class DiagnosticsTicker {
public:
    static constexpr core::Duration kTickInterval = std::chrono::seconds(5);
    static constexpr core::Duration kServiceWindow = std::chrono::seconds(60);
    static constexpr std::string_view kInitialStatusKind = "slo_wait";
    static constexpr std::string_view kInitialQualityText = "服务质量：等待统计窗口";
    static constexpr std::string_view kInitialBoardText = "SLO看板：等待统计窗口";
    // The diagnostics line's texts before the first tick.
    static constexpr std::string_view kLabelCreatedText = "诊断：初始化中";
    static constexpr std::string_view kLabelStartedText = "诊断：日志初始化失败，仅显示实时指标";

    // The first service-level window starts now. All references must outlive the ticker.
    DiagnosticsTicker(core::Clock& clock, const core::UITaskQueues& uiQueues, core::TaskSink& postUI,
                      TextSink& diagnosticsLabel, DiagnosticsInputs inputs);
    DiagnosticsTicker(const DiagnosticsTicker&) = delete;
    DiagnosticsTicker& operator=(const DiagnosticsTicker&) = delete;

    // The body of the task "runtime_diag_ticker": logs the targets, then ticks every 5 s on the
    // clock (first tick 5 s after the start) until ctx ends.
    void runtimeDiagTicker(const core::ContextPtr& ctx);

    // One tick: summary, the service-level pass when a minute has passed, and the UI task
    // "diag_refresh" that rewrites the diagnostics line.
    void tick();

    std::string statusKind() const;
    std::string qualityText() const;
    std::string boardText() const;

private:
    struct Snapshot {
        std::uint64_t requested = 0, completed = 0, cancelled = 0, superseded = 0, stale = 0;
        std::uint64_t targetCompleted = 0, targetSucceeded = 0, targetFailed = 0, targetTimedOut = 0;
        std::uint64_t firstDisplays = 0, previews = 0, noops = 0;
    };

    void servicePass(const TranslationFigures& t, const AudienceFigures& a, std::chrono::steady_clock::time_point now);

    core::Clock& m_clock;
    const core::UITaskQueues& m_uiQueues;
    core::TaskSink& m_postUI;
    TextSink& m_label;  // written on the UI thread
    DiagnosticsInputs m_inputs;

    mutable std::mutex m_mu;  // the window state below; taken by tick and the readers only
    std::chrono::steady_clock::time_point m_windowStart;
    Snapshot m_previous;
    std::string m_statusKind{kInitialStatusKind};
    std::string m_qualityText{kInitialQualityText};
    std::string m_boardText{kInitialBoardText};
};

}  // namespace orvanta::console
