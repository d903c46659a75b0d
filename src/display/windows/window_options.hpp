#pragma once
// The console's always-on-top and transparency settings turned into native window options, the
// named background tasks that apply them (and the borderless mode, the colour key and the
// manual-change callback) once a freshly shown window exists, the short pulse that brings a newly
// shown window forward, the repeated raising of the console window and the console's toggle
// button texts.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/color.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "display/stream/source_stream_layout.hpp"
#include "display/windows/window_geometry.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/native.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"
#include "platform/window_control.hpp"

namespace orvanta::display {

class WindowRegistry;
class SubtitleStyles;

// Native window control and the toolkit's show and hide as the options and the visibility repair
// use them; platformNativeOps() forwards to src/platform and kit, tests use a fake.
class NativeOps {
public:
    virtual ~NativeOps() = default;
    virtual core::Status setBorderless(kit::NativeWindow* w, bool on) = 0;
    virtual core::Status setManualChangeCallback(kit::NativeWindow* w, std::function<void()> callback) = 0;
    virtual core::Status setAlwaysOnTop(kit::NativeWindow* w, bool on, platform::LeaveTop leave) = 0;
    virtual core::Status setColorKey(kit::NativeWindow* w, core::Rgba colour, bool on) = 0;
    virtual core::Status setNoActivate(kit::NativeWindow* w, bool on) = 0;
    virtual core::Status setOpacity(kit::NativeWindow* w, double opacity) = 0;
    virtual core::Status sendToBack(kit::NativeWindow* w) = 0;
    virtual core::Status bringToFront(kit::NativeWindow* w) = 0;
    virtual core::Status raiseWithoutFocus(kit::NativeWindow* w) = 0;
    virtual core::Result<platform::x11::Point> position(kit::NativeWindow* w) = 0;
    virtual core::Result<platform::OuterSize> outerSize(kit::NativeWindow* w) = 0;
    virtual core::Status setOuterBounds(kit::NativeWindow* w, int x, int y, int width, int height) = 0;
    virtual core::Result<platform::VisibilitySnapshot> visibility(kit::NativeWindow* w) = 0;
    // The toolkit's Show / Hide of the window (queued for the main thread).
    virtual void show(kit::NativeWindow* w) = 0;
    virtual void hide(kit::NativeWindow* w) = 0;
};
using NativeOpsPtr = std::shared_ptr<NativeOps>;
NativeOpsPtr platformNativeOps();

// The geometry adapter of a kit window (kitGeometryWindow); null for anything else.
GeometryWindowPtr kitGeometryOf(kit::NativeWindow* w);

// The error of several option steps: their texts one per line; none when the list is empty.
core::Status joinStepErrors(const std::vector<core::Error>& errors);

struct WindowOptionsServices {
    NativeOpsPtr native;             // null: platformNativeOps()
    WindowGeometry* geometry = nullptr;  // readiness waits and the set-up steps; required
    // The geometry view of a window for the readiness waits; null: kitGeometryOf.
    std::function<GeometryWindowPtr(kit::NativeWindow*)> geometryOf;
    core::SafeGo safeGo;  // null: core::safeGo
    // Where applyWindowOptionsLater runs, again with every translation a shown window receives:
    // a bounded set of threads made at start, so that a talk makes none. Null: safeGo.
    core::SafeGo optionTasks;
    SleepFn sleep;        // null: the thread sleeps
    // postUI of the console; null runs the task in place.
    std::function<void(std::string source, std::function<void()> task)> postUI;

    // Settings, read at every call (written atomically by the console's toggles).
    std::function<bool()> topMost;            // "ui.overlay_top_most"
    std::function<double()> opacity;          // "ui.overlay_opacity"
    std::function<bool()> backgroundVisible;  // "ui.background_image_window_visible"

    // The windows as far as they exist.
    std::function<kit::WindowPtr()> speakerWindow;
    std::function<kit::WindowPtr()> backgroundWindow;
    std::function<kit::WindowPtr()> mainWindow;
    WindowRegistry* registry = nullptr;

    // The console's toggle buttons as far as they exist.
    std::function<std::shared_ptr<kit::Button>()> backgroundButton;
    std::function<std::shared_ptr<kit::Button>()> topMostButton;
    std::function<std::shared_ptr<kit::Button>()> transparencyButton;

    // For the single window's hooks.
    SubtitleStyles* styles = nullptr;
    std::function<std::string()> currentSourceLang;
};

class WindowOptions {
public:
    static constexpr auto kSetupTimeout = std::chrono::seconds(30);
    static constexpr auto kPulseHold = std::chrono::milliseconds(150);

    explicit WindowOptions(WindowOptionsServices services);

    bool overlayTopMost() const;
    double overlayOpacity() const;
    bool transparentMode() const;

    core::Status applyOverlayWindowOptions(kit::NativeWindow* w);
    core::Status applyBackgroundWindowOptions(kit::NativeWindow* w);
    core::Status applyWindowOptions(kit::NativeWindow* w);
    core::Status applyWindowOptionsToAll();

    // Named background tasks that repeat their step until the window is ready and the step
    // succeeds, for at most 30 s. An absent window starts nothing. A window has at most one
    // options task at a time: a call while it runs has it apply the options once more at its end.
    void applyWindowOptionsLater(kit::WindowPtr w);
    void applyBorderlessLater(kit::WindowPtr w);
    void applyColorKeyLater(kit::WindowPtr w, core::Rgba colour, bool on);
    void applyManualChangeCallbackLater(kit::WindowPtr w, std::function<void()> callback);
    // Blocks the caller until layout() returned true on a ready window, or 30 s.
    void applySingleWindowLayoutWhenReady(kit::WindowPtr w, const std::function<bool()>& layout);

    // Lifts a newly shown window to the top of the stacking order for 150 ms; it stays in front
    // afterwards (only ABOVE is dropped). Nothing while always-on-top is on, nothing for the
    // background-image window.
    void pulseWindowToFrontLater(kit::WindowPtr w);
    void raiseMainWindowAfterDialog();

    void refreshBackgroundWindowButton();
    void refreshTopMostButton();
    void refreshTransparencyButton();

    // Hooks of the single combined window.
    SourceStreamStyle styleForWindowKey(std::string_view key) const;
    std::string windowTitleForKey(std::string_view key) const;

    NativeOps& native() const { return *m_native; }

private:
    bool isBackgroundWindow(kit::NativeWindow* w) const;
    GeometryWindowPtr geometryOf(kit::NativeWindow* w) const;
    void go(std::string name, std::function<void()> fn) const;
    void sleep(core::Duration d) const;
    void post(std::string source, std::function<void()> task) const;
    void startSetupTask(std::string taskName, std::string stepName, kit::WindowPtr w,
                        std::function<core::Status()> step);

    WindowOptionsServices m_services;
    NativeOpsPtr m_native;
    // The windows with an options task queued or under way.
    enum class OptionTask { Queued, Running, RunAgain };
    std::mutex m_optionTasksMu;
    std::map<kit::NativeWindow*, OptionTask> m_optionTasks;
};

// Sets a toggle button's text and importance (high while on) with a refresh after each.
void refreshToggleButton(kit::Button* button, bool on, std::string_view textOn, std::string_view textOff);

}  // namespace orvanta::display
