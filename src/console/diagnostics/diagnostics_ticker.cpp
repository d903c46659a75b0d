/*
 * Samples counters from the queues and the input callbacks, formats their running totals into a
 * summary, and once per window judges how much they grew since the previous pass.
 * runtimeDiagTicker drives tick, which calls servicePass when the window is full and then posts
 * the label update to the UI queue. servicePass leaves its texts in members guarded by m_mu; tick
 * and the public readers copy them out under that lock. Callbacks, formatting and logging run
 * outside it.
 */
#include "console/diagnostics/diagnostics_ticker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <memory>

#include "console/diagnostics/slo_status.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/clock_waits.hpp"

namespace orvanta::console {
namespace {

using namespace std::chrono_literals;

// Both helpers give 0 for a zero divisor and otherwise round down, so 849 of 1000 is 84 percent.
std::uint64_t ratio(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : a / b; }
std::uint64_t percent(std::uint64_t part, std::uint64_t whole) { return whole == 0 ? 0 : part * 100 / whole; }
// Within one window more batches can complete than were requested, because some were requested in
// the window before; 12 of 10 shows as 100.
std::uint64_t cappedPercent(std::uint64_t part, std::uint64_t whole) {
    return std::min<std::uint64_t>(percent(part, whole), 100);
}

// "RssAnon:    1234 kB" -> 1234 * 1024.
std::uint64_t statusBytes(std::string_view line, std::string_view field) {
    // from_chars does not skip leading blanks, so the rest is trimmed first; parsing then stops at
    // the blank before the unit. A line with another field, or without a number, gives 0.
    if (!line.starts_with(field)) return 0;
    std::string_view rest = core::trim(line.substr(field.size()));
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (ec != std::errc{}) return 0;
    return kib * 1024;
}

}  // namespace

MemoryFigures readProcessMemory() {
    std::ifstream in("/proc/self/status");
    std::uint64_t anon = 0, rss = 0;
    std::string line;
    while (std::getline(in, line)) {
        // A 0 from a line that does not match leaves the value found earlier untouched. If the
        // file cannot be opened the loop never runs and the result is 0.
        if (auto b = statusBytes(line, "RssAnon:")) anon = b;
        if (auto b = statusBytes(line, "VmRSS:")) rss = b;
    }
    return {anon != 0 ? anon : rss, 0};
}

DiagnosticsTicker::DiagnosticsTicker(core::Clock& clock, const core::UITaskQueues& uiQueues, core::TaskSink& postUI,
                                     TextSink& diagnosticsLabel, DiagnosticsInputs inputs)
    : m_clock(clock),
      m_uiQueues(uiQueues),
      m_postUI(postUI),
      m_label(diagnosticsLabel),
      m_inputs(std::move(inputs)),
      m_windowStart(clock.now()) {}

void DiagnosticsTicker::runtimeDiagTicker(const core::ContextPtr& ctx) {
    // The limits here are plain text. Those for success, failure, timeout, no-op and first target
    // are compared in servicePass, so a change to one must be made in both places.
    core::logf(
        "slo_window_enabled window_s=60 target_success>=85 target_failed<=15 target_timeout<=5 flush<35 "
        "noop_delta>0 first_target_p95<900");
    core::runTicks(m_clock, ctx, kTickInterval, [this] { tick(); });
}

void DiagnosticsTicker::tick() {
    MemoryFigures memory = m_inputs.memoryFigures ? m_inputs.memoryFigures() : MemoryFigures{};
    std::string memoryText = fmt::format("{:.1f}MiB", static_cast<double>(memory.heapBytes) / 1048576.0);

    std::uint64_t depth = m_uiQueues.depth();
    std::uint64_t capacity = core::UITaskQueues::capacity();
    core::UIQueueCounters ui = m_uiQueues.counters();
    TranslationFigures t = m_inputs.translationFigures ? m_inputs.translationFigures() : TranslationFigures{};
    AudienceFigures a = m_inputs.audienceFigures ? m_inputs.audienceFigures() : AudienceFigures{};

    std::string summary = fmt::format(
        "UI queue {}/{} peak={} dropped={} executed={} | batch requested={} completed={}({}%) canceled={}({}%) "
        "superseded={} stale={} avg={}ms last={}ms max={}ms | target success={}({}%) failed={}({}%) timeout={}({}%) "
        "first_display(avg/last/max)={}/{}/{}ms | audience preview={} final={} noop={} | accum_peak={} | mem={} GC={}",
        depth, capacity, ui.peak, ui.dropped, ui.executed, t.requested, t.completed,
        cappedPercent(t.completed, t.requested), t.cancelled, cappedPercent(t.cancelled, t.requested), t.superseded,
        t.stale, ratio(t.requestSumMS, t.completed), t.requestLastMS, t.requestMaxMS, t.targetSucceeded,
        percent(t.targetSucceeded, t.targetCompleted), t.targetFailed, percent(t.targetFailed, t.targetCompleted),
        t.targetTimedOut, percent(t.targetTimedOut, t.targetCompleted), ratio(t.firstDisplaySumMS, t.firstDisplays),
        t.firstDisplayLastMS, t.firstDisplayMaxMS, a.previews, a.finals, a.noops, t.accumulatedPeak, memoryText,
        memory.collections);

    // The per-source summary is taken on every tick; only an open diagnostics log writes it.
    std::string sources = m_uiQueues.topSummary(6);
    // The log is asked for on each tick, so one that appears later is picked up without a restart.
    if (DiagLogPtr log = m_inputs.diagnosticsLog ? m_inputs.diagnosticsLog() : nullptr)
        diagPrintf(log, "ui_queue_sources summary={}", sources);

    auto now = m_clock.now();
    std::chrono::steady_clock::time_point windowStart;
    {
        std::lock_guard lock(m_mu);
        windowStart = m_windowStart;
    }
    // Subtracting 1 ns makes the strict comparison accept exactly 60 s; at 59.9 s the pass waits
    // for the next tick. m_mu must be free here, because servicePass locks it itself and the mutex
    // is not recursive.
    if (now - windowStart > kServiceWindow - 1ns) servicePass(t, a, now);

    std::string board, quality;
    {
        // Read after the pass, so a window that has just closed shows in this tick's line. One
        // lock for both texts keeps them from the same window.
        std::lock_guard lock(m_mu);
        board = m_boardText;
        quality = m_qualityText;
    }
    // The task owns copies of its texts and of the status callback, and holds only a pointer to
    // the label, which must still exist when the task runs. The status callback is called inside
    // the task because it belongs on the UI thread.
    m_postUI.post(
        "diag_refresh",
        [label = &m_label, targetStatusLine = m_inputs.targetStatusLine, summary = std::move(summary),
         board = std::move(board), quality = std::move(quality)] {
            std::string status = targetStatusLine ? targetStatusLine() : std::string();
            label->SetText(summary + " | " + status + " | " + board + " | " + quality);
        },
        core::TaskKind::Replaceable);
}

void DiagnosticsTicker::servicePass(const TranslationFigures& t, const AudienceFigures& a,
                                    std::chrono::steady_clock::time_point now) {
    Snapshot prev;
    {
        std::lock_guard lock(m_mu);
        prev = m_previous;
    }
    // The counters only grow, so these unsigned differences do not wrap. The first snapshot is all
    // zero, so the first window counts everything recorded so far.
    std::uint64_t dRequested = t.requested - prev.requested;
    std::uint64_t dCompleted = t.completed - prev.completed;
    std::uint64_t dCancelled = t.cancelled - prev.cancelled;
    std::uint64_t dSuperseded = t.superseded - prev.superseded;
    std::uint64_t dStale = t.stale - prev.stale;
    std::uint64_t dTargetCompleted = t.targetCompleted - prev.targetCompleted;
    std::uint64_t dSucceeded = t.targetSucceeded - prev.targetSucceeded;
    std::uint64_t dFailed = t.targetFailed - prev.targetFailed;
    std::uint64_t dTimedOut = t.targetTimedOut - prev.targetTimedOut;
    std::uint64_t dFirstDisplays = t.firstDisplays - prev.firstDisplays;
    std::uint64_t dNoops = a.noops - prev.noops;

    std::uint64_t completionPct = cappedPercent(dCompleted, dRequested);
    std::uint64_t cancellationPct = cappedPercent(dCancelled, dRequested);
    std::uint64_t successPct = percent(dSucceeded, dTargetCompleted);
    std::uint64_t failurePct = percent(dFailed, dTargetCompleted);
    std::uint64_t timeoutPct = percent(dTimedOut, dTargetCompleted);

    // Latencies are taken over the last 60 s, while the counter differences reach back to the
    // previous pass, which can be a little longer ago.
    std::uint64_t firstTargetP95 =
        m_inputs.firstTargetCostsSince ? core::percentile95(m_inputs.firstTargetCostsSince(now - kServiceWindow)) : 0;
    std::uint64_t sentenceEndP95 = m_inputs.sentenceEndLatency ? m_inputs.sentenceEndLatency->P95(kServiceWindow) : 0;
    std::uint64_t previewP95 = m_inputs.previewLatency ? m_inputs.previewLatency->P95(kServiceWindow) : 0;

    SLOStatusRecord record;
    // Without finished targets successPct is 0, which would fail an idle window, hence the
    // exception. The failure and timeout shares are also 0 then and pass by themselves.
    record.successOK = dTargetCompleted == 0 || successPct >= 85;
    record.failureOK = failurePct <= 15;
    record.timeoutOK = timeoutPct <= 5;
    record.noopOK = dRequested == 0 || dNoops > 0;
    // A p95 of 0 means no samples, which fails once there were requests. The limit is exclusive:
    // 899 ms passes and 900 ms does not.
    record.firstTargetOK = dRequested == 0 || (dFirstDisplays > 0 && firstTargetP95 > 0 && firstTargetP95 < 900);
    record.sentenceEndOK = dRequested == 0 || (sentenceEndP95 > 0 && sentenceEndP95 < 1200);
    record.successPct = successPct;
    record.failurePct = failurePct;
    record.timeoutPct = timeoutPct;
    record.firstTargetP95MS = firstTargetP95;
    record.previewP95MS = previewP95;
    record.sentenceEndP95MS = sentenceEndP95;
    record.noopDelta = dNoops;
    SLOStatus status = buildSLOStatusText(record);

    std::string board = fmt::format("SLO看板(60s) 句末p95={}ms 首字p95={}ms 预览p95={}ms noop_skip={} 成功率={}%",
                                    sentenceEndP95, firstTargetP95, previewP95, dNoops, successPct);

    core::logf(
        "{} window_s=60 batch_completion_rate_pct={} context_canceled_pct={} superseded={} drop_stale={} "
        "target_success_rate_pct={} target_failed_rate_pct={} target_timeout_rate_pct={} target_completed={} "
        "target_success={} target_failed={} target_timeout={} noop_delta={} first_target_display_p95_ms={} "
        "first_preview_p95_ms={} sentence_end_lock_p95_ms={} first_target_displayed={} requested={} completed={}",
        status.kind, completionPct, cancellationPct, dSuperseded, dStale, successPct, failurePct, timeoutPct,
        dTargetCompleted, dSucceeded, dFailed, dTimedOut, dNoops, firstTargetP95, previewP95, sentenceEndP95,
        dFirstDisplays, dRequested, dCompleted);

    // Taken only now, so readers are not held up by the callbacks and the log call above. The log
    // call must also come before the status strings are moved out.
    std::lock_guard lock(m_mu);
    m_statusKind = std::move(status.kind);
    m_qualityText = std::move(status.text);
    m_boardText = std::move(board);
    // The snapshot holds the same figures that were just judged, and the window restarts at the
    // same tick, so growth is counted once, in one window or the next.
    m_previous = Snapshot{t.requested,       t.completed,      t.cancelled,   t.superseded,
                          t.stale,           t.targetCompleted, t.targetSucceeded, t.targetFailed,
                          t.targetTimedOut,  t.firstDisplays,  a.previews,    a.noops};
    m_windowStart = now;
}

// The readers return copies, which stay valid when a later pass replaces the text.
std::string DiagnosticsTicker::statusKind() const {
    std::lock_guard lock(m_mu);
    return m_statusKind;
}

std::string DiagnosticsTicker::qualityText() const {
    std::lock_guard lock(m_mu);
    return m_qualityText;
}

std::string DiagnosticsTicker::boardText() const {
    std::lock_guard lock(m_mu);
    return m_boardText;
}

}  // namespace orvanta::console
