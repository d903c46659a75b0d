/*
 * Shows the microphone level, the device list and the capture button, and turns the operator's
 * choices into recorder calls. Audio snapshots arrive on a background task, which drops surplus
 * level updates and posts the rest to the UI, where they are compared with what was last applied
 * so that only changed widgets are touched. Button presses go the other way: the UI claims a busy
 * flag, a background task starts or stops the recorder, and a posted result releases the flag. The
 * last applied state and the device table are shared between threads, each under its own lock, and
 * the running and busy flags are atomic. Background tasks are counted, because the destructor has
 * to wait for them.
 */
#include "console/recognition/capture_panel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "audio/recorder.hpp"
#include "console/control_deps.hpp"
#include "core/context.hpp"
#include "core/strings.hpp"
#include "kit/canvas.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

// Fades from green to red across indices 0 to 49 with blue fixed: 0 gives (0, 255, 64), 25 gives
// (130, 124, 64) and 49 gives (255, 0, 64). Indices outside that range take the nearest end
// colour.
core::Rgba levelBarColor(int i) {
    const double x = std::clamp(static_cast<double>(i) / 49.0, 0.0, 1.0);
    return {static_cast<std::uint8_t>(static_cast<int>(255 * x)), static_cast<std::uint8_t>(static_cast<int>(255 * (1 - x))),
            64, 255};
}

// Device order counts, so the same devices in another order give a different signature. An empty
// list gives an empty string.
std::string deviceListSignature(const std::vector<audio::Device>& devices) {
    std::string out;
    for (const auto& d : devices) out += d.DeviceID + "|" + d.Label + "|" + std::to_string(d.SampleRate) + ";";
    return out;
}

// Names are counted in a first pass so that every holder of a repeated name gets a suffix, the
// first one included. Two devices labelled "USB" both show part of their ID, while a unique "USB"
// stays bare. A blank label in second place becomes "麦克风 2".
std::vector<std::pair<std::string, std::string>> captureDeviceOptions(const std::vector<audio::Device>& devices) {
    std::vector<std::string> names;
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::string name(core::trim(devices[i].Label));
        if (name.empty()) name = fmt::format("麦克风 {}", i + 1);
        ++counts[name];
        names.push_back(std::move(name));
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::string option = names[i];
        if (counts[option] > 1) option = fmt::format("{} ({})", names[i], devices[i].DeviceID.substr(0, 10));
        out.emplace_back(std::move(option), devices[i].DeviceID);
    }
    return out;
}

CapturePanel::CapturePanel(CapturePanelDeps deps) : m_d(std::move(deps)) {
    m_select = std::make_shared<kit::Select>(std::vector<std::string>{},
                                             [this](const std::string& v) { onCaptureDeviceSelected(v); });
    m_select->SetPlaceholder("等待音频设备加载");
    m_levelLabel = std::make_shared<kit::Label>("拾音强度：0%");

    auto background = std::make_shared<kit::Rectangle>(core::Rgba{16, 16, 16, 255});
    background->SetStrokeColor({68, 68, 68, 255});
    background->SetStrokeWidth(1);
    background->SetMinSize({0, 40});
    kit::Objects bars;
    // m_bars and m_barColors run in parallel by index. The colour list starts out equal to the
    // real fills, so later updates can skip bars that already look right.
    for (int i = 0; i < kLevelBarCount; ++i) {
        auto bar = std::make_shared<kit::Rectangle>(kUnlitBarColor);
        bar->SetStrokeColor({55, 55, 55, 255});
        bar->SetStrokeWidth(1);
        bar->SetMinSize({0, 28});
        m_bars.push_back(bar);
        m_barColors.push_back(kUnlitBarColor);
        bars.push_back(bar);
    }
    m_levelMeter = kit::NewStack({background, kit::NewPadded(kit::NewGrid(kLevelBarCount, std::move(bars)))});
}

// Tasks started by go() use this object, so it must not disappear under them. Unsubscribing comes
// first, since the snapshot loop would otherwise keep the wait from ending.
CapturePanel::~CapturePanel() {
    unsubscribe();
    std::unique_lock lock(m_tasksMu);
    m_tasksCv.wait(lock, [&] { return m_tasks == 0; });
}

void CapturePanel::go(std::string name, std::function<void()> fn) {
    {
        // Counted before the launch, on the calling thread; counting inside the task would let the
        // destructor see zero while a task is about to start.
        std::lock_guard lock(m_tasksMu);
        ++m_tasks;
    }
    auto body = [this, fn = std::move(fn)] {
        // The destructor of this guard lowers the count even if fn throws. Notifying under the
        // lock keeps the waiting panel from being destroyed before notify_all has returned.
        struct Done {
            CapturePanel* self;
            ~Done() {
                std::lock_guard lock(self->m_tasksMu);
                --self->m_tasks;
                self->m_tasksCv.notify_all();
            }
        } done{this};
        fn();
    };
    if (m_d.safeGo)
        m_d.safeGo(std::move(name), std::move(body));
    else
        core::safeGo(std::move(name), std::move(body));
}

void CapturePanel::subscribe(audio::State& state) {
    auto sub = state.Subscribe(16);
    {
        // The cancel function is stored before the loop starts, so a running loop can be ended by
        // unsubscribe(). The task holds its own handle to the queue.
        std::lock_guard lock(m_subMu);
        m_unsubscribe = sub.cancel;
    }
    go("audio_state_subscription", [this, queue = sub.queue] { audioStateLoop(*queue); });
}

void CapturePanel::unsubscribe() {
    std::function<void()> cancel;
    {
        std::lock_guard lock(m_subMu);
        // Taking the function out under the lock makes a second call do nothing. It is invoked
        // after the lock is released, so cancelling can't block on m_subMu.
        cancel = std::exchange(m_unsubscribe, nullptr);
    }
    if (cancel) cancel();
}

void CapturePanel::createCaptureButton() {
    m_button = std::make_shared<kit::Button>("", [this] { toggleLocalCapture(); });
    refreshCaptureButton();
}

void CapturePanel::showStartupStatus(const core::Status& refreshDevices) {
    if (!refreshDevices)
        m_d.statusLabel.SetText("状态：加载音频设备失败 - " + operatorErrorText(refreshDevices.error().text()));
    else
        m_d.statusLabel.SetText("状态：音频采集等待手动开启");
}

void CapturePanel::audioStateLoop(core::BoundedQueue<audio::Snapshot>& queue) {
    // A level update comes with every captured packet and carries the device list unchanged: its
    // signature is built again only when the list differs from the last one.
    std::vector<audio::Device> lastDevices;
    std::string lastSignature = deviceListSignature(lastDevices);
    // A level-only snapshot that comes within 40 ms of the last post is dropped, so until then
    // only another change wakes this task: the capture thread puts levels quietly, about a
    // hundred a second. A snapshot is judged by when it came (its update time), not by when this
    // task woke to read it.
    for (;;) {
        std::chrono::nanoseconds hold{0};
        // Time left in the current interval: with the last post at 100 ms and now at 115 ms, the
        // hold is 25 ms. Once the interval has passed it is clamped to zero, as it is before the
        // first post.
        if (m_lastPost)
            hold = std::max(std::chrono::nanoseconds{0}, *m_lastPost + kLevelPostInterval - m_d.clock.now());
        auto batch = queue.drainHeldFor(hold);
        // An empty batch ends the loop and with it the task that the destructor waits for.
        if (batch.empty()) return;
        for (audio::Snapshot& snapshot : batch) {
            if (snapshot.Devices != lastDevices) {
                lastDevices = snapshot.Devices;
                lastSignature = deviceListSignature(lastDevices);
            }
            const std::string& signature = lastSignature;
            const auto now = m_d.clock.now();
            auto came = now;
            if (snapshot.UpdatedAt) {
                // The update time is wall-clock, while posts are timed on the other clock, so the
                // snapshot's age is subtracted from now. With now at 200 and an age of 12, it came
                // at 188; after a post at 150 that is 38 ms, so a level-only one is dropped. The
                // clamp stops a wall-clock jump from giving a negative or huge age.
                const std::chrono::nanoseconds ago = m_d.clock.wallNow() - *snapshot.UpdatedAt;
                came -= std::clamp<std::chrono::nanoseconds>(ago, {}, kLevelPostInterval);
            }
            bool same;
            {
                std::lock_guard lock(m_appliedMu);
                // Compared with what the UI has applied, not with what was posted. A change still
                // waiting in the UI queue may thus be posted again, which is harmless: the second
                // application finds no difference.
                same = signature == m_applied.signature && snapshot.SelectedDeviceID == m_applied.selected &&
                       snapshot.CaptureRunning == m_applied.running && snapshot.LastError == m_applied.error;
            }
            if (same && m_lastPost && came - *m_lastPost < kLevelPostInterval) continue;
            m_lastPost = now;
            const bool levelOnly = same;
            // A level may give way to a newer one, but a change of device, running state or error
            // must arrive, so it is posted as essential. The signature is captured by copy, as the
            // loop goes on to overwrite its own.
            m_d.ui.post(
                "audio_state",
                [this, s = std::move(snapshot), signature] { applyAudioSnapshot(s, signature); },
                levelOnly ? core::TaskKind::Replaceable : core::TaskKind::Essential);
        }
    }
}

void CapturePanel::applyAudioSnapshot(const audio::Snapshot& snapshot, const std::string& signature) {
    m_running.store(snapshot.CaptureRunning);

    double level = std::clamp(snapshot.Level, 0.0, 1.0);
    // NaN passes through clamp, because its comparisons are false, and would spoil the conversions
    // to int below.
    if (std::isnan(level)) level = 0;
    // The meter falls slowly while capture runs; stopped capture hears nothing, and no further
    // snapshot comes to let it fall: it goes dark at once.
    if (!snapshot.CaptureRunning)
        level = 0;
    else if (level < m_displayed)
        level = std::max(level, m_displayed - 0.02);
    // Rises show at once, while falls are limited to 0.02 per applied snapshot: from 0.50, an
    // input of 0.10 shows 0.48.
    m_displayed = level;

    const int percent = static_cast<int>(100 * m_displayed + 0.5);
    // Redraws are skipped while the rounded percentage stays the same, which spares most of the
    // work when the level is steady.
    if (percent != m_shownPercent) {
        m_shownPercent = percent;
        const int lit = std::clamp(static_cast<int>(kLevelBarCount * m_displayed + 0.5), 0, kLevelBarCount);
        for (int i = 0; i < kLevelBarCount; ++i) {
            const core::Rgba want = i < lit ? levelBarColor(i) : kUnlitBarColor;
            if (m_barColors[static_cast<std::size_t>(i)] == want) continue;
            m_barColors[static_cast<std::size_t>(i)] = want;
            // A new colour is a redraw of that bar only; nothing moves, so no layout is asked for.
            m_bars[static_cast<std::size_t>(i)]->SetFillColor(want);
        }
        m_levelLabel->SetText(fmt::format("拾音强度：{}%", percent));
    }

    // Differences are only noted under the lock and acted on after it, so no widget call or
    // m_deviceLock is taken while m_appliedMu is held.
    bool devicesChanged = false, runningChanged = false, errorChanged = false;
    {
        std::lock_guard lock(m_appliedMu);
        if (signature != m_applied.signature || snapshot.SelectedDeviceID != m_applied.selected) {
            m_applied.signature = signature;
            m_applied.selected = snapshot.SelectedDeviceID;
            devicesChanged = true;
        }
        if (snapshot.CaptureRunning != m_applied.running) {
            m_applied.running = snapshot.CaptureRunning;
            runningChanged = true;
        }
        // A cleared error leaves the status text alone, but forgetting it means the same error is
        // reported again if it returns.
        if (snapshot.LastError.empty()) {
            m_applied.error.clear();
        } else if (snapshot.LastError != m_applied.error) {
            m_applied.error = snapshot.LastError;
            errorChanged = true;
        }
    }
    if (devicesChanged) refreshDeviceList(snapshot);
    if (runningChanged) refreshCaptureButton();
    if (errorChanged) m_d.statusLabel.SetText("状态：本地音频采集错误 - " + operatorErrorText(snapshot.LastError));
}

void CapturePanel::refreshDeviceList(const audio::Snapshot& snapshot) {
    const auto options = captureDeviceOptions(snapshot.Devices);
    std::map<std::string, std::string> table;
    std::vector<std::string> texts;
    for (const auto& [text, id] : options) {
        texts.push_back(text);
        table[text] = id;
    }
    std::string wanted(core::trim(snapshot.SelectedDeviceID));
    {
        std::unique_lock lock(m_deviceLock);
        // The table is stored before the options are set, so a selection from the new list can be
        // resolved. If the snapshot names no device, the one last chosen here is wanted.
        m_deviceIDs = table;
        if (wanted.empty()) wanted = m_selectedDevice;
    }
    m_select->SetOptions(texts);
    m_select->Refresh();

    std::string pick;
    for (const auto& [text, id] : options) {
        // Options with equal text share one table entry, which holds the last device's ID. The
        // second test skips a text that would resolve to another device than the wanted one.
        if (id == wanted && table[text] == id) {
            pick = text;
            break;
        }
    }
    if (pick.empty() && !texts.empty()) pick = texts.front();
    if (!pick.empty() && pick != m_select->Selected()) {
        // Setting the selection from code would otherwise count as the operator's choice and be
        // passed to the recorder. The flag makes the handler return at once.
        m_syncing = true;
        m_select->SetSelected(pick);
        m_syncing = false;
    }
}

void CapturePanel::onCaptureDeviceSelected(const std::string& option) {
    if (m_syncing) return;
    std::string id;
    bool changed;
    {
        std::unique_lock lock(m_deviceLock);
        auto it = m_deviceIDs.find(option);
        // A text that is not in the table, such as one from an outdated list, is ignored.
        if (it == m_deviceIDs.end()) return;
        id = it->second;
        changed = id != m_selectedDevice;
        m_selectedDevice = id;
    }
    // The recorder is called after the lock is released, and also when the same device is picked
    // again; only the status message depends on a real change.
    m_d.recorder.SetSelectedDevice(id);
    if (!changed) return;
    m_d.statusLabel.SetText(m_running.load() ? "状态：已切换音频输入设备，将在下次手动开启采集时生效"
                                             : "状态：已切换音频输入设备");
}

void CapturePanel::refreshCaptureButton() {
    // The button exists only after createCaptureButton(), but snapshots may be applied earlier.
    if (!m_button) return;
    if (m_busy.load())
        m_button->Disable();
    else
        m_button->Enable();
    if (m_running.load()) {
        m_button->SetText("停止采集");
        m_button->SetImportance(kit::Importance::High);
    } else {
        m_button->SetText("开始采集");
        m_button->SetImportance(kit::Importance::Medium);
    }
    m_button->Refresh();
}

// The atomic exchange lets just one caller win. Whoever gets true has to call releaseCaptureBusy()
// later, or the button stays disabled.
bool CapturePanel::claimCaptureBusy() {
    bool expected = false;
    return m_busy.compare_exchange_strong(expected, true);
}

void CapturePanel::releaseCaptureBusy() {
    m_busy.store(false);
    // The list is taken out before it is run, so a callback that registers another one adds it to
    // the next round. The flag is already clear by then, and a callback may claim it again.
    // m_settled has no lock.
    for (auto& fn : std::exchange(m_settled, {}))
        if (fn) fn();
}

// The callback is stored without looking at the busy flag and runs at the next release.
void CapturePanel::whenCaptureSettled(std::function<void()> fn) { m_settled.push_back(std::move(fn)); }

bool CapturePanel::startLocalCapture() {
    if (!m_d.recorder.Start()) return false;
    // Set here as well as by snapshots, so the button refresh after a toggle shows the new state
    // without waiting for one.
    m_running.store(true);
    return true;
}

bool CapturePanel::stopLocalCapture() {
    // The timeout bounds how long a stop can hold up its task. If stopping fails, m_running stays
    // true and the button keeps offering to stop.
    auto [ctx, cancel] = core::withTimeout(core::background(), kStopTimeout);
    const auto st = m_d.recorder.Stop(ctx);
    cancel();
    if (!st) return false;
    m_running.store(false);
    return true;
}

void CapturePanel::toggleLocalCapture() {
    if (!claimCaptureBusy()) return;
    refreshCaptureButton();
    // Fixed at the click, so the action and its message agree even if a snapshot changes m_running
    // meanwhile.
    const bool wasRunning = m_running.load();
    go("capture_toggle", [this, wasRunning] {
        const bool ok = wasRunning ? stopLocalCapture() : startLocalCapture();
        m_d.ui.post("capture_toggle_result", [this, wasRunning, ok] {
            if (ok) m_d.statusLabel.SetText(wasRunning ? "状态：本地音频采集已停止" : "状态：本地音频采集已启动");
            // The release must come before the refresh, which reads the busy flag to enable the
            // button. It happens on failure too, though then without a status message.
            releaseCaptureBusy();
            refreshCaptureButton();
        });
    });
}

std::string CapturePanel::selectedCaptureDevice() const {
    // Returns a copy made under the shared lock, so the caller holds no reference to a string that
    // the UI may replace.
    std::shared_lock lock(m_deviceLock);
    return m_selectedDevice;
}

// Changes the recorder only: the remembered selection, the list and the status text stay as they
// are.
void CapturePanel::setRecorderDevice(const std::string& id) { m_d.recorder.SetSelectedDevice(id); }

}  // namespace orvanta::console
