#pragma once
// The capture panel: microphone select, capture button, input-level label and 50-bar meter, and
// the capture texts of the status line. It follows the audio state through one subscription and
// drives the recorder.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "audio/device.hpp"
#include "audio/state.hpp"
#include "console/recognition/asr_session.hpp"
#include "console/controls/translator_holder.hpp"
#include "core/clock.hpp"
#include "core/color.hpp"
#include "core/queue.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::audio {
class Recorder;
}

namespace orvanta::kit {
class Button;
class Label;
class Rectangle;
class Select;
class CanvasObject;
}  // namespace orvanta::kit

namespace orvanta::console {

inline constexpr int kLevelBarCount = 50;
inline constexpr core::Rgba kUnlitBarColor{30, 30, 30, 255};

// Bar i lit: red rising and green falling from left to right.
core::Rgba levelBarColor(int i);
std::string deviceListSignature(const std::vector<audio::Device>& devices);
// Option texts in device order, with the device id each maps to.
std::vector<std::pair<std::string, std::string>> captureDeviceOptions(const std::vector<audio::Device>& devices);

struct CapturePanelDeps {
    core::TaskSink& ui;
    core::SafeGo safeGo;
    const core::Clock& clock;
    audio::Recorder& recorder;
    TextSink& statusLabel;
};

class CapturePanel final : public CaptureControl {
public:
    static constexpr auto kLevelPostInterval = std::chrono::milliseconds(40);
    static constexpr auto kStopTimeout = std::chrono::seconds(3);

    // Built by the start-up after the recorder's first RefreshDevices: builds the select, the level
    // label and the meter. Then the start-up calls subscribe(state), createCaptureButton() and
    // showStartupStatus(the RefreshDevices result), in that order.
    explicit CapturePanel(CapturePanelDeps deps);
    // Unsubscribes and waits for the tasks this panel started.
    ~CapturePanel() override;
    CapturePanel(const CapturePanel&) = delete;
    CapturePanel& operator=(const CapturePanel&) = delete;

    // Subscribes with capacity 16 and starts "audio_state_subscription".
    void subscribe(audio::State& state);
    // audioStateUnsubscribe, called by the shutdown routine; idempotent.
    void unsubscribe();
    void createCaptureButton();
    void showStartupStatus(const core::Status& refreshDevices);

    std::shared_ptr<kit::Select> captureDeviceSelect() const { return m_select; }
    std::shared_ptr<kit::Button> captureButton() const { return m_button; }
    std::shared_ptr<kit::Label> levelLabel() const { return m_levelLabel; }
    std::shared_ptr<kit::CanvasObject> levelMeter() const { return m_levelMeter; }
    const std::vector<std::shared_ptr<kit::Rectangle>>& levelBars() const { return m_bars; }

    // UI side.
    void onCaptureDeviceSelected(const std::string& option);
    void refreshDeviceList(const audio::Snapshot& snapshot);
    void applyAudioSnapshot(const audio::Snapshot& snapshot, const std::string& signature);
    void toggleLocalCapture();
    double displayedLevel() const { return m_displayed; }

    // Background.
    void audioStateLoop(core::BoundedQueue<audio::Snapshot>& queue);
    bool stopLocalCapture();

    // CaptureControl (recognition session control).
    bool captureRunning() const override { return m_running.load(); }
    bool claimCaptureBusy() override;
    void releaseCaptureBusy() override;
    void whenCaptureSettled(std::function<void()> fn) override;
    bool startLocalCapture() override;
    void refreshCaptureButton() override;
    std::string selectedCaptureDevice() const override;
    void setRecorderDevice(const std::string& id) override;

private:
    struct Applied {
        std::string signature;
        std::string selected;
        bool running = false;
        std::string error;
    };

    void go(std::string name, std::function<void()> fn);

    CapturePanelDeps m_d;
    std::shared_ptr<kit::Select> m_select;
    std::shared_ptr<kit::Button> m_button;
    std::shared_ptr<kit::Label> m_levelLabel;
    std::shared_ptr<kit::CanvasObject> m_levelMeter;
    std::vector<std::shared_ptr<kit::Rectangle>> m_bars;
    std::vector<core::Rgba> m_barColors;

    std::atomic<bool> m_running{false};  // captureRunning
    std::atomic<bool> m_busy{false};     // captureBusy
    std::vector<std::function<void()>> m_settled;  // UI side: run once captureBusy is released

    mutable std::shared_mutex m_deviceLock;  // captureDeviceLock
    std::map<std::string, std::string> m_deviceIDs;
    std::string m_selectedDevice;
    bool m_syncing = false;  // deviceSelectSyncing, UI side

    double m_displayed = 0;
    int m_shownPercent = -1;

    std::mutex m_appliedMu;
    Applied m_applied;
    std::optional<std::chrono::steady_clock::time_point> m_lastPost;  // the subscription task's own

    std::mutex m_subMu;
    std::function<void()> m_unsubscribe;

    std::mutex m_tasksMu;
    std::condition_variable m_tasksCv;
    int m_tasks = 0;
};

}  // namespace orvanta::console
