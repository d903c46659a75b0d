#pragma once
// Time-stamped latency points over a sliding window with a 95th-percentile query: the audience
// latencies and the translation costs are recorded into one from any thread, and the diagnostics
// ticker reads them once a minute.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/clock.hpp"

namespace orvanta::core {

struct translationCostPoint {
    std::chrono::steady_clock::time_point ts;
    std::uint64_t costMS = 0;
};

// The value at rank ceil(0.95 n) (1-based) of the sorted values; 0 for none.
std::uint64_t percentile95(std::vector<std::uint64_t> values);

class sloLatencyWindow {
public:
    static constexpr Duration kKeep = std::chrono::seconds(90);
    static constexpr std::size_t kReservedPoints = 128;
    static constexpr Duration kDefaultQueryWindow = std::chrono::seconds(60);

    explicit sloLatencyWindow(Clock& clock = systemClock(), Duration keep = kKeep,
                              std::size_t reserve = kReservedPoints);

    // Adds a point now (0 is ignored) and drops the points older than the keep time.
    void Record(std::uint64_t ms);
    // Adds a point at the given time, 0 included (a cost measured on another clock), and drops
    // the points older than the keep time before it.
    void RecordAt(std::chrono::steady_clock::time_point at, std::uint64_t ms);
    // The 95th percentile of the points of the last window (<= 0: the last 60 s); 0 for none.
    std::uint64_t P95(Duration window) const;
    // The values of the points recorded at since or later, oldest first.
    std::vector<std::uint64_t> valuesSince(std::chrono::steady_clock::time_point since) const;
    // Every point kept, oldest first.
    std::vector<translationCostPoint> points() const;

    std::size_t size() const;

private:
    Clock& m_clock;
    const Duration m_keep;
    mutable std::mutex m_mu;
    std::vector<translationCostPoint> m_pts;  // oldest first
};

}  // namespace orvanta::core
