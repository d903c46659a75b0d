#pragma once
// The long-lived objects of the start-up routine, grouped by subsystem; the recognition control and
// the account are built whole in their rooms. Each step of the routine is a member function; the
// few closures handed out before their owner exists are reached through the slots below.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "console/account/account.hpp"
#include "console/diagnostics/action_instrumentation.hpp"
#include "console/control_deps.hpp"
#include "console/controls/background_controls.hpp"
#include "console/startup/callback_walk.hpp"
#include "console/recognition/recognition_control.hpp"
#include "console/diagnostics/diagnostics_ticker.hpp"
#include "console/controls/display_fonts.hpp"
#include "console/controls/language_state.hpp"
#include "core/latency_window.hpp"
#include "console/startup/console_layout.hpp"
#include "console/controls/style_controls.hpp"
#include "console/controls/translator_holder.hpp"
#include "console/ui_tasks.hpp"
#include "console/controls/window_controls.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "display/styles/app_font_theme.hpp"
#include "display/audience_display.hpp"
#include "display/styles/language_styles.hpp"
#include "display/windows/toggle_window_manager.hpp"
#include "kit/app.hpp"
#include "kit/resource.hpp"
#include "kit/window.hpp"
#include "pipeline/asr_adapters.hpp"
#include "pipeline/text_pipeline.hpp"

namespace orvanta::audio {
class Recorder;
class State;
}  // namespace orvanta::audio


namespace orvanta::kit {
class Button;
class Entry;
class Label;
class Select;
}  // namespace orvanta::kit

namespace orvanta::console {

class ActionControls;
struct ActionControlsDeps;
class LanguageDialogs;

inline constexpr const char* kAppID = "com.orvanta";
inline constexpr const char* kMainWindowTitle = "Quellin - 主控制台";

// The slots the console's controls take by reference. The first group is handed to a part built
// before the one that fills it: the wiring check at the end of the start-up names any left empty.
// The second group is filled before it is handed out.
struct StartupSlots {
    core::Slot<void()> applySubtitleStyles;           // to the fonts, filled by the audience display
    core::Slot<void()> clearInput;                    // to the language dialogs, filled by the action controls
    core::Slot<void()> refreshSelectedLanguagesLine;  // filled by the language dialogs themselves
    core::Slot<void()> refreshProjectionButton, refreshBackgroundWindowButton;  // each by its controls

    core::Slot<void()> refreshSourceStreamDisplay, scheduleTranslationDebounced;  // connectTextPipeline
    core::Slot<bool()> isBillableActive;                                          // joinAccountToConsole
    core::Slot<void(bool)> notifyMeterActivity;                                   // joinAccountToConsole
    core::Slot<void(std::function<void()>)> billingPreflight;                     // joinAccountToConsole
    core::Slot<void(bool)> restartASRIfRunning;                                   // createActionControls
};

// Subsystem 1's shell: the application, its preferences, the icon and the main window.
struct Shell {
    std::shared_ptr<kit::App> app;
    core::PreferenceStore* prefs = nullptr;
    kit::ResourcePtr appIcon;
    kit::WindowPtr mainWindow;
    core::SafeGo safeGo;
    core::SafeGo requestTasks;  // a translation request's tasks, on threads made at start
    core::SafeGo windowOptionTasks;  // the subtitle windows' options applied again, on threads made at start
    std::shared_ptr<display::AppFontTheme> fontTheme;  // appFontTheme
};

// Language state and the current translator.
struct LanguageSubsystem {
    std::unique_ptr<LanguageState> languages;
    std::unique_ptr<TranslatorHolder> translator;
    std::optional<core::Error> translatorStartupError;
};

// The capture side the shutdown stops last, and the console's status line as a sink.
struct AudioSubsystem {
    std::unique_ptr<audio::State> state;
    std::unique_ptr<audio::Recorder> recorder;
    std::unique_ptr<TextSink> statusSink;  // the console's status line
};

// The console's controls.
struct ControlsWiring {
    ControlsWiring();
    ~ControlsWiring();
    std::shared_ptr<kit::Select> speakerSelect;
    std::shared_ptr<LanguageDialogs> languages;
    std::shared_ptr<kit::Select> providerSelect;
    std::unique_ptr<SelectSink> providerSink;
    std::shared_ptr<WindowControls> window;
    std::shared_ptr<BackgroundControls> background;
    std::shared_ptr<StyleControls> style;
    std::unique_ptr<display::ToggleWindowManager> singleSettingsManager, languageStyleManager, sensitiveWordsManager, replacementRulesManager;
    std::shared_ptr<ActionControls> actions;
};

// Subsystem 3 as the start-up builds it: the filter lists, the latency
// windows, the text pipeline and the diagnostics ticker that reads it.
struct PipelineWiring {
    PipelineWiring();
    ~PipelineWiring();
    std::unique_ptr<pipeline::SharedSensitiveWords> sensitiveWords;
    std::unique_ptr<pipeline::SharedReplacementRules> replacementRules;
    std::unique_ptr<core::sloLatencyWindow> sentenceEndLatency, previewLatency;
    std::unique_ptr<pipeline::TextPipeline> text;
    std::unique_ptr<DiagnosticsTicker> ticker;
    struct Parts;
    std::unique_ptr<Parts> parts;
};


// Subsystem 4 as the start-up builds it: the display fonts, the style
// values and settings the console's controls change, and the audience display, which owns every
// subtitle window and the objects that shape them.
struct SubtitleDisplay {
    std::unique_ptr<DisplayFonts> fonts;
    std::shared_ptr<StyleValues> styleValues;
    std::unique_ptr<display::LangStyleOverrides> languageStyles;  // per-language size and lines
    WindowControlState windowState;
    std::unique_ptr<display::AudienceDisplay> audience;
};

// The late bindings of the start-up by name: every slot, every service callback of the
// dependency structs it builds, and the hooks of the subsystem objects that are joined after they
// were built. The start-up ends by checking that each is filled.
class WiringCheck {
public:
    template <class F>
    void slot(std::string name, const core::Slot<F>& s) {
        m_entries.push_back({std::move(name), [&s] { return !s.empty(); }, {}});
    }
    // Every callback of a dependency struct (see MemberNames in callback_walk.hpp), as it stands
    // before the struct is moved into its object.
    template <class T>
    void callbacks(const T& deps) {
        for (CallbackEntry& e : listCallbacks(deps)) m_entries.push_back(std::move(e));
    }
    // A subsystem object's own list of hooks not joined yet.
    void hooks(std::function<std::vector<std::string>()> unjoined) { m_hooks.push_back(std::move(unjoined)); }
    // Logs "startup_unwired name=\"<slot>\"" for each empty one, else "startup_wired bindings=<count>"; returns
    // the names of the empty ones.
    std::vector<std::string> check() const;

private:
    std::vector<CallbackEntry> m_entries;
    std::vector<std::function<std::vector<std::string>()>> m_hooks;
};


class Startup {
public:
    // Runs the steps in order and the event loop; returns when the loop has ended.
    core::Status run();

    // The steps, each named for what it makes or starts; run() calls them in their order.
    void createApplication();
    void installFontTheme();
    void createMainWindow();
    void createTaskLauncher();
    void buildAccount();
    void startUiTaskPump();
    void loadLanguageState();
    void createSpeakerSelect();
    core::Status buildTranslator();
    // The status, diagnostics and target-language lines and the manual entry.
    void createStatusLines();
    void loadDisplayFonts();
    void loadFiltersAndDisplayMode();
    // The recorder and its device list; returns the list's refresh outcome for the capture panel.
    core::Status openAudioCapture();
    void buildRecognitionControl(core::Status devices);
    void readSubtitleSettings();
    void buildAudienceDisplay();
    void buildTextPipeline();
    // The speaker stream's refresh, the audience display's clears, the manual entry and the
    // debounced translation, joined to the pipeline.
    void connectTextPipeline();
    void applySavedDisplayMode();
    void createLanguageDialogs();
    void createProviderSelect();
    void joinRecognitionToPipeline();
    void startRegionProbe();
    void createWindowControls();
    WindowControlsDeps windowControlsDeps();
    kit::WindowPtr createLanguageStyleWindow();
    void createBackgroundControls();
    // The audience display's reports of projection and background visibility, to their buttons.
    void connectAudienceToControls();
    void createStyleControls();
    void joinAccountToConsole();
    void createActionControls();
    ActionControlsDeps actionControlsDeps();
    // The action recorder on the 20 buttons and 4 selects, after every handler is attached.
    void instrumentControls();
    // Sets a console button's icon: its file of the asset folder, else the theme icon.
    static IconSetter iconSetter();
    void layOutConsoleWindow();
    void placeMainWindow();
    void startDiagnosticsTicker();
    void interceptMainWindowClose();
    void showLoginOverlay();
    core::Status showAndRun();

    // The close path.
    void onMainWindowClose();
    void shutdownCleanup();
    // The display's and the native window layer's hooks: their UI posts go to the pump.
    void connectDisplayPlatform();
    // The last step before the event loop: every slot and hook is filled.
    void checkWiring();
    // Names every settings file that did not load on the status line (and in the log).
    void showSettingsNotLoaded();

    Shell shell;
    StartupSlots slots;
    UiTaskPump pump;
    std::unique_ptr<Account> account;
    LanguageSubsystem language;
    AudioSubsystem audio;
    std::unique_ptr<RecognitionControl> recognition;
    PipelineWiring pipe;
    ControlsWiring controls;
    SubtitleDisplay subtitles;
    // What could not be kept on disk (UI thread).
    UnsavedFilesNotice unsaved;
    ConsoleLayout layout;
    WiringCheck wiring;
};

}  // namespace orvanta::console
