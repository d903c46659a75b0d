#include "audio/state.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

namespace orvanta::audio {

void to_json(nlohmann::json& j, const Device& d) {
    j = nlohmann::json{{"kind", d.Kind},
                       {"label", d.Label},
                       {"device_id", d.DeviceID},
                       {"group_id", d.GroupID},
                       {"channel_count", d.ChannelCount},
                       {"sample_rate", d.SampleRate},
                       {"hardware_interface", d.HardwareInterface}};
}

void to_json(nlohmann::json& j, const Snapshot& s) {
    j = nlohmann::json{{"devices", s.Devices},
                       {"selected_device_id", s.SelectedDeviceID},
                       {"level", s.Level},
                       {"capture_running", s.CaptureRunning},
                       {"last_error", s.LastError}};
    if (s.UpdatedAt) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.UpdatedAt->time_since_epoch()).count();
        j["updated_at"] = ms;
    } else {
        j["updated_at"] = nullptr;
    }
}

State::State(const core::Clock& clock) : m_clock(clock) {}

audio::Snapshot State::Snapshot() const {
    std::shared_lock lock(m_mu);
    return m_current;
}

template <class F>
void State::update(F&& change, bool levelOnly) {
    // The puts happen under the write lock (none of them waits), so a cancel never closes a queue
    // that this broadcast is about to use, and a new subscriber's first copy is never overtaken.
    // A level comes with every captured packet: its copy wakes no subscriber that holds out for
    // the other changes (the capture panel, between two applied levels).
    std::unique_lock lock(m_mu);
    change();
    m_current.UpdatedAt = m_clock.wallNow();
    if (levelOnly)
        m_subs.broadcastQuietly(m_current);
    else
        m_subs.broadcast(m_current);
}

void State::UpdateDevices(const std::vector<Device>& devices) {
    update([&] { m_current.Devices = devices; });
}

void State::UpdateLevel(double level) {
    double x = std::clamp(level, 0.0, 1.0);
    if (!(x == x)) x = 0;  // NaN
    auto smooth = [&] {
        if (!m_smoothedSet) {
            m_smoothed = x;
            m_smoothedSet = true;
        } else {
            m_smoothed = 0.35 * x + 0.65 * m_smoothed;
        }
        m_current.Level = m_smoothed;
    };
    update(smooth, /*levelOnly=*/true);
}

void State::UpdateSelectedDevice(const std::string& id) {
    update([&] { m_current.SelectedDeviceID = id; });
}

void State::UpdateCaptureRunning(bool running) {
    update([&] { m_current.CaptureRunning = running; });
}

void State::UpdateLastError(const std::string& text) {
    update([&] { m_current.LastError = text; });
}

core::Subscription<audio::Snapshot> State::Subscribe(std::size_t capacity) {
    std::unique_lock lock(m_mu);
    std::optional<audio::Snapshot> initial;
    if (m_current.UpdatedAt) initial = m_current;
    return m_subs.subscribe(std::max<std::size_t>(1, capacity), std::move(initial));
}

}  // namespace orvanta::audio
