/*
 * Applies the always-on-top, opacity, key-colour and border settings to the subtitle and
 * background windows, and keeps the matching toggle buttons and titles in step. The direct apply
 * methods act at once and treat a window that is not ready as no error; the Later methods start a
 * background task that repeats the step through the geometry service until the window is ready.
 * Native calls go through m_native, and settings are read through callbacks at the moment of use,
 * so a delayed task sees the current values. The map of option tasks, guarded by its own mutex,
 * keeps repeated requests for one window in a single task.
 */
#include "display/windows/window_options.hpp"

#include <thread>
#include <utility>

#include "core/strings.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "display/windows/window_registry.hpp"

namespace orvanta::display {

namespace {

class PlatformNativeOps final : public NativeOps {
public:
    core::Status setBorderless(kit::NativeWindow* w, bool on) override { return platform::SetBorderless(w, on); }
    core::Status setManualChangeCallback(kit::NativeWindow* w, std::function<void()> callback) override {
        return platform::SetManualChangeCallback(w, std::move(callback));
    }
    core::Status setAlwaysOnTop(kit::NativeWindow* w, bool on, platform::LeaveTop leave) override {
        return platform::SetAlwaysOnTop(w, on, leave);
    }
    core::Status setColorKey(kit::NativeWindow* w, core::Rgba colour, bool on) override {
        return platform::SetColorKey(w, colour, on);
    }
    core::Status setNoActivate(kit::NativeWindow* w, bool on) override { return platform::SetNoActivate(w, on); }
    core::Status setOpacity(kit::NativeWindow* w, double opacity) override { return platform::SetOpacity(w, opacity); }
    core::Status sendToBack(kit::NativeWindow* w) override { return platform::SendToBack(w); }
    core::Status bringToFront(kit::NativeWindow* w) override { return platform::BringToFront(w); }
    core::Status raiseWithoutFocus(kit::NativeWindow* w) override { return platform::RaiseWithoutFocus(w); }
    core::Result<platform::x11::Point> position(kit::NativeWindow* w) override { return platform::GetPosition(w); }
    core::Result<platform::OuterSize> outerSize(kit::NativeWindow* w) override { return platform::GetOuterSize(w); }
    core::Status setOuterBounds(kit::NativeWindow* w, int x, int y, int width, int height) override {
        return platform::SetOuterBounds(w, x, y, width, height);
    }
    core::Result<platform::VisibilitySnapshot> visibility(kit::NativeWindow* w) override {
        return platform::VisibilityState(w);
    }
    // The cast gives null for a null pointer or a native window that is not a kit window, and then
    // nothing happens; hide works the same way.
    void show(kit::NativeWindow* w) override {
        if (auto* kw = dynamic_cast<kit::Window*>(w)) kw->Show();
    }
    void hide(kit::NativeWindow* w) override {
        if (auto* kw = dynamic_cast<kit::Window*>(w)) kw->Hide();
    }
};

}  // namespace

NativeOpsPtr platformNativeOps() {
    // One stateless instance, created on first use, serves every caller that brings no operations
    // of its own.
    static const NativeOpsPtr ops = std::make_shared<PlatformNativeOps>();
    return ops;
}

// Null when w is null or not a kit window, which callers take as nothing to do. The adapter needs
// a shared pointer, so the window must already be owned by one.
GeometryWindowPtr kitGeometryOf(kit::NativeWindow* w) {
    auto* kw = dynamic_cast<kit::Window*>(w);
    if (!kw) return nullptr;
    return kitGeometryWindow(kw->shared_from_this());
}

// No errors give success and a single one passes through unchanged. Several are joined by line
// breaks: "a" and "b" become one error reading "a", then "b" on the next line.
core::Status joinStepErrors(const std::vector<core::Error>& errors) {
    if (errors.empty()) return {};
    if (errors.size() == 1) return core::fail(errors.front());
    std::string text;
    for (const auto& e : errors) {
        if (!text.empty()) text += '\n';
        text += e.text();
    }
    // The first error stays the cause, so its kind remains recognisable.
    return core::fail(core::Error::wrapText(std::move(text), errors.front()));
}

void refreshToggleButton(kit::Button* button, bool on, std::string_view textOn, std::string_view textOff) {
    if (!button) return;
    button->SetText(std::string(on ? textOn : textOff));
    button->Refresh();
    button->SetImportance(on ? kit::Importance::High : kit::Importance::Medium);
    button->Refresh();
}

// The native operations are chosen from the member because the parameter has already been moved
// from; this needs m_services to be declared before m_native in the class.
WindowOptions::WindowOptions(WindowOptionsServices services)
    : m_services(std::move(services)), m_native(m_services.native ? m_services.native : platformNativeOps()) {}

bool WindowOptions::overlayTopMost() const { return m_services.topMost && m_services.topMost(); }

// Without an opacity callback the windows count as fully opaque.
double WindowOptions::overlayOpacity() const { return m_services.opacity ? m_services.opacity() : 1.0; }

// Transparent mode is no setting of its own but follows from the opacity value, so both change
// together.
bool WindowOptions::transparentMode() const { return isTransparentOpacity(overlayOpacity()); }

// Compares addresses, with the background window converted to its base type first. While there is
// no background window the answer is false, and the window is handled as an overlay.
bool WindowOptions::isBackgroundWindow(kit::NativeWindow* w) const {
    if (!w || !m_services.backgroundWindow) return false;
    auto bg = m_services.backgroundWindow();
    return bg && static_cast<kit::NativeWindow*>(bg.get()) == w;
}

GeometryWindowPtr WindowOptions::geometryOf(kit::NativeWindow* w) const {
    if (m_services.geometryOf) return m_services.geometryOf(w);
    return kitGeometryOf(w);
}

void WindowOptions::go(std::string name, std::function<void()> fn) const {
    if (m_services.safeGo)
        m_services.safeGo(std::move(name), std::move(fn));
    else
        core::safeGo(std::move(name), std::move(fn));
}

void WindowOptions::sleep(core::Duration d) const {
    if (m_services.sleep)
        m_services.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

// Without postUI the task runs in the calling thread before this returns.
void WindowOptions::post(std::string source, std::function<void()> task) const {
    if (m_services.postUI)
        m_services.postUI(std::move(source), std::move(task));
    else
        task();
}

// Each step runs even when an earlier one failed, and the failures are reported together.
// Not-ready results are dropped here; the setup task checks readiness itself and repeats the whole
// step.
core::Status WindowOptions::applyOverlayWindowOptions(kit::NativeWindow* w) {
    if (!w) return {};
    const bool transparent = transparentMode();
    std::vector<core::Error> errors;
    auto note = [&](core::Status st) {
        if (auto kept = ignoreWindowNotReady(std::move(st)); !kept) errors.push_back(kept.error());
    };
    note(m_native->setAlwaysOnTop(w, overlayTopMost(), platform::LeaveTop::sendToBottom));
    // In transparent mode the opacity stays as it is: only the key colour disappears.
    if (!transparent) note(m_native->setOpacity(w, 1));
    // Called in both modes, so leaving transparent mode also takes the key colour off again.
    note(m_native->setColorKey(w, transparentColorKey, transparent));
    return joinStepErrors(errors);
}

// Unlike the overlays, this window gets the chosen opacity in every mode and never a key colour.
core::Status WindowOptions::applyBackgroundWindowOptions(kit::NativeWindow* w) {
    if (!w) return {};
    std::vector<core::Error> errors;
    auto note = [&](core::Status st) {
        if (auto kept = ignoreWindowNotReady(std::move(st)); !kept) errors.push_back(kept.error());
    };
    note(m_native->setNoActivate(w, true));
    note(m_native->setAlwaysOnTop(w, overlayTopMost(), platform::LeaveTop::sendToBottom));
    note(m_native->setColorKey(w, transparentColorKey, false));
    note(m_native->setOpacity(w, overlayOpacity()));
    // Comes after the always-on-top step because that one can change the stacking too.
    note(m_native->sendToBack(w));
    return joinStepErrors(errors);
}

core::Status WindowOptions::applyWindowOptions(kit::NativeWindow* w) {
    if (!w) return {};
    return isBackgroundWindow(w) ? applyBackgroundWindowOptions(w) : applyOverlayWindowOptions(w);
}

// Stops at the first window with a real failure, leaving the ones after it untouched; null windows
// and windows not yet ready count as success. The background window comes last, so it is sent to
// the back after the overlays' always-on-top steps have had their effect on the stacking.
core::Status WindowOptions::applyWindowOptionsToAll() {
    if (m_services.speakerWindow) {
        if (auto st = applyWindowOptions(m_services.speakerWindow().get()); !st) return st;
    }
    if (m_services.registry) {
        for (const auto& lang : m_services.registry->languages()) {
            auto w = m_services.registry->window(lang);
            if (!w) continue;
            if (auto st = applyWindowOptions(w.get()); !st) return st;
        }
    }
    if (m_services.backgroundWindow) {
        if (auto st = applyWindowOptions(m_services.backgroundWindow().get()); !st) return st;
    }
    return {};
}

// Starts nothing when the window, the geometry service or the adapter is absent. The task holds w
// although it never uses it directly: the step works on a raw pointer, and this reference keeps
// the window alive through the retries.
void WindowOptions::startSetupTask(std::string taskName, std::string stepName, kit::WindowPtr w,
                                   std::function<core::Status()> step) {
    if (!w || !m_services.geometry) return;
    auto gw = geometryOf(w.get());
    if (!gw) return;
    auto* geometry = m_services.geometry;
    go(std::move(taskName), [geometry, gw, w, stepName = std::move(stepName), step = std::move(step)] {
        geometry->runWindowSetupStep(gw, stepName, step);
    });
}

// At most one options task exists per window. If a second call comes while the task is queued, it
// adds nothing; a third, while the task is running, marks it RunAgain and leads to one more pass,
// however many calls follow during that pass. The task uses this object, which must therefore
// outlive it.
void WindowOptions::applyWindowOptionsLater(kit::WindowPtr w) {
    if (!w || !m_services.geometry) return;
    auto gw = geometryOf(w.get());
    if (!gw) return;
    auto* raw = w.get();
    {
        std::lock_guard lock(m_optionTasksMu);
        // The entry is made before the task starts, so a call from another thread in between finds
        // it and does not start a second one.
        auto [it, first] = m_optionTasks.try_emplace(raw, OptionTask::Queued);
        if (!first) {
            // A queued task reads the options when it runs; one under way may have read them
            // before this change.
            if (it->second == OptionTask::Running) it->second = OptionTask::RunAgain;
            return;
        }
    }
    // Whether to apply the options once more; when not, or when the task failed, the entry goes
    // and the next call starts a task again. The window outlives the entry, as the task holds it,
    // so its address names no other window meanwhile.
    auto next = [this, raw](bool failed) {
        std::lock_guard lock(m_optionTasksMu);
        auto it = m_optionTasks.find(raw);
        // Queued becomes Running for the first pass. After a pass, RunAgain becomes Running for
        // another one, while a state still at Running means no request came in, so the entry is
        // erased. Test and erase share one lock, so no request can fall between them and be lost.
        if (!failed && it->second != OptionTask::Running) {
            it->second = OptionTask::Running;
            return true;
        }
        m_optionTasks.erase(it);
        return false;
    };
    auto run = [this, gw, w = std::move(w), raw, next] {
        try {
            while (next(false))
                m_services.geometry->runWindowSetupStep(gw, "window_options", [this, raw] { return applyWindowOptions(raw); });
        } catch (...) {
            // Without this the entry would stay behind, and later calls for the window would only
            // mark it and never start a task. The exception then goes on to whatever runs the
            // task.
            next(true);
            throw;
        }
    };
    if (m_services.optionTasks)
        m_services.optionTasks("apply_window_options_later", std::move(run));
    else
        go("apply_window_options_later", std::move(run));
}

void WindowOptions::applyBorderlessLater(kit::WindowPtr w) {
    // Read before w is moved into the call below, as the order in which arguments are evaluated is
    // not fixed. A null w ends in startSetupTask without a task.
    auto* raw = w.get();
    auto native = m_native;
    startSetupTask("apply_borderless_later", "borderless", std::move(w),
                   [native, raw] { return ignoreWindowNotReady(native->setBorderless(raw, true)); });
}

void WindowOptions::applyColorKeyLater(kit::WindowPtr w, core::Rgba colour, bool on) {
    auto* raw = w.get();
    auto native = m_native;
    startSetupTask("apply_color_key_later", "single_window_color_key", std::move(w), [native, raw, colour, on] {
        return ignoreWindowNotReady(native->setColorKey(raw, colour, on));
    });
}

void WindowOptions::applyManualChangeCallbackLater(kit::WindowPtr w, std::function<void()> callback) {
    if (!callback) return;
    auto* raw = w.get();
    auto native = m_native;
    startSetupTask("apply_manual_change_callback_later", "manual_change_callback", std::move(w),
                   [native, raw, callback = std::move(callback)] {
                       // The callback is passed as a copy, since the step may run several times
                       // and a retry still needs it.
                       return ignoreWindowNotReady(native->setManualChangeCallback(raw, callback));
                   });
}

// Runs in the calling thread and blocks it until the layout succeeds or the setup step gives up,
// which is why the lambda may capture layout by reference. A false from layout is turned into an
// error so that the step is tried again.
void WindowOptions::applySingleWindowLayoutWhenReady(kit::WindowPtr w, const std::function<bool()>& layout) {
    if (!w || !layout || !m_services.geometry) return;
    auto gw = geometryOf(w.get());
    if (!gw) return;
    m_services.geometry->runWindowSetupStep(gw, "single_window_layout", [&]() -> core::Status {
        if (layout()) return {};
        return core::fail("single window native handle not ready yet");
    });
}

// Brings a window forward by making it always-on-top for kPulseHold and then restoring the
// setting. The background window is left out, as it belongs at the back.
void WindowOptions::pulseWindowToFrontLater(kit::WindowPtr w) {
    if (!w || isBackgroundWindow(w.get()) || !m_services.geometry) return;
    auto gw = geometryOf(w.get());
    if (!gw) return;
    go("pulse_window_to_front_later", [this, w, gw] {
        // The empty apply makes this a pure wait for readiness. Its result is not used: the
        // position query that follows decides whether there is a native window to work on.
        m_services.geometry->applyWhenWindowReady(gw, {}, kSetupTimeout);
        if (!m_native->position(w.get())) return;
        if (overlayTopMost()) return;  // on top already
        (void)m_native->setAlwaysOnTop(w.get(), true, platform::LeaveTop::keepStacking);
        sleep(kPulseHold);
        // Ending the pulse must not lower the window: only the explicit always-on-top toggle sends
        // it to the bottom. With the setting switched on meanwhile it simply stays on top. A window
        // manager may re-insert a window leaving the above layer under the focused one, so it is
        // raised once more, without taking the focus.
        const bool top = overlayTopMost();
        (void)m_native->setAlwaysOnTop(w.get(), top, platform::LeaveTop::keepStacking);
        if (!top) (void)m_native->raiseWithoutFocus(w.get());
    });
}

void WindowOptions::raiseMainWindowAfterDialog() {
    auto mainWindow = m_services.mainWindow ? m_services.mainWindow() : nullptr;
    (void)m_native->bringToFront(mainWindow.get());
    if (!mainWindow) return;
    go("raise_main_window_after_dialog", [this, mainWindow] {
        using namespace std::chrono_literals;
        // The pauses add up, so the repeats come about 40, 160 and 400 ms after the task starts.
        // Each raise is posted as a UI task, and the captured pointer keeps the window alive until
        // it has run.
        for (auto wait : {40ms, 120ms, 240ms}) {
            sleep(wait);
            post("save_dialog_result", [native = m_native, mainWindow] { (void)native->bringToFront(mainWindow.get()); });
        }
    });
}

void WindowOptions::refreshBackgroundWindowButton() {
    auto b = m_services.backgroundButton ? m_services.backgroundButton() : nullptr;
    // An absent visibility callback counts as hidden; an absent button is skipped in
    // refreshToggleButton.
    refreshToggleButton(b.get(), m_services.backgroundVisible && m_services.backgroundVisible(), "背景图窗口：显示",
                        "背景图窗口：隐藏");
}

void WindowOptions::refreshTopMostButton() {
    auto b = m_services.topMostButton ? m_services.topMostButton() : nullptr;
    refreshToggleButton(b.get(), overlayTopMost(), "窗口置顶：开启", "窗口置顶：关闭");
}

void WindowOptions::refreshTransparencyButton() {
    auto b = m_services.transparencyButton ? m_services.transparencyButton() : nullptr;
    refreshToggleButton(b.get(), transparentMode(), "窗口透明：开启", "窗口透明：关闭");
}

// An empty key gets the base style, and any other key a language style built on that base. Without
// a style source the result is a default-constructed style.
SourceStreamStyle WindowOptions::styleForWindowKey(std::string_view key) const {
    if (!m_services.styles) return SourceStreamStyle{};
    auto base = m_services.styles->baseSubtitleStyle();
    if (key.empty()) return base;
    return m_services.styles->languageSubtitleStyle(key, base);
}

// An empty key stands for the source-text window, whose title carries the current source language,
// so "ja" gives "原文 - ja"; other windows show their key unchanged.
std::string WindowOptions::windowTitleForKey(std::string_view key) const {
    if (key.empty()) {
        return "原文 - " + (m_services.currentSourceLang ? m_services.currentSourceLang() : std::string());
    }
    return std::string(key);
}

}  // namespace orvanta::display
