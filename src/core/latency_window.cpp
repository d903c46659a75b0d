/*
 * Keeps recent latency points in one mutex-guarded vector and computes their 95th percentile on
 * request. Recording appends a point and prunes old ones; queries copy the matching values under
 * the lock and sort them after it is released. Nothing is pruned between recordings, so points()
 * and size() can include points past the keep time.
 */
#include "core/latency_window.hpp"

#include <algorithm>

namespace orvanta::core {

std::uint64_t percentile95(std::vector<std::uint64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Integer form of the rounded-up rank: 21 values give (1995 + 99) / 100 = 20, so values[19] is
    // returned.
    std::size_t k = std::max<std::size_t>((95 * values.size() + 99) / 100, 1);
    return values[k - 1];
}

sloLatencyWindow::sloLatencyWindow(Clock& clock, Duration keep, std::size_t reserve)
    : m_clock(clock), m_keep(keep) {
    m_pts.reserve(reserve);
}

void sloLatencyWindow::Record(std::uint64_t ms) {
    if (ms == 0) return;
    RecordAt(m_clock.now(), ms);
}

void sloLatencyWindow::RecordAt(std::chrono::steady_clock::time_point at, std::uint64_t ms) {
    std::lock_guard lock(m_mu);
    m_pts.push_back({at, ms});
    // The cutoff follows the new point's time, not the clock. With a keep of 90 s, a point at 100
    // s leaves one at exactly 10 s in place.
    auto cutoff = at - m_keep;
    auto firstKept = std::find_if(m_pts.begin(), m_pts.end(), [&](const auto& p) { return !(p.ts < cutoff); });
    if (firstKept != m_pts.begin()) m_pts.erase(m_pts.begin(), firstKept);
}

std::uint64_t sloLatencyWindow::P95(Duration window) const {
    if (window <= Duration::zero()) window = kDefaultQueryWindow;
    // valuesSince takes the lock itself; holding m_mu here would deadlock, as std::mutex is not
    // recursive.
    return percentile95(valuesSince(m_clock.now() - window));
}

std::vector<std::uint64_t> sloLatencyWindow::valuesSince(std::chrono::steady_clock::time_point since) const {
    std::vector<std::uint64_t> values;
    std::lock_guard lock(m_mu);
    for (const auto& p : m_pts) {
        if (!(p.ts < since)) values.push_back(p.costMS);
    }
    return values;
}

std::vector<translationCostPoint> sloLatencyWindow::points() const {
    std::lock_guard lock(m_mu);
    return m_pts;
}

std::size_t sloLatencyWindow::size() const {
    std::lock_guard lock(m_mu);
    return m_pts.size();
}

}  // namespace orvanta::core
