#pragma once
// The one place that holds what the console shows about local capture; every change is broadcast
// as a full copy to subscribers whose queues drop their oldest copies when full.
#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/device.hpp"
#include "core/clock.hpp"
#include "core/queue.hpp"

namespace orvanta::audio {

struct Snapshot {
    std::vector<Device> Devices;
    std::string SelectedDeviceID;
    double Level = 0;
    bool CaptureRunning = false;
    std::string LastError;
    std::optional<std::chrono::system_clock::time_point> UpdatedAt;
};

void to_json(nlohmann::json& j, const Snapshot& s);

class State {
public:
    explicit State(const core::Clock& clock = core::systemClock());
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    audio::Snapshot Snapshot() const;

    void UpdateDevices(const std::vector<Device>& devices);
    // Clamped to 0..1 and smoothed: the first report is taken as it is, later ones as
    // 0.35 x new + 0.65 x previous.
    void UpdateLevel(double level);
    void UpdateSelectedDevice(const std::string& id);
    void UpdateCaptureRunning(bool running);
    void UpdateLastError(const std::string& text);

    // A queue of max(1, capacity) copies; it starts with the current copy once the state has been
    // updated at least once.
    core::Subscription<audio::Snapshot> Subscribe(std::size_t capacity);

private:
    template <class F>
    void update(F&& change, bool levelOnly = false);

    const core::Clock& m_clock;
    mutable std::shared_mutex m_mu;
    audio::Snapshot m_current;
    core::Broadcaster<audio::Snapshot> m_subs;
    double m_smoothed = 0;
    bool m_smoothedSet = false;
};

}  // namespace orvanta::audio
