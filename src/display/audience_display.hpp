#pragma once
// The audience display as one object: built from the application, the preference store, the
// UI-task sink, the task launcher and the clock, it owns the subtitle-window registry, the
// visibility tracker, the window-operation queue, geometry persistence, the styles, the native
// window options, the visibility repair, the speaker, language and background-image windows and
// the single combined window, and joins them. The console reaches the windows only through it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "display/windows/single_window.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "display/windows/subtitle_windows.hpp"
#include "display/windows/visibility_repair.hpp"
#include "display/windows/window_geometry.hpp"
#include "display/windows/window_op_queue.hpp"
#include "display/windows/window_options.hpp"
#include "display/windows/window_registry.hpp"
#include "kit/window.hpp"

namespace orvanta::kit {
class App;
}

namespace orvanta::display {

// What the display reads of the console and the language state; each may be called from any
// thread.
struct AudienceSources {
    std::function<std::string()> currentSourceLang;
    std::function<std::vector<std::string>(std::string_view speaker)> targetsExceptSource;
    // The console's style values with the overlay opacity; read on the UI side.
    std::function<SubtitleStyleSettings()> styleSettings;
    // Read by the native option tasks from any thread.
    std::function<double()> opacity;                                 // "ui.overlay_opacity"
    std::function<bool()> topMost;                                   // "ui.overlay_top_most"
    std::function<std::string(std::string_view language)> languageFont;  // resolveLanguageFont
    std::function<LanguageStyleOverride(std::string_view language)> overrides;
};

struct AudienceDisplayDeps {
    kit::App& app;
    core::PreferenceStore& prefs;
    core::TaskSink& ui;
    core::SafeGo safeGo;
    core::Clock& clock;
    kit::WindowPtr mainWindow;
    AudienceSources sources;
    // The windows' options applied again during a talk; null: safeGo.
    core::SafeGo optionTasks = nullptr;
};

// Joined once the text pipeline exists.
struct AudiencePipelineHooks {
    std::function<void()> refreshSourceStreamDisplay;
    std::function<void(std::string_view language)> clearTranslationDisplay;
    std::function<void()> clearLastRequestSignature;
};

// Joined once the console's toggle buttons exist: what to run after the display changed the state
// a button shows.
struct AudienceNotices {
    std::function<void()> projectionChanged;            // refreshProjectionButton
    std::function<void()> backgroundVisibilityChanged;  // refreshBackgroundWindowButton
};

class AudienceDisplay {
public:
    // Builds every part, the speaker window with the saved style and the background-image window;
    // the single-window manager creates its window at its first show. Runs on the start-up thread.
    explicit AudienceDisplay(AudienceDisplayDeps deps);
    ~AudienceDisplay();
    AudienceDisplay(const AudienceDisplay&) = delete;
    AudienceDisplay& operator=(const AudienceDisplay&) = delete;

    void connectPipeline(AudiencePipelineHooks hooks);
    void connectConsole(AudienceNotices notices);
    // The names of the hooks not joined yet (empty once the start-up is done).
    std::vector<std::string> unjoinedHooks() const;

    WindowRegistry& registry() { return m_registry; }
    WindowVisibilityTracker& tracker() { return m_tracker; }
    WindowOpQueue& queue() { return m_queue; }
    WindowGeometry& geometry() { return *m_geometry; }
    SubtitleStyles& styles() { return *m_styles; }
    WindowOptions& options() { return *m_options; }
    VisibilityRepair& repair() { return *m_repair; }
    SubtitleWindows& windows() { return *m_windows; }
    const SingleWindowManagerPtr& single() const { return m_single; }

    // The projection flag: the registry's, read and written under its mutex. "ui.proj_window_visible"
    // is its stored form, written only where a change is meant to last.
    bool projectionVisible() const;
    void setProjectionVisible(bool visible);
    void persistProjectionVisible();

    // UI side, before a window operation shows the projection in the given mode: the language
    // windows of the current targets (or the single window's rows) exist by the time it runs.
    void prepareProjectionWindows(bool singleMode);
    // The style entry of the console's controls: on the UI thread at once, else posted there.
    void applySubtitleStyles();
    // Saves every subtitle window's geometry and closes it (the close path).
    void saveAndCloseWindows();
    // The window-operation body of "重置翻译框" before the restyle: default size, centred, saved.
    void resetWindowGeometry(const std::vector<std::string>& speakerLabels,
                             const std::vector<std::string>& targetLabels);
    // The background-image window shown with its geometry and options re-applied later; the
    // error of the options applied now.
    core::Status showBackgroundWindow();
    void applyBackgroundWindowOptionsLater();

    bool singleWindowMode() const { return m_single && m_single->Enabled(); }

private:
    void ensureTranslationWindow(std::string_view language);
    void postUI(std::string source, std::function<void()> task);
    bool onUIThread() const;

    kit::App& m_app;
    core::PreferenceStore& m_prefs;
    core::TaskSink& m_ui;
    core::SafeGo m_safeGo;
    core::Clock& m_clock;
    kit::WindowPtr m_mainWindow;
    AudienceSources m_sources;
    std::atomic<bool> m_uiRunning{false};

    core::Slot<void()> m_refreshSourceStreamDisplay;
    core::Slot<void(std::string_view)> m_clearTranslationDisplay;
    core::Slot<void()> m_clearLastRequestSignature;
    core::Slot<void()> m_projectionChanged;
    core::Slot<void()> m_backgroundVisibilityChanged;

    WindowRegistry m_registry;
    WindowVisibilityTracker m_tracker;
    WindowOpQueue m_queue;
    std::unique_ptr<WindowGeometry> m_geometry;
    std::unique_ptr<SubtitleStyles> m_styles;
    std::unique_ptr<WindowOptions> m_options;
    std::unique_ptr<VisibilityRepair> m_repair;
    std::unique_ptr<SubtitleWindows> m_windows;
    SingleWindowManagerPtr m_single;
};

}  // namespace orvanta::display
