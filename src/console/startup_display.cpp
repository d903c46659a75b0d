// Start-up steps that build the audience display: the display fonts, the subtitle window state and
// the speaker and background-image windows, plus the part of the close path that saves and closes
// those windows.
#include <algorithm>

#include "console/language_policy.hpp"
#include "console/preference_keys.hpp"
#include "console/startup.hpp"
#include "core/strings.hpp"
#include "display/app_font_theme.hpp"
#include "display/drag_layer.hpp"
#include "display/single_window.hpp"
#include "display/source_stream_model.hpp"
#include "display/subtitle_styles.hpp"
#include "display/subtitle_windows.hpp"
#include "display/visibility_repair.hpp"
#include "display/window_geometry.hpp"
#include "display/window_op_queue.hpp"
#include "display/window_options.hpp"
#include "display/window_registry.hpp"
#include "kit/app.hpp"
#include "platform/window_control.hpp"

namespace orvanta::console {

namespace {
// Key prefix for the saved geometry of one translation window: the language "en" is stored under
// "proj_trans_en". Geometry already saved under this prefix would not be found under a different
// one.
constexpr std::string_view kLanguageWindowPrefix = "proj_trans_";
}  // namespace

// Hands one posting function to the three places that need the UI thread: the display code, the
// window control and the default drag layer. It queues through slots under the source "display" as
// an Essential task. The function keeps this pointer, so the Startup object has to outlive all
// three users.
void Startup::connectDisplayPlatform() {
    auto runOnUI = [this](std::function<void()> fn) {
        slots.post("display", std::move(fn), core::TaskKind::Essential);
    };
    display::setRunOnUI(runOnUI);
    platform::ConfigureWindowControl({
        .postToUi = runOnUI,
        .colorKeyRenderer = platform::KitColorKeyRenderer(),
    });
    display::setDefaultDragLayerServices({.runOnUI = runOnUI});
}

void Startup::step12DisplayFonts() {
    DisplayFonts::Deps deps;
    deps.registerThemeFont = [this](int id, const std::string& path) {
        // The theme is looked up at each call, and a registration that arrives while there is none
        // is simply dropped.
        if (shell.fontTheme) shell.fontTheme->SetDisplayFontForTabWidth(id, path);
    };
    // The address of the slot is passed, not its content, because step19SubtitleDisplay sets the
    // handler only later. Through the pointer the fonts reach whatever handler is set at that
    // time.
    deps.applySubtitleStyles = &slots.applySubtitleStyles;
    subtitles.fonts = std::make_unique<DisplayFonts>(std::move(deps));
    subtitles.fonts->startUp(supportedTargetLanguages());
    language.languages->syncSourceIntoTargets();
}

// Loads the saved style and window flags and makes the registry, tracker and queue.
// step19SubtitleDisplay passes raw pointers to these objects on and dereferences styleValues, so
// this step has to come first.
void Startup::step18DisplayState() {
    // The callback passed to readStyleValues is what creates languageStyles. step19SubtitleDisplay
    // calls lookup() on that object without a null check, so the callback must have run by then.
    subtitles.styleValues = std::make_shared<StyleValues>(readStyleValues(*shell.prefs, [this] {
        subtitles.languageStyles = std::make_unique<display::LangStyleOverrides>(
            [](std::string_view name) { return uiPrefKey(name); }, shell.prefs);
    }));
    // With nothing stored yet, the projection starts hidden, not topmost and at full opacity
    // (1.0).
    subtitles.windowState.projectionVisible = shell.prefs->getBool("ui.proj_window_visible", false);
    subtitles.windowState.topMostEnabled = shell.prefs->getBool("ui.overlay_top_most", false);
    subtitles.windowState.windowOpacity = shell.prefs->getDouble("ui.overlay_opacity", 1.0);
    subtitles.registry = std::make_unique<display::WindowRegistry>();
    subtitles.tracker = std::make_unique<display::WindowVisibilityTracker>();
    subtitles.queue = std::make_unique<display::WindowOpQueue>();
}

// Wires the display objects together and then builds the speaker and background windows. The order
// of construction matters: geometry, styles, options, repair and windows each take raw pointers to
// objects made before them, while anything made later is reached through a lambda that looks it up
// when called. Moving a block up would hand out a null pointer.
void Startup::step19SubtitleDisplay() {
    auto postUI = [this](std::string source, std::function<void()> task) {
        slots.post(source, std::move(task), core::TaskKind::Essential);
    };
    auto currentSourceLang = [this] { return language.languages->currentSourceLang(); };
    subtitles.geometry = std::make_unique<display::WindowGeometry>(display::WindowGeometryServices{
        .prefs = shell.prefs,
        .postUI = postUI,
        .safeGo = shell.safeGo,
    });
    // The sources are callbacks, so a change to the style values or the opacity is picked up the
    // next time styles are applied, without rebuilding this object.
    subtitles.styles = std::make_unique<display::SubtitleStyles>(display::SubtitleStyleSources{
        .settings =
            [this] {
                // The settings are copied afresh from the shared style values on each call.
                // Opacity is the exception: it comes from windowState, which holds the live value.
                const StyleValues& v = *subtitles.styleValues;
                display::SubtitleStyleSettings s;
                s.committedColor = v.textColor;
                s.liveColor = v.liveColor;
                s.backgroundColor = v.backgroundColor;
                s.textSize = v.textSize;
                s.visibleLines = v.visibleLines;
                s.shadowEnabled = v.shadowEnabled;
                s.shadowColor = v.shadowColor;
                s.opacity = subtitles.windowState.windowOpacity.load();
                return s;
            },
        .speakerLanguage = currentSourceLang,
        .languageFont = [this](std::string_view lang) { return subtitles.fonts->resolveLanguageFont(lang); },
        .overrides = subtitles.languageStyles->lookup(),
        .speaker =
            [this] {
                // The windows object is made further down, so until then this yields three null
                // parts.
                auto* w = subtitles.windows.get();
                return display::SpeakerSubtitleParts{w ? w->speakerDisplay() : nullptr,
                                                     w ? w->speakerBackground() : nullptr,
                                                     w ? w->speakerWindow() : nullptr};
            },
        .registry = subtitles.registry.get(),
    });
    // The stream widgets' styles and layout belong to the UI thread; the window-operation worker
    // (the window reset) and background tasks reach them through a UI task.
    slots.applySubtitleStyles.set([this] {
        // On the UI thread the styles are in place when the call returns. From any other thread
        // the call only queues the work, so the caller must not count on the new styles yet.
        if (shell.app->OnUIThread()) {
            subtitles.styles->applySubtitleStyles();
            return;
        }
        slots.post("apply_subtitle_styles", [this] { subtitles.styles->applySubtitleStyles(); },
                   core::TaskKind::Essential);
    });
    // Both window getters return null until the windows object exists, and the visibility of the
    // background is read from the preferences at each call, not cached here.
    subtitles.options = std::make_unique<display::WindowOptions>(display::WindowOptionsServices{
        .geometry = subtitles.geometry.get(),
        .safeGo = shell.safeGo,
        .postUI = postUI,
        .topMost = [this] { return subtitles.windowState.topMostEnabled.load(); },
        .opacity = [this] { return subtitles.windowState.windowOpacity.load(); },
        .backgroundVisible = [this] { return shell.prefs->getBool("ui.background_image_window_visible", false); },
        .speakerWindow = [this] { return subtitles.windows ? subtitles.windows->speakerWindow() : nullptr; },
        .backgroundWindow = [this] { return subtitles.windows ? subtitles.windows->backgroundWindow() : nullptr; },
        .mainWindow = [this] { return shell.mainWindow; },
        .registry = subtitles.registry.get(),
        .styles = subtitles.styles.get(),
        .currentSourceLang = currentSourceLang,
    });
    // The singleWindow callbacks and ensureTranslationWindow use their objects without a null
    // check, so no repair may be started before this step has created both windows and single.
    subtitles.repair = std::make_unique<display::VisibilityRepair>(display::VisibilityRepairServices{
        .geometry = subtitles.geometry.get(),
        .tracker = subtitles.tracker.get(),
        .options = subtitles.options.get(),
        .registry = subtitles.registry.get(),
        .speakerWindow = [this] { return subtitles.windows ? subtitles.windows->speakerWindow() : nullptr; },
        .currentSourceLang = currentSourceLang,
        .targetsExceptSource =
            [this](std::string_view speaker) { return language.languages->targetsExceptSource(speaker); },
        .ensureTranslationWindow = [this](std::string_view lang) { subtitles.windows->ensureTranslationWindow(lang); },
        .clearTranslationDisplay = {},
        .refreshSourceStreamDisplay = [this] { slots.refreshSourceStreamDisplay(); },
        .clearLastRequestSignature = {},
        .persistProjectionVisible = [this](bool on) { shell.prefs->setBool("ui.proj_window_visible", on); },
        .singleWindow =
            {
                .enabled = [this] { return subtitles.single->Enabled(); },
                .rebuild = [this](const std::vector<std::string>& targets) { subtitles.single->Rebuild(targets); },
                .show = [this] { subtitles.single->Show(); },
            },
    });
    // This object comes after everything it points to but before the single-window manager. Its
    // singleWindow callbacks therefore test subtitles.single, and until the manager exists the
    // mode counts as off.
    subtitles.windows = std::make_unique<display::SubtitleWindows>(display::SubtitleWindowsServices{
        .newUndecoratedWindow = [this](std::string title) { return shell.app->CreateUndecoratedWindow(std::move(title)); },
        .prefs = shell.prefs,
        .geometry = subtitles.geometry.get(),
        .queue = subtitles.queue.get(),
        .tracker = subtitles.tracker.get(),
        .registry = subtitles.registry.get(),
        .styles = subtitles.styles.get(),
        .options = subtitles.options.get(),
        .repair = subtitles.repair.get(),
        .safeGo = shell.safeGo,
        .postUI = postUI,
        .currentSourceLang = currentSourceLang,
        .singleWindowMode = [this] { return subtitles.single && subtitles.single->Enabled(); },
        .singleWindowClearSource =
            [this] {
                // Does nothing while the manager has not been created.
                if (subtitles.single) subtitles.single->ClearSource();
            },
        .singleWindowHide =
            [this] {
                if (subtitles.single) subtitles.single->Hide();
            },
        .refreshSourceStreamDisplay = [this] { slots.refreshSourceStreamDisplay(); },
        .refreshProjectionButton = [this] { slots.refreshProjectionButton(); },
        .refreshBackgroundWindowButton = [this] { slots.refreshBackgroundWindowButton(); },
        .setBackgroundVisible =
            [this](bool on) { shell.prefs->setBool("ui.background_image_window_visible", on); },
        .mainWindow = [this] { return shell.mainWindow; },
    });
    display::SingleWindowCallbacks single{
        .styleFor =
            [this](std::string_view key) {
                // An empty key stands for the source text: it gets the plain base style and, in
                // displayLabel below, the label "原文". A key such as "en" gets the language's style
                // worked out from that base, and is its own label.
                display::SourceStreamStyle base = subtitles.styles->baseSubtitleStyle();
                return key.empty() ? base : subtitles.styles->languageSubtitleStyle(key, base);
            },
        .ensureVisible =
            [this](const kit::WindowPtr& w, std::string reason, std::function<bool()> wanted,
                   std::function<void()> repaired) {
                // The work is handed to safeGo, so the closure takes its own copy of the window
                // pointer and moves the reason and both callbacks in instead of referring to the
                // parameters.
                shell.safeGo("heal_single_window", [this, w, reason = std::move(reason), wanted = std::move(wanted),
                                                    repaired = std::move(repaired)] {
                    subtitles.repair->healWindowVisibility(w, reason, wanted, repaired);
                });
            },
        .applyBorderless = [this](const kit::WindowPtr& w) { subtitles.options->applyBorderlessLater(w); },
        .alwaysOnTop = [this] { return subtitles.options->overlayTopMost(); },
        .displayLabel = [](std::string_view key) { return key.empty() ? std::string("原文") : std::string(key); },
        .onManualResize =
            [this](const kit::WindowPtr& w, std::function<void()> handler) {
                subtitles.options->applyManualChangeCallbackLater(w, std::move(handler));
            },
        .applyColorKey = [this](const kit::WindowPtr& w, core::Rgba colour,
                                bool on) { subtitles.options->applyColorKeyLater(w, colour, on); },
        .retryLayout = [this](const kit::WindowPtr& w,
                              std::function<bool()> step) { subtitles.options->applySingleWindowLayoutWhenReady(w, step); },
        .bumpVisibilityGen = [this](const kit::WindowPtr& w) { subtitles.tracker->Bump(w.get()); },
    };
    // Created last, once the objects its callbacks use are in place; the callbacks are moved in,
    // so the local struct is spent afterwards.
    subtitles.single = display::newSingleWindowManager(shell.app.get(), shell.mainWindow, shell.prefs, std::move(single));
    // The registry receives the saved visibility before the first window is built.
    subtitles.registry->setProjectionVisible(subtitles.windowState.projectionVisible.load());
    // The speaker window carries the saved style from its first frame.
    subtitles.windows->buildSpeakerWindow();
    // The picture path is set before the background window is built, so the build can already use
    // it.
    subtitles.windows->setBackgroundPicture(shell.prefs->getString("ui.background_image_window_path"));
    subtitles.windows->buildBackgroundWindow();
}

// Each window's geometry is read before Close, while the window is still there to be measured.
void Startup::saveAndCloseSubtitleWindows() {
    // Closing can happen before step19SubtitleDisplay has run; then there is nothing to save.
    if (!subtitles.windows || !subtitles.geometry) return;
    if (auto w = subtitles.windows->speakerWindow()) {
        // The speaker window is saved under the bare source language, without the prefix used for
        // translation windows, so " en " and "en" share one entry and "proj_trans_en" stays
        // separate.
        subtitles.geometry->saveWindowState(display::kitGeometryWindow(w),
                                            core::trim(language.languages->currentSourceLang()));
        w->Close();
    }
    for (const std::string& lang : subtitles.registry->languages()) {
        auto w = subtitles.registry->window(lang);
        // A language may be listed without having a window; it is skipped.
        if (!w) continue;
        subtitles.geometry->saveWindowState(display::kitGeometryWindow(w), std::string(kLanguageWindowPrefix) + lang);
        w->Close();
    }
    if (auto w = subtitles.windows->backgroundWindow()) {
        subtitles.geometry->saveBackgroundWindowState(display::kitGeometryWindow(w));
        w->Close();
    }
}

// Needs step19SubtitleDisplay to have run, as windows and options are dereferenced at once. The
// projection and the background are decided independently, then the options are applied to all
// windows.
void Startup::restoreWindowsAfterLogin() {
    display::SubtitleWindows& windows = *subtitles.windows;
    display::WindowOptions& options = *subtitles.options;
    if (subtitles.windowState.projectionVisible.load() && windows.speakerWindow()) {
        // Showing goes through the window-operation queue, not directly from here.
        subtitles.queue->Do("show_projection_windows:after_login",
                            [this] { subtitles.repair->showProjectionWindows("after_login"); });
    } else {
        // In memory only: the stored flag stays as it is.
        subtitles.windowState.projectionVisible = false;
        // The registry keeps its own visibility flag, so both have to be cleared together.
        subtitles.registry->setProjectionVisible(false);
    }
    kit::WindowPtr background = windows.backgroundWindow();
    // A path of blanks counts as no picture, and then the window stays hidden even if it was
    // marked visible.
    if (controls.backgroundState.windowVisible.load() && !core::trim(controls.backgroundState.imagePath).empty() &&
        background) {
        background->Show();
        subtitles.geometry->restoreBackgroundWindowBoundsLater(display::kitGeometryWindow(background));
        options.applyBorderlessLater(background);
        (void)options.applyWindowOptions(background.get());
        options.applyWindowOptionsLater(background);
        options.applyManualChangeCallbackLater(background, [this, background] {
            subtitles.geometry->saveBackgroundWindowState(display::kitGeometryWindow(background));
        });
    } else {
        // Unlike the projection flag above, this one is also written to the preferences, so the
        // options' backgroundVisible callback reports false from here on.
        controls.backgroundState.windowVisible = false;
        shell.prefs->setBool("ui.background_image_window_visible", false);
        slots.refreshBackgroundWindowButton();
    }
    // A failure is only shown in the status line; the restore is not undone.
    if (core::Status st = options.applyWindowOptionsToAll(); !st) {
        setStatus(*layout.statusLabel, "状态：翻译框窗口选项应用失败 - " + st.error().text());
    }
}

}  // namespace orvanta::console
