#pragma once
// Time-stamped latency points over a sliding window with a 95th-percentile query; the audience
// windows record into it from any thread and the diagnostics ticker reads it once a minute.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/clock.hpp"

namespace orvanta::console {

struct translationCostPoint {
    std::chrono::steady_clock::time_point ts;
    std::uint64_t costMS = 0;
};

// The value at rank ceil(0.95 n) (1-based) of the sorted values; 0 for none.
std::uint64_t percentile95(std::vector<std::uint64_t> values);

class sloLatencyWindow {
public:
    static constexpr core::Duration kKeep = std::chrono::seconds(90);
    static constexpr std::size_t kReservedPoints = 128;
    static constexpr core::Duration kDefaultQueryWindow = std::chrono::seconds(60);

    explicit sloLatencyWindow(core::Clock& clock = core::systemClock(), core::Duration keep = kKeep,
                              std::size_t reserve = kReservedPoints);

    // Adds a point now (0 is ignored) and drops the points older than the keep time.
    void Record(std::uint64_t ms);
    // The 95th percentile of the points of the last window (<= 0: the last 60 s); 0 for none.
    std::uint64_t P95(core::Duration window) const;

    std::size_t size() const;

private:
    core::Clock& m_clock;
    const core::Duration m_keep;
    mutable std::mutex m_mu;
    std::vector<translationCostPoint> m_pts;  // oldest first
};

}  // namespace orvanta::console
