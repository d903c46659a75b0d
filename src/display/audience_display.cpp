/*
 * Assembles the subtitle windows shown to the audience and connects the parts that place, style,
 * repair and show them. The constructor makes those parts in dependency order; they share one
 * registry, and callbacks look up parts made later at the time of the call. Other threads reach
 * the widgets by posting through postUI, while code already on the UI thread works directly. The
 * pipeline and the console are joined after construction, and unjoinedHooks names the connections
 * still open.
 */
#include "display/audience_display.hpp"

#include "core/preference_keys.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/windows/drag_layer.hpp"
#include "display/windows/window_diag_labels.hpp"
#include "display/windows/window_roots.hpp"
#include "kit/app.hpp"

namespace orvanta::display {

namespace {
// The display's own posts: the redraws and hand-overs of runOnUI.
constexpr std::string_view kDisplaySource = "generic";
}  // namespace

// The order of creation matters. Each part receives raw pointers to parts that already exist,
// while anything made later is reached through a callback that captures this and tests for null
// where it can run too early. A new part has to be placed after each one whose get() it takes.
AudienceDisplay::AudienceDisplay(AudienceDisplayDeps deps)
    : m_app(deps.app),
      m_prefs(deps.prefs),
      m_ui(deps.ui),
      m_safeGo(deps.safeGo ? std::move(deps.safeGo) : core::safeGoFunc()),
      m_clock(deps.clock),
      m_mainWindow(std::move(deps.mainWindow)),
      m_sources(std::move(deps.sources)) {
    // Until the first UI task runs, the start-up thread is the only one building widgets.
    m_ui.post(kDisplaySource, [this] { m_uiRunning = true; });
    // The parts get this wrapper instead of the UI queue, so their tasks carry their own source
    // name but share the task kind set in postUI. It captures this, so the display must outlive
    // tasks still waiting to run.
    auto post = [this](std::string source, std::function<void()> task) { postUI(std::move(source), std::move(task)); };
    // An unset source reads as an empty language, which spares the parts a test for a missing
    // function.
    auto speakerLanguage = [this] {
        return m_sources.currentSourceLang ? m_sources.currentSourceLang() : std::string();
    };

    // Made first because it takes nothing from the other parts, while the options, the repair and
    // the windows all keep its pointer.
    m_geometry = std::make_unique<WindowGeometry>(WindowGeometryServices{
        .prefs = &m_prefs,
        .clock = &m_clock,
        .postUI = post,
        .safeGo = m_safeGo,
    });
    // Settings and speaker language are asked for when a style is needed rather than copied now,
    // so a later change in the sources is seen without building this part again.
    m_styles = std::make_unique<SubtitleStyles>(SubtitleStyleSources{
        .settings = [this] { return m_sources.styleSettings ? m_sources.styleSettings() : SubtitleStyleSettings{}; },
        .speakerLanguage = speakerLanguage,
        .languageFont = m_sources.languageFont,
        .overrides = m_sources.overrides,
        .speaker =
            [this] {
                // The windows are made after the styles, so until then the speaker has no parts to
                // style.
                if (!m_windows) return SpeakerSubtitleParts{};
                return SpeakerSubtitleParts{m_windows->speakerDisplay(), m_windows->speakerBackground(),
                                            m_windows->speakerWindow()};
            },
        .registry = &m_registry,
        .refreshSingleWindow =
            [this] {
                // The single window manager is the last part made, so a refresh during
                // construction can find it missing.
                if (m_single) m_single->RefreshStyles();
            },
        // The content root repaints its parts from the new fills (the top cover of the overlay
        // root takes the background's colour there), then the window redraws.
        .refreshWindow =
            [](const kit::WindowPtr& w) {
                if (auto content = w->Content()) content->Refresh();
                w->Refresh();
            },
    });
    // Missing sources fall back to neutral values: not topmost, and an opacity of 1.0. The window
    // getters return null until the subtitle windows exist.
    m_options = std::make_unique<WindowOptions>(WindowOptionsServices{
        .geometry = m_geometry.get(),
        .safeGo = m_safeGo,
        .optionTasks = std::move(deps.optionTasks),
        .postUI = post,
        .topMost = [this] { return m_sources.topMost && m_sources.topMost(); },
        .opacity = [this] { return m_sources.opacity ? m_sources.opacity() : 1.0; },
        .backgroundVisible = [this] { return m_windows && m_windows->backgroundVisible(); },
        .speakerWindow = [this] { return m_windows ? m_windows->speakerWindow() : nullptr; },
        .backgroundWindow = [this] { return m_windows ? m_windows->backgroundWindow() : nullptr; },
        .mainWindow = [this] { return m_mainWindow; },
        .registry = &m_registry,
        .styles = m_styles.get(),
        .currentSourceLang = speakerLanguage,
    });
    // Needs the geometry and the options, and is itself needed by the windows. It therefore
    // reaches the windows through callbacks, while the tracker and the registry are members it
    // shares with them.
    m_repair = std::make_unique<VisibilityRepair>(VisibilityRepairServices{
        .geometry = m_geometry.get(),
        .tracker = &m_tracker,
        .options = m_options.get(),
        .registry = &m_registry,
        .safeGo = m_safeGo,
        .speakerWindow = [this] { return m_windows ? m_windows->speakerWindow() : nullptr; },
        .currentSourceLang = speakerLanguage,
        .targetsExceptSource =
            [this](std::string_view speaker) {
                return m_sources.targetsExceptSource ? m_sources.targetsExceptSource(speaker)
                                                     : std::vector<std::string>{};
            },
        .ensureTranslationWindow = [this](std::string_view lang) { ensureTranslationWindow(lang); },
        .clearTranslationDisplay = [this](std::string_view lang) { m_clearTranslationDisplay(lang); },
        .refreshSourceStreamDisplay = [this] { m_refreshSourceStreamDisplay(); },
        .clearLastRequestSignature = [this] { m_clearLastRequestSignature(); },
        .persistProjectionVisible = [this](bool on) { m_prefs.setBool(core::prefkeys::kProjectionWindowVisible, on); },
        .beforeShow =
            [this](const kit::WindowPtr& w) {
                // Lets the repair path use the same first placement as the windows themselves,
                // without a pointer to a part that is made later.
                if (m_windows) m_windows->placeBeforeFirstShow(w);
            },
        .singleWindow =
            {
                .enabled = [this] { return singleWindowMode(); },
                .rebuild =
                    [this](const std::vector<std::string>& targets) {
                        if (m_single) m_single->Rebuild(targets);
                    },
                .show =
                    [this] {
                        if (m_single) m_single->Show();
                    },
            },
    });
    // Takes the pointers of all four parts made so far, so it has to follow them. Single window
    // actions go through callbacks, because that manager is made later still.
    m_windows = std::make_unique<SubtitleWindows>(SubtitleWindowsServices{
        .newUndecoratedWindow = [this](std::string title) { return m_app.CreateUndecoratedWindow(std::move(title)); },
        .prefs = &m_prefs,
        .clock = &m_clock,
        .geometry = m_geometry.get(),
        .queue = &m_queue,
        .tracker = &m_tracker,
        .registry = &m_registry,
        .styles = m_styles.get(),
        .options = m_options.get(),
        .repair = m_repair.get(),
        .safeGo = m_safeGo,
        .postUI = post,
        .currentSourceLang = speakerLanguage,
        .singleWindowMode = [this] { return singleWindowMode(); },
        .singleWindowClearSource =
            [this] {
                if (m_single) m_single->ClearSource();
            },
        .singleWindowHide =
            [this] {
                if (m_single) m_single->Hide();
            },
        .clearTranslationDisplay = [this](std::string_view lang) { m_clearTranslationDisplay(lang); },
        .refreshSourceStreamDisplay = [this] { m_refreshSourceStreamDisplay(); },
        .refreshProjectionButton = [this] { m_projectionChanged(); },
        .refreshBackgroundWindowButton = [this] { m_backgroundVisibilityChanged(); },
        .mainWindow = [this] { return m_mainWindow; },
        .targetLanguages =
            [this, speakerLanguage] {
                // The speaker language is read again on each call, so the target list follows a
                // change of speaker.
                return m_sources.targetsExceptSource ? m_sources.targetsExceptSource(speakerLanguage())
                                                     : std::vector<std::string>{};
            },
    });

    // The callbacks below capture these raw pointers, so both parts must outlive the single window
    // manager and the background tasks it starts.
    WindowOptions* options = m_options.get();
    VisibilityRepair* repair = m_repair.get();
    SingleWindowCallbacks single{
        .styleFor = [options](std::string_view key) { return options->styleForWindowKey(key); },
        // Started, not awaited: the show goes on while the window is watched.
        .ensureVisible =
            [this, repair](const kit::WindowPtr& w, std::string reason, std::function<bool()> wanted,
                           std::function<void()> repaired, std::function<void()> ended) {
                // The task holds its own reference to the window, so the window stays alive while
                // it is watched. The callbacks are moved in because the caller's copies may be
                // gone by the time the task runs.
                m_safeGo("heal_window_visibility", [repair, w, reason = std::move(reason), wanted = std::move(wanted),
                                                    repaired = std::move(repaired), ended = std::move(ended)] {
                    repair->healWindowVisibility(w, reason, wanted, repaired);
                    // Called once healWindowVisibility has returned, whatever it found, so the
                    // caller learns that the watch is over even when nothing was repaired.
                    if (ended) ended();
                });
            },
        .applyBorderless = [options](const kit::WindowPtr& w) { options->applyBorderlessLater(w); },
        .alwaysOnTop = [options] { return options->overlayTopMost(); },
        .displayLabel = [options](std::string_view key) { return options->windowTitleForKey(key); },
        .onManualResize = [options](const kit::WindowPtr& w,
                                    std::function<void()> handler) { options->applyManualChangeCallbackLater(w, std::move(handler)); },
        .applyColorKey = [options](const kit::WindowPtr& w, core::Rgba colour,
                                   bool on) { options->applyColorKeyLater(w, colour, on); },
        // The native size of the layout, retried on a background task until the window takes it.
        .retryLayout =
            [this, options](const kit::WindowPtr& w, std::function<bool()> step) {
                // The window and the step are owned by the task, because the retries can go on
                // after the caller has returned.
                m_safeGo("single_window_layout", [options, w, step = std::move(step)] {
                    options->applySingleWindowLayoutWhenReady(w, step);
                });
            },
        .bumpVisibilityGen = [this](const kit::WindowPtr& w) { m_tracker.Bump(w.get()); },
    };
    // What the manager needs from its surroundings: the root widget, the clock, the UI thread and
    // the screen. It thus shares the placement rules of the separate windows without knowing the
    // part that holds them.
    SingleWindowEnvironment env{
        .buildRoot =
            [](const kit::WindowPtr& w, kit::ObjectPtr rowsBox, std::function<void()> onDragCommit) -> kit::ObjectPtr {
                if (w) setWindowDiagLabel(w.get(), "single_window");
                // The drag layer reports the native window it moved, but the manager only needs to
                // know that a drag was committed, so the argument is dropped.
                auto layer = newWindowDragLayer(w.get(), [onDragCommit = std::move(onDragCommit)](kit::NativeWindow*) {
                    if (onDragCommit) onDragCommit();
                });
                return newImageWindowRoot(std::move(rowsBox), std::move(layer));
            },
        .clock = &m_clock,
        .runOnUI = [this](std::function<void()> task) { postUI(std::string(kDisplaySource), std::move(task)); },
        .onUIThread = [this] { return onUIThread(); },
        .workArea = [this] { return m_windows->workArea(); },
        .placeFirstShow = [this](int width, int height) { return m_windows->placeAlone({width, height}); },
    };
    // Comes after the windows because workArea and placeFirstShow use m_windows without a null
    // test.
    m_single = newSingleWindowManager(&m_app, m_mainWindow, &m_prefs, std::move(single), std::move(env));

    // The saved wish, false when none is stored, is put in the registry before the windows are
    // built, so building code that asks sees the restored state.
    m_registry.setProjectionVisible(m_prefs.getBool(core::prefkeys::kProjectionWindowVisible, false));
    // The speaker window carries the saved style from its first frame.
    m_windows->buildSpeakerWindow();
    m_windows->buildBackgroundWindow();
}

AudienceDisplay::~AudienceDisplay() = default;

// The repair and the windows already hold callbacks that forward to these members. Filling them
// here therefore connects parts built earlier, with no need to hand them anything new.
void AudienceDisplay::connectPipeline(AudiencePipelineHooks hooks) {
    m_refreshSourceStreamDisplay.set(std::move(hooks.refreshSourceStreamDisplay));
    m_clearTranslationDisplay.set(std::move(hooks.clearTranslationDisplay));
    m_clearLastRequestSignature.set(std::move(hooks.clearLastRequestSignature));
}

// Both notices start in the subtitle windows, which report a changed projection or background so
// that the console can update its buttons.
void AudienceDisplay::connectConsole(AudienceNotices notices) {
    m_projectionChanged.set(std::move(notices.projectionChanged));
    m_backgroundVisibilityChanged.set(std::move(notices.backgroundVisibilityChanged));
}

// An empty result means that all five hooks are joined. The check looks only at whether a hook is
// set and calls none of them.
std::vector<std::string> AudienceDisplay::unjoinedHooks() const {
    std::vector<std::string> out;
    auto note = [&out](bool empty, const char* name) {
        if (empty) out.emplace_back(name);
    };
    // Each hook needs its own line here; one added to the class without it would stay unreported
    // when it is not joined.
    note(m_refreshSourceStreamDisplay.empty(), "display.refreshSourceStreamDisplay");
    note(m_clearTranslationDisplay.empty(), "display.clearTranslationDisplay");
    note(m_clearLastRequestSignature.empty(), "display.clearLastRequestSignature");
    note(m_projectionChanged.empty(), "display.refreshProjectionButton");
    note(m_backgroundVisibilityChanged.empty(), "display.refreshBackgroundWindowButton");
    return out;
}

// Once the constructor's first post is queued, the display's UI tasks pass through here, which
// gives them the same Essential kind whatever their source.
void AudienceDisplay::postUI(std::string source, std::function<void()> task) {
    m_ui.post(source, std::move(task), core::TaskKind::Essential);
}

// Until the first posted task has set m_uiRunning, the answer is true on whichever thread asks,
// which lets the start-up thread build widgets directly. After that, only the application's own
// test counts.
bool AudienceDisplay::onUIThread() const { return !m_uiRunning.load() || m_app.OnUIThread(); }

// On the UI thread the window exists when this returns. From elsewhere the work is only posted, so
// a caller must not expect to find the window in the registry straight away.
void AudienceDisplay::ensureTranslationWindow(std::string_view language) {
    if (onUIThread()) {
        m_windows->ensureTranslationWindow(language);
        return;
    }
    std::string lang = WindowRegistry::languageKey(language);
    // Avoids a post when nothing is missing. Separate windows need both a display and a window,
    // but in single window mode the display alone is enough. An empty key names no language and is
    // ignored.
    if (lang.empty() || (m_registry.display(lang) && (m_registry.window(lang) || singleWindowMode()))) return;
    // Called from a window operation: the widgets are made on the UI thread, and the new window is
    // shown through the queue when the projection still wants it.
    postUI(std::string(kDisplaySource), [this, lang] {
        m_windows->ensureTranslationWindow(lang);
        // The call above may leave the language without a window, and then there is nothing to
        // show.
        if (!m_registry.window(lang)) return;
        m_queue.Enqueue("show_language_window:" + lang, [this, lang] {
            // The task runs some time after it was queued. By then the projection may have been
            // hidden, the mode changed or the window shown by another path, so the conditions are
            // tested now and not when queueing.
            if (!m_registry.projectionVisible() || singleWindowMode() || m_registry.shown(lang)) return;
            // The window is looked up again instead of being captured, so one removed in the
            // meantime is neither shown nor kept alive by the queue.
            if (auto w = m_registry.window(lang)) m_repair->showLanguageWindow(w, lang, "show_language_window");
        });
    });
}

bool AudienceDisplay::projectionVisible() const { return m_registry.projectionVisible(); }

// Changes only the flag in the registry: no window is shown or hidden, and the preference stays as
// it was until persistProjectionVisible is called.
void AudienceDisplay::setProjectionVisible(bool visible) { m_registry.setProjectionVisible(visible); }

void AudienceDisplay::persistProjectionVisible() { m_prefs.setBool(core::prefkeys::kProjectionWindowVisible, projectionVisible()); }

// Makes the widgets without showing them. singleMode is what the caller is preparing for and may
// differ from the mode now in force, which singleWindowMode() reports.
void AudienceDisplay::prepareProjectionWindows(bool singleMode) {
    kit::ExpectUIThread("AudienceDisplay::prepareProjectionWindows");
    const std::string speaker = m_sources.currentSourceLang ? m_sources.currentSourceLang() : std::string();
    const auto targets =
        m_sources.targetsExceptSource ? m_sources.targetsExceptSource(speaker) : std::vector<std::string>{};
    if (singleMode) {
        // Rows can be made only while the mode is on; the show rebuilds them before it shows.
        if (singleWindowMode()) m_single->Rebuild(targets);
        return;
    }
    // Asked for every target; languages whose window exists are left to ensureTranslationWindow to
    // recognise.
    for (const auto& lang : targets) m_windows->ensureTranslationWindow(lang);
}

// Styles touch widgets, so a call from another thread is posted and takes effect later, with the
// settings as they are when the task runs.
void AudienceDisplay::applySubtitleStyles() {
    if (onUIThread()) {
        m_styles->applySubtitleStyles();
        return;
    }
    postUI("apply_subtitle_styles", [this] { m_styles->applySubtitleStyles(); });
}

// State is read from the live window, so each save comes before its Close. Windows that do not
// exist are skipped, which leaves their stored state alone.
void AudienceDisplay::saveAndCloseWindows() {
    const std::string speakerKey(core::trim(m_sources.currentSourceLang ? m_sources.currentSourceLang() : ""));
    if (auto w = m_windows->speakerWindow()) {
        m_geometry->saveWindowState(kitGeometryWindow(w), speakerKey);
        w->Close();
    }
    for (const std::string& lang : m_registry.languages()) {
        auto w = m_registry.window(lang);
        if (!w) continue;
        // The prefix keeps a translation window apart from the speaker window, whose key is the
        // bare language, so the same language can have a stored place in both roles.
        m_geometry->saveWindowState(kitGeometryWindow(w), std::string(kLanguageWindowKeyPrefix) + lang);
        w->Close();
    }
    if (auto w = m_windows->backgroundWindow()) {
        m_geometry->saveBackgroundWindowState(kitGeometryWindow(w));
        w->Close();
    }
}

// Works in two steps: stored states are cleared first, then open windows are put back to the
// default size and saved again. In the other order, the clearing could remove what had just been
// saved.
void AudienceDisplay::resetWindowGeometry(const std::vector<std::string>& speakerLabels,
                                          const std::vector<std::string>& targetLabels) {
    WindowGeometry& geometry = *m_geometry;
    geometry.clearWindowState(kSpeakerFallbackKey);
    // Trimmed to match the key under which the speaker window is saved.
    for (const std::string& label : speakerLabels) geometry.clearWindowState(core::trim(label));
    for (const std::string& label : targetLabels) geometry.clearWindowState(label);
    // Centring follows the resize because the centred position depends on the size, and saving
    // comes last so that the default bounds are what gets stored.
    auto resetWindow = [&geometry](const kit::WindowPtr& w, const std::string& key) {
        w->Resize({static_cast<float>(kOverlayDefaultWidth), static_cast<float>(kOverlayDefaultHeight)});
        w->CenterOnScreen();
        geometry.saveWindowState(kitGeometryWindow(w), key);
    };
    if (auto w = m_windows->speakerWindow()) {
        resetWindow(w, std::string(core::trim(m_sources.currentSourceLang ? m_sources.currentSourceLang() : "")));
        core::logf("[翻译框重置] 重置原文窗口");
    }
    for (const std::string& lang : m_registry.languages()) {
        auto w = m_registry.window(lang);
        // A language can be registered without a window of its own, so the registry's list alone
        // does not prove that there is one to reset.
        if (!w) continue;
        std::string key = std::string(kLanguageWindowKeyPrefix) + lang;
        geometry.clearWindowState(key);
        resetWindow(w, key);
        core::logf("[翻译框重置] 重置翻译窗口: lang= {}", lang);
    }
}

// The returned status covers a missing window and the final options call only. The bounds and the
// borderless style are handed to calls that finish later, so success here does not mean they have
// been applied.
core::Status AudienceDisplay::showBackgroundWindow() {
    auto w = m_windows->backgroundWindow();
    if (!w) return core::fail("背景图窗口不存在");
    w->Show();
    m_geometry->restoreBackgroundWindowBoundsLater(kitGeometryWindow(w));
    m_options->applyBorderlessLater(w);
    return m_options->applyWindowOptions(w.get());
}

void AudienceDisplay::applyBackgroundWindowOptionsLater() {
    auto w = m_windows->backgroundWindow();
    if (!w) return;
    m_options->applyWindowOptionsLater(w);
    WindowGeometry* geometry = m_geometry.get();
    // The callback belongs to the window, so a shared pointer inside it could keep the window
    // alive through its own handler. With the weak one, a change reported after the window is gone
    // saves nothing.
    std::weak_ptr<kit::Window> weak = w;
    m_options->applyManualChangeCallbackLater(w, [geometry, weak] {
        if (auto win = weak.lock()) geometry->saveBackgroundWindowState(kitGeometryWindow(win));
    });
}

}  // namespace orvanta::display
