// The start-up routine as one composition: run() builds the long-lived objects in the order of
// their observable effects (log lines, windows, background tasks), and the steps below follow it
// in that order. The subsystem objects are built in their rooms; what is joined late is named by
// the wiring check at the end.
#include "console/startup/startup.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "asr/dashscope_config.hpp"
#include "asr/engine_registry.hpp"
#include "asr/qwen_config.hpp"
#include "audio/recorder.hpp"
#include "audio/state.hpp"
#include "billing/client.hpp"
#include "billing/secret_box.hpp"
#include "billing/session_store.hpp"
#include "configs/settings_files.hpp"
#include "console/app.hpp"
#include "console/controls/action_controls.hpp"
#include "console/controls/background_controls.hpp"
#include "console/controls/filter_windows.hpp"
#include "console/controls/language_dialogs.hpp"
#include "console/controls/language_policy.hpp"
#include "console/controls/style_controls.hpp"
#include "console/diagnostics/action_instrumentation.hpp"
#include "console/diagnostics/pipeline_diagnostics.hpp"
#include "console/icons.hpp"
#include "console/preference_keys.hpp"
#include "console/recognition/asr_selects.hpp"
#include "console/recognition/asr_session.hpp"
#include "console/startup/main_window_geometry.hpp"
#include "core/context.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/preference_keys.hpp"
#include "core/strings.hpp"
#include "display/styles/app_font_theme.hpp"
#include "display/audience_display.hpp"
#include "display/windows/drag_layer.hpp"
#include "display/windows/single_window_settings.hpp"
#include "display/stream/source_stream_model.hpp"
#include "display/windows/toggle_window_manager.hpp"
#include "display/windows/window_diag_labels.hpp"
#include "kit/app.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/preferences.hpp"
#include "kit/widgets.hpp"
#include "pipeline/display_profile.hpp"
#include "pipeline/sentence_cutoff.hpp"
#include "pipeline/text_pipeline.hpp"
#include "platform/window_control.hpp"

namespace orvanta::console {

namespace {

// Becomes the deadline of the context that shutdownCleanup hands to the recorder's Stop, so
// closing the console has a stated limit for that step.
constexpr std::chrono::seconds kRecorderStopTimeout{3};
// At 80 ms a chunk, twelve and a half chunks make up one second of sound.
constexpr int kChunkDurationMS = 80;

// The selected Qwen engine as the display-mode application sees it.
class QwenSilenceTarget final : public pipeline::SilenceDurationTarget {
public:
    explicit QwenSilenceTarget(ConsoleQwenEngine& engine) : m_engine(engine) {}
    core::Status SetSilenceDurationMS(std::int64_t ms, std::string_view sourceLang) override {
        return m_engine.SetSilenceDurationMS(static_cast<int>(ms), sourceLang);
    }

private:
    // Not owned: the engine belongs to the recognition control's engines, and this adapter must
    // not be used after them.
    ConsoleQwenEngine& m_engine;
};

}  // namespace

// Defined here because it holds a type local to this source file. The header can then name Parts
// without knowing what is inside.
struct PipelineWiring::Parts {
    std::unique_ptr<QwenSilenceTarget> qwenSilence;
    // The diagnostics ticker is handed this sink by dereference, so it is stored here to stay
    // alive as long as the ticker runs.
    std::unique_ptr<TextSink> diagnosticsSink;
};

PipelineWiring::PipelineWiring() : parts(std::make_unique<Parts>()) {}
// A unique_ptr needs the complete type to destroy what it holds, so the destructor has to stand
// after the definition of Parts.
PipelineWiring::~PipelineWiring() = default;

ControlsWiring::ControlsWiring() = default;
ControlsWiring::~ControlsWiring() = default;

// The object is created on the first call and never deleted. Background tasks and callbacks hold
// plain pointers into it, and no destructor pulls those away while the process is ending.
core::Status Run() {
    // Every long-lived object lives until the process ends.
    static Startup* startup = new Startup();
    return startup->run();
}

// The steps run inside a lambda, so their outcome leaves through result, which starts as success.
// Two places write it: a translator that cannot be built, and the end of the application's loop.
// Other troubles, such as a failed device listing, are passed on to the parts concerned and do not
// stop the start.
core::Status Startup::run() {
    core::Status result;
    // The panic guard around the whole routine.
    core::appPanicGuard([&] {
        // Stale temporaries of an earlier run go before anything of this run reads its folders.
        createApplication();
        installFontTheme();
        createMainWindow();
        createTaskLauncher();
        // The account takes the pump's queues before the pump is started. It also needs the
        // launcher from the step before, which supplies its safeGo.
        buildAccount();
        startUiTaskPump();
        loadLanguageState();
        createSpeakerSelect();
        // This failure ends the routine before the main window has been shown; the caller gets the
        // error and the loop is never entered.
        if (core::Status st = buildTranslator(); !st) {
            result = st;
            return;
        }
        // The status line opens with the translator's start-up outcome.
        createStatusLines();
        loadDisplayFonts();
        loadFiltersAndDisplayMode();
        // The argument is evaluated before the call, so the audio state and recorder exist by the
        // time the body dereferences them. Opening the capture later would leave those pointers
        // null.
        buildRecognitionControl(openAudioCapture());
        // Before the audience display: it is built over the per-language style overrides read here.
        readSubtitleSettings();
        buildAudienceDisplay();
        // After the recognition engines and the audience display: the pipeline is built over both.
        buildTextPipeline();
        connectTextPipeline();
        applySavedDisplayMode();
        createLanguageDialogs();
        createProviderSelect();
        joinRecognitionToPipeline();
        startRegionProbe();
        createWindowControls();
        createBackgroundControls();
        // The audience display reports changes through the two button-refresh slots, which the two
        // steps before this have filled.
        connectAudienceToControls();
        createStyleControls();
        // The account's hooks before the action buttons: the buttons are handed its checks filled.
        joinAccountToConsole();
        createActionControls();
        // Once every handler is attached: the recorder wraps the handlers the controls set.
        instrumentControls();
        layOutConsoleWindow();
        placeMainWindow();
        startDiagnosticsTicker();
        interceptMainWindowClose();
        showLoginOverlay();
        account->checkForUpdates();
        showSettingsNotLoaded();
        // Last before the loop: every late slot and join is made by now.
        checkWiring();
        // Blocks for as long as the application runs, so what follows the guard is reached after
        // the loop has ended.
        result = showAndRun();
    });
    return result;
}

void Startup::createApplication() {
    // What writes of an earlier run left when it was killed mid-way, before anything of this run
    // reads or writes there: the temporaries of the console's own files only, whatever else shares
    // the folders.
    const auto prefsFile = kit::FilePreferenceStore::fileFor(std::string(kAppID));
    // Kept in a named variable because the array below stores a view of it; a view of the
    // temporary would dangle before the loop reads it.
    const std::string prefsName = prefsFile.filename().string();
    const std::string_view settingsFiles[] = {asr::kQwenConfigFile, asr::kDashScopeConfigFile, "translator.json",
                                              billing::kSessionFile, billing::kSessionKeyFile};
    const std::string_view prefsFiles[] = {prefsName};
    // Each folder is paired with its own names, so a settings file's name is not searched for in
    // the preferences folder, nor the other way round.
    for (const auto& [dir, names] : {std::pair{core::settingsDir(), std::span<const std::string_view>(settingsFiles)},
                                     std::pair{prefsFile.parent_path(), std::span<const std::string_view>(prefsFiles)}}) {
        for (const auto& p : core::removeStaleTemporaries(dir, names)) core::logf("removed a stale temporary file: {}", p.string());
    }
    shell.app = kit::App::New(kAppID);
    shell.appIcon = loadAppIconResource(iconSearchBases());
    // Without an icon resource the application is left as it is, and createMainWindow makes the
    // same test for the window.
    if (shell.appIcon) shell.app->SetIcon(shell.appIcon);
    // A plain pointer into the application object, which stays in the shell beside it. Steps from
    // here on read preferences through it.
    shell.prefs = &shell.app->Preferences();
}

void Startup::installFontTheme() {
    // The result is kept because fonts chosen later are registered with it. It may be null, so
    // those places test it first.
    shell.fontTheme = display::setCJKFontIfNeeded(shell.app.get(), shell.prefs->getString(core::prefkeys::kDisplayFont));
}

void Startup::createMainWindow() {
    shell.mainWindow = shell.app->NewWindow(kMainWindowTitle);
    display::setWindowDiagLabel(shell.mainWindow.get(), "main");
    if (shell.appIcon) shell.mainWindow->SetIcon(shell.appIcon);
}

// With ten target languages the request pool gets 2 * (10 + 1) = 22 places and the window pool 11.
// Both sizes are worked out once, from the supported languages and not from those selected, so
// picking more languages later needs no larger pool.
void Startup::createTaskLauncher() {
    shell.safeGo = core::safeGoFunc();
    // Room for a request into every target language and its own task, twice over: a canceled
    // request may still be winding down when the next starts. Never destroyed: a run may still be
    // waiting for its translator when the process ends.
    static auto* requestPool = new core::TaskPool(2 * (static_cast<int>(supportedTargetLanguages().size()) + 1));
    shell.requestTasks = requestPool->starter();
    // A thread for every subtitle window, each window having at most one options task at a time.
    static auto* windowOptionPool = new core::TaskPool(static_cast<int>(supportedTargetLanguages().size()) + 1);
    shell.windowOptionTasks = windowOptionPool->starter();
}

// Builds the account with what exists this early. The parts it needs from recognition, translation
// and the audience display are joined in joinAccountToConsole, once those have been built.
void Startup::buildAccount() {
    account = std::make_unique<Account>(AccountServices{
        .app = *shell.app,
        .mainWindow = shell.mainWindow,
        .ui = pump.queues(),
        .safeGo = shell.safeGo,
    });
}

// The pump runs before the platform hooks are set, since those hooks post their work to it.
void Startup::startUiTaskPump() {
    pump.start();
    connectDisplayPlatform();
}

void Startup::connectDisplayPlatform() {
    // The widgets' redraws and the drag layers' hover reports go to the UI thread as "generic".
    auto runOnUI = [this](std::function<void()> fn) {
        // Posted as Essential, under one shared name for the different callers; the function is
        // moved along, not copied.
        pump.postUI("generic", std::move(fn), core::TaskKind::Essential);
    };
    // Set before the audience display is built, so subtitle windows and their drag layers find a
    // way to the UI thread from the start. Each of the two services gets its own copy of runOnUI.
    platform::ConfigureWindowControl({
        .postToUi = runOnUI,
        .colorKeyRenderer = platform::KitColorKeyRenderer(),
    });
    display::setDefaultDragLayerServices({.runOnUI = runOnUI});
}

// Comes before the speaker select and the fonts, which both use the language state directly. Later
// parts ask it again through lambdas and so see the language of the moment.
void Startup::loadLanguageState() {
    language.languages = std::make_unique<LanguageState>();
    language.languages->loadPreferences(*shell.prefs);
}

void Startup::createSpeakerSelect() {
    controls.speakerSelect = std::make_shared<kit::Select>(language.languages->sourceLanguageLabels());
    // The saved language is put in with the silent setter: restoring it is not a choice made by
    // the operator.
    controls.speakerSelect->SetSelectedSilently(language.languages->currentSourceLang());
    layout.speakerLanguageSelect = controls.speakerSelect;
}

// Two kinds of trouble are told apart. Settings that fail to load return an error and end the
// start. Settings that are not found go on to startUp, whose outcome is kept for the opening text
// of the status line.
core::Status Startup::buildTranslator() {
    auto loaded = loadTranslationSettings();
    if (!loaded) return std::unexpected(loaded.error());
    // Only the settings member is moved out, which leaves notFound readable on the next line.
    language.translator = std::make_unique<TranslatorHolder>(*shell.prefs, std::move(loaded->settings));
    language.translatorStartupError = language.translator->startUp(loaded->notFound);
    return {};
}

void Startup::createStatusLines() {
    // The label must exist before recognition, the pipeline and the dialogs are built, because
    // those steps take the pointer or a reference at once and do not look it up again later.
    layout.statusLabel = std::make_shared<kit::Label>(translatorStartupStatusText(language.translatorStartupError));
    layout.statusLabel->SetWrapping(kit::Wrapping::Word);
    layout.statusLabel->SetID("status_line");
    // A change the console said it made but could not keep is told where the operator looks, at
    // every failed write.
    if (shell.app)
        shell.app->SetPreferenceWriteFailureHandler(
            [this, app = shell.app.get(), label = layout.statusLabel](const std::filesystem::path& file, const core::Error& why) {
                // The file and the error arrive as references, so the posted lambda takes copies
                // that outlive the handler's call. The text is also put together on the UI thread,
                // next to where it is shown.
                app->RunOnUI([this, label, file, why] { setStatus(*label, unsaved.settingsNotSaved(file, why)); });
            });
    layout.diagnosticsLabel = std::make_shared<kit::Label>("诊断：初始化中");
    layout.diagnosticsLabel->SetWrapping(kit::Wrapping::Word);
    // The pipeline writes here through its setDiagnostics hook; the label called diagnosticsLabel
    // belongs to the ticker.
    layout.targetStatusLabel = std::make_shared<kit::Label>("目标语言状态：等待翻译");
    layout.targetStatusLabel->SetWrapping(kit::Wrapping::Word);
    layout.targetStatusLabel->SetID("target_status");
    // The console's tree does not place this entry. It still takes part in the text flow: the
    // pipeline can set its text, its change handler feeds the intake, and the language dialogs ask
    // it whether there is source text.
    layout.manualEntry = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
    layout.manualEntry->SetPlaceholder("请输入演讲者原文，系统会按所选目标语言自动翻译并同步字幕");
}

void Startup::loadDisplayFonts() {
    DisplayFonts::Deps deps;
    // The id is handed to the theme where it expects a tab width. With no font theme installed the
    // registration does nothing.
    deps.registerThemeFont = [this](int id, const std::string& path) {
        if (shell.fontTheme) shell.fontTheme->SetDisplayFontForTabWidth(id, path);
    };
    // The slot's address is given because the slot is still empty here; buildAudienceDisplay fills
    // it. Once it is filled, a font change reaches the subtitle windows through this same pointer.
    deps.applySubtitleStyles = &slots.applySubtitleStyles;
    subtitles.fonts = std::make_unique<DisplayFonts>(std::move(deps));
    subtitles.fonts->startUp(supportedTargetLanguages());
    language.languages->syncSourceIntoTargets();
}

// Word filters sit in shared holders: the pipeline and the two editing windows are handed the same
// objects. The display mode is read here too, since the pipeline and recognition ask for it
// through hooks made later.
void Startup::loadFiltersAndDisplayMode() {
    pipe.sensitiveWords = std::make_unique<pipeline::SharedSensitiveWords>(
        pipeline::loadSensitiveWords(shell.prefs, core::prefkeys::kSensitiveWords));
    pipe.replacementRules = std::make_unique<pipeline::SharedReplacementRules>(
        pipeline::loadReplacementRules(shell.prefs, core::prefkeys::kReplacementRules));
    subtitles.windowState.displayMode = pipeline::LoadDisplayMode(shell.prefs);
    // The pipeline records into these two windows and the diagnostics ticker reads from them, so
    // they are created before either.
    pipe.sentenceEndLatency = std::make_unique<core::sloLatencyWindow>();
    pipe.previewLatency = std::make_unique<core::sloLatencyWindow>();
}

// Returns the outcome of listing the devices without acting on it. Recognition receives it, so a
// machine with no usable device can still start the console.
core::Status Startup::openAudioCapture() {
    audio.state = std::make_unique<audio::State>();
    audio.recorder = std::make_unique<audio::Recorder>(*audio.state);
    // Set before the devices are listed and before recognition gets hold of the recorder.
    audio.recorder->SetChunkDurationMS(kChunkDurationMS);
    return audio.recorder->RefreshDevices();
}

// Takes most services as references, so the recorder, audio state, translator and language state
// must be in place already. The widgets it makes are copied into the layout straight away; the
// recognition toggle is missing from them because joinRecognitionToPipeline takes it over.
void Startup::buildRecognitionControl(core::Status devices) {
    // Kept in the audio wiring and not inside recognition, because the translator's provider
    // select is given the same sink later.
    audio.statusSink = std::make_unique<KitLabelSink>(layout.statusLabel);
    recognition = std::make_unique<RecognitionControl>(RecognitionServices{
        .app = *shell.app,
        .mainWindow = shell.mainWindow,
        .prefs = *shell.prefs,
        .ui = pump.queues(),
        .safeGo = shell.safeGo,
        .clock = core::systemClock(),
        .recorder = *audio.recorder,
        .audioState = *audio.state,
        .devices = devices,
        .translator = *language.translator,
        .languages = *language.languages,
        .status = *audio.statusSink,
        .statusLine = layout.statusLabel,
        .accountClient = account->client(),
        .setIcon = iconSetter(),
    });
    CapturePanel& capture = recognition->capture();
    layout.captureDeviceSelect = capture.captureDeviceSelect();
    layout.captureButton = capture.captureButton();
    layout.levelLabel = capture.levelLabel();
    layout.levelMeter = capture.levelMeter();
    // Has to be set before buildTextPipeline, whose setter captures this pointer by value.
    // Assigned afterwards, the label would stay without the pipeline's texts.
    layout.asrLabel = recognition->asrLabel();
    layout.asrEngineSelect = recognition->selects().asrEngineSelect();
    layout.punctuationModeSelect = recognition->selects().punctuationModeSelect();
    layout.serverRegionSelect = recognition->serverRegionSelect();
    layout.hotWordsButton = recognition->hotWordsButton();
    layout.asrSettingsButton = recognition->settingsButton();
}

void Startup::readSubtitleSettings() {
    // The per-language overrides are created from within the reading of the style values, at the
    // point where that function calls back. They must exist when this returns, as the audience
    // display takes its lookup from them. The values themselves are shared with the style
    // controls, which edit them.
    subtitles.styleValues = std::make_shared<StyleValues>(readStyleValues(*shell.prefs, [this] {
        subtitles.languageStyles = std::make_unique<display::LangStyleOverrides>(
            core::prefkeys::uiKey, shell.prefs);
    }));
    // With nothing saved the windows are not kept on top and are fully opaque, 1.0 being the whole
    // opacity.
    subtitles.windowState.topMostEnabled = shell.prefs->getBool(core::prefkeys::kOverlayTopMost, false);
    subtitles.windowState.windowOpacity = shell.prefs->getDouble(core::prefkeys::kOverlayOpacity, 1.0);
}

// Most of what the display needs is given as functions and not as values, so it reads the speaker
// language, styles, opacity and fonts as they are when it asks. The override lookup is the
// exception: it is obtained once, here.
void Startup::buildAudienceDisplay() {
    core::TaskSink& sink = pump.queues();
    display::AudienceDisplayDeps deps{
        .app = *shell.app,
        .prefs = *shell.prefs,
        .ui = sink,
        .safeGo = shell.safeGo,
        .clock = core::systemClock(),
        .mainWindow = shell.mainWindow,
        .sources =
            {
                .currentSourceLang = [this] { return language.languages->currentSourceLang(); },
                .targetsExceptSource =
                    [this](std::string_view speaker) { return language.languages->targetsExceptSource(speaker); },
                .styleSettings =
                    [this] {
                        // The reference is taken anew at each call and the fields are copied out,
                        // so a style changed in the controls shows the next time the subtitles are
                        // styled.
                        const StyleValues& v = *subtitles.styleValues;
                        display::SubtitleStyleSettings s;
                        s.committedColor = v.textColor;
                        s.liveColor = v.liveColor;
                        s.backgroundColor = v.backgroundColor;
                        s.textSize = v.textSize;
                        s.visibleLines = v.visibleLines;
                        s.shadowEnabled = v.shadowEnabled;
                        s.shadowColor = v.shadowColor;
                        // Opacity comes from the window state, not from the style values, because
                        // the transparency control works on that state.
                        s.opacity = subtitles.windowState.windowOpacity.load();
                        return s;
                    },
                .opacity = [this] { return subtitles.windowState.windowOpacity.load(); },
                .topMost = [this] { return subtitles.windowState.topMostEnabled.load(); },
                .languageFont = [this](std::string_view lang) { return subtitles.fonts->resolveLanguageFont(lang); },
                .overrides = subtitles.languageStyles->lookup(),
            },
        .optionTasks = shell.windowOptionTasks,
    };
    subtitles.audience = std::make_unique<display::AudienceDisplay>(std::move(deps));
    // The stream widgets' styles and layout belong to the UI thread; the display posts the
    // restyle there when another thread asks for it.
    display::AudienceDisplay* audience = subtitles.audience.get();
    // From here on the slot reaches the display. The fonts hold its address already, and the
    // controls built later are given the slot itself.
    slots.applySubtitleStyles.set([audience] { audience->applySubtitleStyles(); });
}

void Startup::buildTextPipeline() {
    core::TaskSink& sink = pump.queues();
    // Makes a text setter that shares ownership of the label. The pointer is copied when the
    // setter is made, so the label has to be in the layout by then; a null label turns the setter
    // into one that does nothing.
    auto setLabel = [](const std::shared_ptr<kit::Label>& label) {
        return [label](std::string text) {
            if (label) label->SetText(std::move(text));
        };
    };
    // Recognition may have no Qwen engine, for instance when its settings file did not parse. Then
    // no adapter is made, and selectedQwenEngine answers null even with a Qwen choice selected.
    if (ConsoleQwenEngine* qwen = recognition->engines().qwenEngine()) pipe.parts->qwenSilence = std::make_unique<QwenSilenceTarget>(*qwen);
    // Joins both ends of the text flow. Recognition and manual text come in on one side; the
    // audience's surfaces, windows and the labels take the results on the other. The switches are
    // lambdas, so turning translation off or changing the display mode is seen without building
    // the pipeline again.
    pipe.text = std::make_unique<pipeline::TextPipeline>(pipeline::PipelineDeps{
        .ui = sink,
        .clock = core::systemClock(),
        .safeGo = shell.safeGo,
        .requestTasks = shell.requestTasks,
        .labels =
            {
                .setStatus = setLabel(layout.statusLabel),
                .statusRevision = [label = layout.statusLabel]() -> std::uint64_t { return label ? label->TextRevision() : 0; },
                // The label's own time is the steady clock's, which is the system clock's too.
                .statusWrittenAt = [label = layout.statusLabel] {
                    return label ? label->TextWrittenAt() : std::chrono::steady_clock::time_point{};
                },
                .setASRLabel = setLabel(layout.asrLabel),
                .setDiagnostics = setLabel(layout.targetStatusLabel),
                .setManualEntry =
                    [this](std::string text) {
                        if (layout.manualEntry) layout.manualEntry->SetText(std::move(text));
                    },
            },
        .languages =
            {
                .currentSourceLang = [this] { return language.languages->currentSourceLang(); },
                .targetsExceptSource =
                    [this](std::string_view speaker) { return language.languages->targetsExceptSource(speaker); },
            },
        .translateEnabled = [this] { return language.translator->isTranslateEnabled(); },
        .displayMode = [this] { return subtitles.windowState.displayMode.load(); },
        .currentTranslator = [this] { return language.translator->currentTranslator(); },
        .replacementRules = *pipe.replacementRules,
        .sensitiveWords = *pipe.sensitiveWords,
        .speakerStream = subtitles.audience->windows().speakerSurface(),
        .singleWindow = subtitles.audience->single().get(),
        .windows = &subtitles.audience->windows(),
        .recordSentenceEndLatency =
            [this](std::int64_t ms) { pipe.sentenceEndLatency->Record(static_cast<std::uint64_t>(ms)); },
        .recordPreviewLatency = [this](std::int64_t ms) { pipe.previewLatency->Record(static_cast<std::uint64_t>(ms)); },
        .selectedQwenEngine = [this]() -> pipeline::SilenceDurationTarget* {
            // Asked at each use because the operator can change engines. An unknown id or another
            // kind of engine gives null, so with a DashScope engine selected no Qwen target is
            // returned, even though the adapter may exist.
            const asr::EngineChoice* engine = asr::findEngineChoice(recognition->engines().engineID());
            if (engine == nullptr || engine->kind != asr::EngineKind::QwenRealtime) return nullptr;
            return pipe.parts->qwenSilence.get();
        },
        .configuredQwenSilenceMs = [this]() -> std::optional<std::int64_t> {
            // No value means that no silence is configured, which a caller can tell apart from a
            // configured number such as 0.
            if (auto ms = recognition->engines().qwenASRSettings.SilenceDurationMS) return *ms;
            return std::nullopt;
        },
    });
}

void Startup::connectTextPipeline() {
    // The speaker stream belongs to the UI thread; the window-operation worker (showing the
    // projection windows) reaches it through a UI task.
    slots.refreshSourceStreamDisplay.set([this] {
        // On the UI thread the refresh is done before the call returns, so a caller there sees the
        // new display at once. On other threads it is done later, when the posted task runs.
        if (shell.app->OnUIThread()) {
            pipe.text->intake().refreshSourceStreamDisplay();
            return;
        }
        pump.postUI("refresh_source_stream", [this] { pipe.text->intake().refreshSourceStreamDisplay(); },
                   core::TaskKind::Essential);
    });
    pipeline::TextPipeline* text = pipe.text.get();
    // Closes the circle between the two objects: the pipeline was built over the audience's
    // windows, and the audience now gets its way back. The refresh goes through the slot and not
    // straight to the intake, so the thread test above holds for the audience as well.
    subtitles.audience->connectPipeline({
        .refreshSourceStreamDisplay = [this] { slots.refreshSourceStreamDisplay(); },
        .clearTranslationDisplay = [text](std::string_view lang) { text->audience().clearTranslationDisplay(lang); },
        .clearLastRequestSignature = [text] { text->dispatch().clearLastRequestSignature(); },
    });
    // Attached now that the intake exists. The entry was created before the pipeline, and the
    // lambda looks the pipeline up when the text changes.
    layout.manualEntry->SetOnChanged([this](const std::string& text) { pipe.text->intake().onManualEntryChanged(text); });
    slots.scheduleTranslationDebounced.set([this] { pipe.text->dispatch().scheduleTranslationDebounced(); });
}

void Startup::applySavedDisplayMode() {
    // The current mode once, with the start-up's log lines (silence, profile applied, active).
    pipeline::PipelineDeps& deps = pipe.text->deps();
    // Uses the pipeline's own hooks for the engine and the silence, so the start follows the same
    // choice as later changes: a null engine when Qwen is not selected, and no silence when none
    // is configured. The Startup phase marks this as the first application.
    pipeline::applyDisplayModeToPipeline(subtitles.windowState.displayMode.load(), &pipe.text->cueStore(),
                                         deps.selectedQwenEngine(), deps.configuredQwenSilenceMs(),
                                         language.languages->currentSourceLang(), pipeline::ModeApplyPhase::Startup,
                                         pipe.text->profiles());
}

// Gives the dialogs the language state together with what a change of language has to touch:
// fonts, window positions and titles, the pending translation and the status line. Some slots
// passed here are not filled yet, which is why slots are handed over and not the functions
// themselves.
void Startup::createLanguageDialogs() {
    kit::WindowPtr main = shell.mainWindow;
    LanguageDialogsDeps deps{
        .prefs = *shell.prefs,
        .languages = *language.languages,
        .fonts = *subtitles.fonts,
        .status = *layout.statusLabel,
        .windowOps = subtitles.audience->queue(),
        .speakerSelect = *controls.speakerSelect,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .clearInput = slots.clearInput,
        .scheduleTranslationDebounced = slots.scheduleTranslationDebounced,
        .refreshSelectedLanguagesLine = slots.refreshSelectedLanguagesLine,
        .currentLanguageCap = [account = account.get()] { return account->currentLanguageCap(); },
        .setIcon = iconSetter(),
        .hasSourceText =
            [this] {
                // Source text may sit in three places: settled, still being recognised, or typed
                // by hand. Blanks alone do not count, so an entry holding two spaces is treated as
                // empty.
                auto& intake = pipe.text->intake();
                return !core::trim(intake.canonicalSourceText()).empty() ||
                       !core::trim(intake.liveSourceText()).empty() ||
                       (layout.manualEntry && !core::trim(layout.manualEntry->GetText()).empty());
            },
        .saveSpeakerWindowState =
            [this](const std::string& lang) {
                display::AudienceDisplay& audience = *subtitles.audience;
                // There may be no speaker window; then nothing is saved and what is stored for
                // that language stays as it is.
                if (auto w = audience.windows().speakerWindow())
                    audience.geometry().saveWindowState(display::kitGeometryWindow(w), lang);
            },
        .refreshSpeakerWindowTitle =
            [this](const std::string&) { subtitles.audience->windows().refreshSpeakerWindowTitle(); },
        .syncLanguageWindows = [this] { subtitles.audience->repair().syncLanguageWindows(); },
        // Only while the projection is shown.
        .restoreSpeakerWindowForKey =
            [this](const std::string& lang) {
                display::AudienceDisplay& audience = *subtitles.audience;
                if (!audience.projectionVisible()) return;
                if (auto w = audience.windows().speakerWindow())
                    audience.geometry().restoreWindowForKey(display::kitGeometryWindow(w), lang, true);
            },
        .restyleLanguageDisplay = [this](const std::string&, const std::string&) { slots.applySubtitleStyles(); },
        .confirm =
            [main](const std::string& title, const std::string& message, std::function<void(bool)> done) {
                kit::ShowConfirm(title, message, std::move(done), main);
            },
        .information = [main](const std::string& title,
                              const std::string& message) { kit::ShowInformation(title, message, main); },
        .customConfirm =
            [main](const std::string& title, kit::ObjectPtr content, std::function<void(bool)> done) {
                kit::ShowCustomConfirm(title, "确定", "取消", std::move(content), std::move(done), main);
            },
    };
    controls.languages = buildLanguageDialogs(std::move(deps));
    layout.selectedLanguagesLine = controls.languages->selectedLanguagesLine;
    layout.targetLanguagesButton = controls.languages->targetsButton;
    layout.switchRecognitionLanguageButton = controls.languages->recognitionButton;
}

void Startup::createProviderSelect() {
    // Starts without options. They are filled in below, once the translator knows which select to
    // write to.
    controls.providerSelect = std::make_shared<kit::Select>(std::vector<std::string>{});
    controls.providerSelect->SetPlaceholder("API");
    controls.providerSink = std::make_unique<KitSelectSink>(controls.providerSelect);
    RecognitionControl* recognition = this->recognition.get();
    // The select must be attached before its options are refreshed, because the refresh writes
    // through the sink given here. The translator can also ask for the recognition line to be
    // rewritten when its own state changes.
    language.translator->attachProviderSelect(*controls.providerSink, *audio.statusSink,
                                              [recognition] { recognition->refreshASRStatusLine(); });
    language.translator->refreshProviderOptions();
    layout.providerSelect = controls.providerSelect;
}

void Startup::joinRecognitionToPipeline() {
    recognition->connectPipeline({
        .text = *pipe.text,
        .displayMode = [this] { return subtitles.windowState.displayMode.load(); },
    });
    // Taken from recognition only after the pipeline has been joined, unlike its other widgets. It
    // still arrives well before the layout is built, which would otherwise leave its place empty.
    layout.asrToggleButton = recognition->toggleButton();
}

void Startup::startRegionProbe() { recognition->startRegionProbe(); }

// Collects what the window controls may do to the audience display. The lambdas hold plain
// pointers to the display and its parts, which is sound because the display stays in place until
// the process ends. Fonts, status line and window state are handed over directly.
WindowControlsDeps Startup::windowControlsDeps() {
    display::AudienceDisplay* audience = subtitles.audience.get();
    display::SubtitleWindows* windows = &audience->windows();
    display::WindowOptions* options = &audience->options();
    return WindowControlsDeps{
        .prefs = *shell.prefs,
        .state = subtitles.windowState,
        .status = *layout.statusLabel,
        .windowOps = audience->queue(),
        .applySubtitleStyles = slots.applySubtitleStyles,
        .refreshProjectionButton = slots.refreshProjectionButton,
        .fonts = *subtitles.fonts,
        .setIcon = iconSetter(),
        .projectionVisible = [audience] { return audience->projectionVisible(); },
        .setProjectionVisible = [audience](bool on) { audience->setProjectionVisible(on); },
        .prepareProjectionWindows = [audience](bool singleMode) { audience->prepareProjectionWindows(singleMode); },
        .singleWindowEnabled = [audience] { return audience->singleWindowMode(); },
        .setSingleWindowEnabled = [audience](bool on) { audience->single()->SetEnabled(on); },
        .hideSingleWindow = [audience] { audience->single()->Hide(); },
        .hideSpeakerAndLanguageWindows =
            [audience](bool withLogs) { audience->repair().hideSpeakerAndLanguageWindows(withLogs); },
        .showProjectionWindows = [audience](const std::string& reason) { audience->repair().showProjectionWindows(reason); },
        .applyWindowOptionsToAll = [options] { return options->applyWindowOptionsToAll(); },
        .applyAlwaysOnTop = [audience] { audience->single()->applyAlwaysOnTop(); },
        .raiseMainWindowAfterDialog = [options] { options->raiseMainWindowAfterDialog(); },
        .refreshBackgroundWindowContent = [windows] { windows->refreshBackgroundWindowContent(); },
        .toggleSingleWindowSettings =
            [this, audience] {
                // The manager receives a way to make the window, not a window, so nothing is
                // created until the operator opens it.
                controls.singleSettingsManager->Toggle([this, audience]() -> kit::WindowPtr {
                    return display::showSingleWindowSettings(*shell.app, shell.mainWindow, audience->single());
                });
            },
        .toggleLanguageStyleWindow =
            [this] { controls.languageStyleManager->Toggle([this] { return createLanguageStyleWindow(); }); },
        .installDisplayFont =
            [this](const std::string& path) {
                if (shell.fontTheme) shell.fontTheme->SetDisplayFont(path);
            },
        .refreshAllWindowContents = [windows] { windows->refreshAllWindowContents(); },
        .captureBackgroundBounds = [windows]() -> std::function<void()> {
            // Without a background window there is nothing to restore, and the caller gets an
            // empty function that it has to test for.
            if (!windows->backgroundWindow()) return nullptr;
            // The bounds are taken now and stored in the returned function. The caller can then
            // change the window's border and afterwards run the function to put the window back
            // where it was.
            display::WindowBounds bounds = windows->backgroundWindowBounds();
            return [windows, bounds] { windows->reapplyBoundsAfterBorderless(bounds); };
        },
        .applyDisplayModeProfile =
            [this, applied = std::make_shared<std::optional<pipeline::DisplayMode>>()](pipeline::DisplayMode mode) {
                // A new display mode brings its own silence, over what the operator saved before;
                // the start-up's first selection of the saved mode switches nothing.
                if (*applied && **applied != mode) recognition->engines().forgetOperatorQwenSilence();
                *applied = mode;
                // The remembered mode sits behind a shared pointer, so copies of this callback
                // share one memory. Called with A, A and then B, it finds no earlier mode, then
                // the same one, and forgets the operator's silence at the third call.
                pipe.text->reset().applyDisplayModeProfile(mode);
            },
    };
}

// Made anew whenever the manager needs the window. Text size and line count are passed as
// functions, so the window can show the present common values beside a language's own.
kit::WindowPtr Startup::createLanguageStyleWindow() {
    display::AudienceDisplay* audience = subtitles.audience.get();
    return display::createLangStyleConfigWindow(
        *shell.app, *subtitles.languageStyles, [this] { return subtitles.styleValues->textSize; },
        [this] { return subtitles.styleValues->visibleLines; },
        [this, audience] {
            // The speaker's language comes first, followed by the registry's languages without
            // repeating it. With speaker zh and a registry of en, zh and ja, the list reads zh,
            // en, ja.
            std::vector<std::string> langs{language.languages->currentSourceLang()};
            for (const std::string& l : audience->registry().languages())
                if (std::find(langs.begin(), langs.end(), l) == langs.end()) langs.push_back(l);
            return langs;
        },
        // The styles, then a repaint of every language window's content.
        [this, audience] {
            slots.applySubtitleStyles();
            for (const auto& entry : audience->registry().entries()) {
                // A registry entry can be without a window; it is passed over, as is a window that
                // has no content yet.
                if (!entry.window) continue;
                if (auto content = entry.window->Content()) content->Refresh();
            }
        },
        [this](std::string text) {
            // The text moves into the posted task, so it stays valid until the UI thread writes
            // it. The label is not touched from the thread that called.
            pump.postUI(
                "lang_style_status", [this, text = std::move(text)] { setStatus(*layout.statusLabel, text); },
                core::TaskKind::Essential);
        });
}

void Startup::createWindowControls() {
    // Both managers must be there before the controls are used, as the toggle hooks dereference
    // them without a test.
    controls.singleSettingsManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    controls.languageStyleManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    controls.window = buildWindowControls(windowControlsDeps());
    WindowControls* window = controls.window.get();
    // The slot calls into the controls just built, so it cannot be filled earlier. Running it once
    // straight after gives the button the present projection state, without waiting for a first
    // change.
    slots.refreshProjectionButton.set([window] { window->refreshProjectionButton(); });
    slots.refreshProjectionButton();
    layout.projectionToggle = controls.window->projectionButton;
    layout.topMostToggle = controls.window->topMostButton;
    layout.transparencyToggle = controls.window->transparencyButton;
    layout.singleWindowToggle = controls.window->singleWindowButton;
    layout.singleWindowSettingsButton = controls.window->singleWindowSettingsButton;
}

// The background picture's state lives in the subtitle windows; the controls read and change it
// through these hooks and keep no second copy of the window. The hooks that save, hide or set
// options test for the window first, because the picture can be chosen while no window is open.
void Startup::createBackgroundControls() {
    kit::WindowPtr main = shell.mainWindow;
    display::AudienceDisplay* audience = subtitles.audience.get();
    display::SubtitleWindows* windows = &audience->windows();
    display::WindowOptions* options = &audience->options();
    BackgroundControlsDeps backgroundDeps{
        .prefs = *shell.prefs,
        .status = *layout.statusLabel,
        .refreshBackgroundWindowButton = slots.refreshBackgroundWindowButton,
        .setIcon = iconSetter(),
        .openFile =
            [main](FileOpenCallback done, std::vector<std::string> extensions) {
                kit::ShowFileOpen(std::move(done), std::move(extensions), main);
            },
        .imagePath = [windows] { return windows->backgroundPath(); },
        .mode = [windows] { return windows->backgroundMode(); },
        .windowVisible = [windows] { return windows->backgroundVisible(); },
        .setWindowVisible = [windows](bool on) { windows->setBackgroundVisible(on); },
        .setMode = [windows](const std::string& mode) { windows->setBackgroundMode(mode); },
        .saveWindowState =
            [audience, windows] {
                if (auto w = windows->backgroundWindow())
                    audience->geometry().saveBackgroundWindowState(display::kitGeometryWindow(w));
            },
        .hideWindow =
            [windows] {
                if (auto w = windows->backgroundWindow()) w->Hide();
            },
        .showWindow = [audience]() -> core::Status { return audience->showBackgroundWindow(); },
        .applyOptionsLater = [audience] { audience->applyBackgroundWindowOptionsLater(); },
        .applyWindowOptions = [windows, options]() -> core::Status {
            auto w = windows->backgroundWindow();
            // With no background window the answer is success: there are no options to apply, so
            // there is nothing to report to the operator.
            return w ? options->applyWindowOptions(w.get()) : core::Status{};
        },
        .loadBackgroundImage = [windows](const std::string& path) { windows->setBackgroundPicture(path); },
        .rebuildContent = [windows] { windows->rebuildBackgroundWindowContent(); },
        .repaintContent = [windows] { windows->refreshBackgroundWindowContent(); },
    };
    controls.background = buildBackgroundControls(std::move(backgroundDeps));
    BackgroundControls* background = controls.background.get();
    // Follows the pattern of the projection button: fill the slot after the build, then run it
    // once so the button starts out right.
    slots.refreshBackgroundWindowButton.set([background] { background->refreshBackgroundWindowButton(); });
    slots.refreshBackgroundWindowButton();
    layout.backgroundWindowToggle = controls.background->toggleButton;
    layout.backgroundPictureLine = controls.background->pictureLine;
    layout.chooseBackgroundButton = controls.background->chooseButton;
    layout.clearBackgroundButton = controls.background->clearButton;
    layout.backgroundModeSelect = controls.background->modeSelect;
}

void Startup::connectAudienceToControls() {
    // The projection or the background can change without a click on its button. These hooks bring
    // the button up to date in that case too.
    subtitles.audience->connectConsole({
        .projectionChanged = [this] { slots.refreshProjectionButton(); },
        .backgroundVisibilityChanged = [this] { slots.refreshBackgroundWindowButton(); },
    });
}

void Startup::createStyleControls() {
    kit::WindowPtr main = shell.mainWindow;
    // Needs the window controls, which own the font select, and the fonts loaded earlier.
    selectInitialDisplayFont(*controls.window);
    StyleControlsDeps styleDeps{
        .prefs = *shell.prefs,
        .values = subtitles.styleValues,
        .status = *layout.statusLabel,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .refreshSourceStreamDisplay = slots.refreshSourceStreamDisplay,
        .pickColor =
            [main](const std::string& title, const std::string& message, core::Rgba initial,
                   std::function<void(core::Rgba)> picked) {
                kit::ShowColorPickerWithLabels(title, message, initial, "确定", "取消", std::move(picked), main);
            },
        .setIcon = iconSetter(),
    };
    controls.style = buildStyleControls(std::move(styleDeps));
    // This first selection is what gives the profile callback its remembered mode, so a later
    // choice can be recognised as a real change.
    selectInitialDisplayMode(*controls.window);
    // Three of the widgets in this section come from the window controls, so those must be built
    // first. The rest are rows of the style controls.
    layout.displayStyleContent = controls.style->section(controls.window->displayModeSelect,
                                                         controls.window->displayFontSelect,
                                                         controls.window->languageStyleButton);
}

// Gives the account the console parts that did not exist when it was built. It can then act on
// languages, translation, recognition and the audience, and refresh the lines that show them.
void Startup::joinAccountToConsole() {
    account->connectConsole({
        .prefs = *shell.prefs,
        .languages = *language.languages,
        .translator = *language.translator,
        .recognition = *recognition,
        .audience = *subtitles.audience,
        .refreshSelectedLanguagesLine = slots.refreshSelectedLanguagesLine,
        .scheduleTranslationDebounced = slots.scheduleTranslationDebounced,
        .refreshBackgroundWindowButton = slots.refreshBackgroundWindowButton,
        .statusLine = layout.statusLabel,
    });
    // The account joins the recognition session itself; the action controls take the same checks.
    AsrBillingHooks billing = account->billingHooks();
    // Filled before actionControlsDeps passes the same three slots on. Recognition and the action
    // buttons thus put their questions to one account.
    slots.isBillableActive.set(billing.isBillableActive);
    slots.notifyMeterActivity.set(billing.notifyMeterActivity);
    slots.billingPreflight.set(billing.billingPreflight);
}

void Startup::createActionControls() {
    controls.sensitiveWordsManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    controls.replacementRulesManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    // The slot's type carries a flag that is not needed here, so it is dropped; restartASR takes
    // no argument.
    slots.restartASRIfRunning.set([recognition = recognition.get()](bool) { recognition->restartASR(); });
    controls.actions = buildActionControls(actionControlsDeps());
    layout.translationToggle = controls.actions->translateButton;
    layout.clearInputButton = controls.actions->clearButton;
    layout.sensitiveWordsButton = controls.actions->sensitiveWordsButton;
    layout.replacementRulesButton = controls.actions->replacementRulesButton;
    layout.resetTranslationButton = controls.actions->resetButton;
}

// Gathers the actions behind the buttons. Windows are reached through the audience, text through
// the pipeline and switches through the translator, so the controls need to know none of these
// types' inner workings.
ActionControlsDeps Startup::actionControlsDeps() {
    // This function and the status function below are copied into the window-making lambdas,
    // because those run long after this method has returned.
    NewWindowFn newWindow = [this](std::string title) { return shell.app->NewWindow(std::move(title)); };
    StatusFn status = [this](std::string text) { setStatus(*layout.statusLabel, std::move(text)); };
    ActionControlsDeps deps{
        .prefs = *shell.prefs,
        .translateEnabled = [translator = language.translator.get()] { return translator->isTranslateEnabled(); },
        .setTranslateEnabled = [translator = language.translator.get()](bool on) { translator->setTranslateEnabled(on); },
        .asrRunning = [recognition = recognition.get()] { return recognition->running(); },
        .status = *layout.statusLabel,
        .windowOps = subtitles.audience->queue(),
        .setIcon = iconSetter(),
        .isBillableActive = slots.isBillableActive,
        .notifyMeterActivity = slots.notifyMeterActivity,
        .billingPreflight = slots.billingPreflight,
        .scheduleTranslationDebounced = slots.scheduleTranslationDebounced,
        .restartASR = slots.restartASRIfRunning,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .clearInputSlot = slots.clearInput,
        .languageDisplayOrder = [this] { return subtitles.audience->registry().languages(); },
        .showTranslationImmediate =
            [this](const std::string& lang, const std::string& text) {
                pipe.text->audience().showTranslationImmediate(lang, text);
            },
        .clearSpeakerStream =
            [this] {
                // Two empty texts clear the stream. The display is asked for at each call, as
                // there may be none at that moment.
                if (auto d = subtitles.audience->windows().speakerDisplay()) d->SetStreaming("", "");
            },
        .clearSingleWindowSource = [this] { subtitles.audience->single()->ClearSource(); },
        .toggleSensitiveWordsWindow =
            [this, newWindow, status] {
                // The editor works on the same word holder as the pipeline. After a change the
                // subtitles are refreshed, so text already on the screen is shown under the new
                // list as well.
                controls.sensitiveWordsManager->Toggle([this, newWindow, status]() -> kit::WindowPtr {
                    return createSensitiveWordsConfigWindow(
                        newWindow, {.Words = *pipe.sensitiveWords,
                                    .Preferences = *shell.prefs,
                                    .StatusFn = status,
                                    .OnChanged = [this] { subtitles.audience->windows().refreshSubtitleDisplays(); }});
                });
            },
        .toggleReplacementRulesWindow =
            [this, newWindow, status] {
                controls.replacementRulesManager->Toggle([this, newWindow, status]() -> kit::WindowPtr {
                    return createReplacementRulesConfigWindow(
                        newWindow, {.Rules = *pipe.replacementRules,
                                    .Preferences = *shell.prefs,
                                    .StatusFn = status,
                                    .OnChanged = [this] { subtitles.audience->windows().refreshSubtitleDisplays(); }});
                });
            },
        .resetWindowGeometry =
            [this] {
                // Covers the whole list of source labels and supported targets, not just the
                // languages selected now. A position saved for a language used earlier is
                // therefore reset too.
                subtitles.audience->resetWindowGeometry(language.languages->sourceLanguageLabels(),
                                                        supportedTargetLanguages());
            },
        .syncLanguageWindows = [this] { subtitles.audience->repair().syncLanguageWindows(); },
        .manualEntry = layout.manualEntry.get(),
    };
    // Adds the pipeline's own actions to the struct filled above. It comes after the initialiser
    // because it needs a finished object to write into.
    bindPipeline(deps, *pipe.text);
    pipeline::TextPipeline* text = pipe.text.get();
    // Clearing the last interim text lets the intake forget what it took over last, so the same
    // words spoken after a clear are not measured against it.
    deps.forgetLastAppliedASRText = [text] { text->intake().clearLastInterimText(); };
    return deps;
}

IconSetter Startup::iconSetter() {
    // The search folders are worked out at the first call and shared by the setters handed out.
    // Being static, they can be used in the lambda without a capture and outlive each copy of it.
    static const std::vector<std::filesystem::path> bases = iconSearchBases();
    return [](kit::Button& button, const std::string& file, const std::string& themeIcon) {
        kit::ResourcePtr icon;
        // Two file names have loaders of their own; others go through the emoji loader. The gear
        // is given a null fallback on purpose, so that a missing file leads to the theme icon
        // below and not to some other picture.
        if (file == "gear.svg")
            icon = settingsIconOrFallback(bases, nullptr);
        else if (file == "hotword_fire.svg")
            icon = loadHotwordIconResource(bases);
        else
            icon = loadEmojiButtonIconResource(bases, file);
        // A missing picture file does not leave the button bare: the theme's icon takes its place.
        if (icon)
            button.SetIcon(icon);
        else
            button.SetThemeIcon(themeIcon);
    };
}

void Startup::instrumentControls() {
    // The diagnostics log is never opened: the recorder writes nothing and each wrapper runs the
    // control's own handler. "清空输入" stays unwrapped in the clear-input slot.
    const DiagLogPtr log;
    // Plain local pointers, so the handlers below capture a pointer by value. They run on clicks,
    // long after this method's locals have gone.
    WindowControls* window = controls.window.get();
    BackgroundControls* background = controls.background.get();
    ActionControls* actions = controls.actions.get();
    LanguageDialogs* languages = controls.languages.get();
    StyleControls* style = controls.style.get();
    RecognitionControl* recognition = this->recognition.get();
    AsrSession* session = recognition->session();
    CapturePanel* capture = &recognition->capture();
    // The controls are stored as general objects, so the cast looks for the button behind them; an
    // absent control or one of another type gives null. The log may be captured by reference
    // because this helper is used within this method alone.
    auto button = [&log](const char* action, const kit::ObjectPtr& control, std::function<void()> handler) {
        instrumentButton(log, action, dynamic_cast<kit::Button*>(control.get()), std::move(handler));
    };
    // Each line ties a name for the action to a control and to the method its click runs. That
    // method has to match the one the control's builder attached, or the click would do something
    // else after wrapping.
    button("投屏开关", window->projectionButton, [window] { window->toggleProjectionWindows(); });
    button("重置翻译框", actions->resetButton, [actions] { actions->resetOverlayWindows(); });
    button("背景图窗口开关", background->toggleButton, [background] { background->toggleBackgroundWindow(); });
    button("窗口置顶开关", window->topMostButton, [window] { window->toggleTopMost(); });
    button("窗口透明开关", window->transparencyButton, [window] { window->toggleTransparency(); });
    button("选择背景图", background->chooseButton, [background] { background->chooseBackgroundImage(); });
    button("清除背景图", background->clearButton, [background] { background->clearBackgroundImage(); });
    // The toggle belongs to recognition, but the session carries out the click; it was fetched
    // above, after the pipeline had been joined.
    button("ASR开关", recognition->toggleButton(), [session] { session->toggleASR(); });
    button("翻译开关", actions->translateButton, [actions] { actions->toggleTranslation(); });
    button("音频采集开关", capture->captureButton(), [capture] { capture->toggleLocalCapture(); });
    button("目标语言多选", languages->targetsButton, [languages] { languages->showTargetLanguageDialog(); });
    button("切换识别语言", languages->recognitionButton, [languages] { languages->showRecognitionLanguageDialog(); });
    button("ASR识别配置", recognition->settingsButton(), [recognition] { recognition->toggleSettingsWindow(); });
    button("热词识别优化", recognition->hotWordsButton(), [recognition] { recognition->toggleHotwordWindow(); });
    button("语言单独样式配置", window->languageStyleButton, [window] { window->toggleLanguageStyleWindow(); });
    button("敏感词配置", actions->sensitiveWordsButton, [actions] { actions->toggleSensitiveWordsWindow(); });
    button("替换词配置", actions->replacementRulesButton, [actions] { actions->toggleReplacementRulesWindow(); });
    button("文字阴影开关", style->shadowButton, [style] { style->toggleShadow(); });
    button("清空输入", actions->clearButton, [actions] { actions->clearInput(); });
    Account* account = this->account.get();
    button("账户", account->barWidgets().accountButton, [account] { account->openAccountPopup(); });

    AsrSelects* selects = &recognition->selects();
    // As with the buttons, except that the handler is given the chosen label, so choices are told
    // apart by their shown text.
    auto select = [&log](const char* action, const kit::ObjectPtr& control,
                         std::function<void(const std::string&)> handler) {
        instrumentSelect(log, action, dynamic_cast<kit::Select*>(control.get()), std::move(handler));
    };
    select("ASR引擎", selects->asrEngineSelect(), [selects](const std::string& l) { selects->onASREngineSelected(l); });
    select("断句模式", selects->punctuationModeSelect(),
           [selects](const std::string& l) { selects->onPunctuationModeSelected(l); });
    select("服务器区域", recognition->serverRegionSelect(),
           [recognition](const std::string& l) { recognition->onRegionSelected(l); });
    // The select was created with the language state, yet its handling belongs to the language
    // dialogs, which also save window positions and retitle the speaker window.
    select("识别语言", controls.speakerSelect, [languages](const std::string& l) { languages->onSpeakerLanguageSelected(l); });
}

// The layout reads its widget pointers once, while building. A control assigned after this line
// would not appear, and its place in the row would stay empty.
void Startup::layOutConsoleWindow() {
    auto block = kit::NewVBox({account->barWidgets().row, account->barWidgets().hint});
    shell.mainWindow->SetContent(layout.build(block));
}

// Works in two stages: a size is chosen now, before the window is shown, and a background task
// corrects position and size when the real frame can be measured. Without a work area the first
// stage keeps the size as read.
void Startup::placeMainWindow() {
    MainWindowGeometry g = readMainWindowGeometry(*shell.prefs);
    // No larger than the work area it opens on; the frame, known once it is shown, is fitted then.
    if (auto area = platform::GetWorkArea()) {
        // On an area 1080 high, a saved height of 1400 is cut to 1080 before the window opens.
        g.width = std::min(g.width, area->width);
        g.height = std::min(g.height, area->height);
        // Lowers the content's least height ahead of the resize; a larger least height would stand
        // against the smaller window.
        layout.fitHeight(static_cast<float>(area->height));
    }
    shell.mainWindow->Resize({static_cast<float>(g.width), static_cast<float>(g.height)});
    kit::WindowPtr window = shell.mainWindow;
    ConsoleLayout* consoleLayout = &layout;
    std::optional<platform::x11::Point> saved;
    if (g.hasPosition) saved = platform::x11::Point{g.x, g.y};
    // Has to run away from this thread: the step waits for a native window, and that appears only
    // after showAndRun, which this thread has yet to reach. The captured window pointer keeps the
    // window alive during the wait.
    shell.safeGo(g.hasPosition ? "apply_window_options_later" : "fit_main_window", [window, saved, consoleLayout] {
        placeMainWindowInWorkArea(
            *window, saved,
            []() -> std::optional<platform::x11::Rect> {
                if (auto area = platform::GetWorkArea()) return *area;
                return std::nullopt;
            },
            [consoleLayout](float height) { consoleLayout->fitHeight(height); });
    });
}

// Joins the pipeline's figures and the two latency windows to a label. The sink and the ticker are
// stored before the task starts, as the task uses them through a plain pointer.
void Startup::startDiagnosticsTicker() {
    core::TaskSink& sink = pump.queues();
    pipe.parts->diagnosticsSink = std::make_unique<KitLabelSink>(layout.diagnosticsLabel);
    DiagnosticsInputs inputs =
        pipelineDiagnostics(*pipe.text, pipe.sentenceEndLatency.get(), pipe.previewLatency.get());
    pipe.ticker = std::make_unique<DiagnosticsTicker>(core::systemClock(), pump.queues(), sink,
                                                      *pipe.parts->diagnosticsSink, std::move(inputs));
    DiagnosticsTicker* ticker = pipe.ticker.get();
    // Given the background context, so the ticker has no deadline of its own and may run for as
    // long as the process does.
    shell.safeGo("runtime_diag_ticker", [ticker] { ticker->runtimeDiagTicker(core::background()); });
    layout.diagnosticsLabel->SetText(std::string(DiagnosticsTicker::kLabelStartedText));
}

void Startup::interceptMainWindowClose() {
    // With the intercept in place, a click on the window's close button runs the handler, which
    // itself ends the application as its last act.
    shell.mainWindow->SetCloseIntercept([this] { onMainWindowClose(); });
}

// The order matters: the main window's geometry first, while the window is still up, then the
// running work, then the subtitle windows, and the application last.
void Startup::onMainWindowClose() {
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    saveMainWindowState(*shell.prefs, *shell.mainWindow);
    shutdownCleanup();
    const auto cleaned = Clock::now();
    // By now the pump has been stopped, so no posted UI task can touch a subtitle window while it
    // is being saved and closed.
    if (subtitles.audience) subtitles.audience->saveAndCloseWindows();
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // The two times do not overlap: the first covers saving the geometry and the cleanup, the
    // second the closing of the subtitle windows. A slow close can thus be put down to one half or
    // the other.
    core::logf("close_handled shutdown_ms={} windows_ms={}", ms(cleaned - began), ms(Clock::now() - cleaned));
    // Ends the loop in which showAndRun is waiting, so run can return its result.
    shell.app->Quit();
}

// Stops the sources before what they feed: the meter, recognition and the recorder, then the
// pending translation, then the pump. Each part is tested first, so one that was not built is
// passed over.
void Startup::shutdownCleanup() {
    if (subtitles.audience) subtitles.audience->single()->Hide();
    // The final "end" usage event when billable, then the meter's cancel.
    if (account) account->shutdownMeter();
    if (recognition) recognition->shutdown();
    if (audio.recorder) {
        // The outcome of the stop is not used, since the close goes on whether or not the recorder
        // stopped in time. Calling cancel afterwards releases the context.
        auto [ctx, cancel] = core::withTimeout(core::background(), kRecorderStopTimeout);
        (void)audio.recorder->Stop(ctx);
        cancel();
    }
    // A translation waiting for its delay would otherwise start during the close and post to a
    // pump that is about to stop.
    if (pipe.text) pipe.text->dispatch().stopDebounce();
    // Stopping the pump is the last step of the cleanup: no UI task runs after it.
    pump.stop();
}

void Startup::showLoginOverlay() {
    // Receives the outcome of storing the login. The status line is changed only if there is
    // something to tell; an empty answer leaves it alone.
    account->startLogin([this, label = layout.statusLabel](const std::filesystem::path& file, const core::Status& saved) {
        if (auto text = unsaved.loginSaved(file, saved); text && label) setStatus(*label, std::move(*text));
    });
}

// Collects the files that could not be read and tells the operator in one line. The log gets each
// fault, while the line leaves out those that do not matter for the selected engine.
void Startup::showSettingsNotLoaded() {
    // The sentence rules are read again at each recognition start; reading them once here names a
    // file that does not load before the operator starts.
    (void)pipeline::loadSentenceCutoffConfig();
    (void)pipeline::loadSentenceStartGuardConfig();
    // Read after the two loads above, so faults found by them are part of the list.
    std::vector<configs::SettingsFileFault> faults = configs::settingsFilesNotLoaded();
    if (subtitles.fonts && subtitles.fonts->loadError())
        faults.push_back({"language_fonts.json", *subtitles.fonts->loadError()});
    if (shell.app && shell.app->PreferencesKeptAsDamaged())
        faults.push_back({"preferences.json", core::Error("the preferences file did not load")});
    // A recognition engine's file is named only while the selected engine draws on it: the defaults
    // the text speaks of are in use there alone (an engine whose file does not parse is not built).
    // The hot-word list lives in asr_qwen.json and serves the DashScope engine as well.
    AsrEngines* engines = recognition ? &recognition->engines() : nullptr;
    // Null when recognition is missing or the selected engine is not available; the recognition
    // files are then not named as replaced by defaults.
    const asr::EngineChoice* selected = engines ? engines->availableChoice(engines->engineID()) : nullptr;
    // Says whether a file belongs in the list of those replaced by defaults. The translator's file
    // does in each case. With DashScope selected both recognition files do; with Qwen selected
    // only its own does, so a fault in the DashScope file is left to the log.
    auto named = [&](const std::string& file) {
        const bool qwenFile = file == asr::kQwenConfigFile, dashScopeFile = file == asr::kDashScopeConfigFile;
        if (!qwenFile && !dashScopeFile) return true;
        if (!selected) return false;
        if (selected->kind == asr::EngineKind::DashScopeInference) return true;
        return qwenFile && selected->kind == asr::EngineKind::QwenRealtime;
    };
    // A recognition file that did not parse built no engine: no defaults stand in for it, its
    // engines are gone from the select until the file is repaired, and the text says so.
    auto engineOff = [&](const std::string& file) -> std::string {
        // An empty answer means that the file switched no engine off, and the loop below goes on
        // to ask named about it.
        if (!engines) return {};
        if (file == asr::kQwenConfigFile && !engines->qwenEngine())
            return file + " 无法解析，Qwen3-ASR 已停用、其中的热词未启用，修复该文件并重启后恢复";
        if (file == asr::kDashScopeConfigFile && !engines->dashScopeEngine())
            return file + " 无法解析，Fun-ASR 和 Qwen-Audio-3.0 已停用，修复该文件并重启后恢复";
        return {};
    };
    // Two texts grow side by side: names, parted by a mark between them, and off, where each piece
    // brings its separator in front. Joined, they need no further mark.
    std::string names, off;
    for (const auto& f : faults) {
        core::logf("settings_file_not_loaded file={} why={}", core::quote(f.file), core::quote(f.why.text()));
        // Asked before named, so one file is not reported both as replaced by defaults and as
        // having switched its engine off.
        if (std::string text = engineOff(f.file); !text.empty())
            off += "；" + text;
        else if (named(f.file))
            names += (names.empty() ? "" : "、") + f.file;
    }
    // With nothing to report, the status line keeps the text it had.
    if (names.empty() && off.empty()) return;
    core::logf("settings_not_loaded files={}", core::quote(names));
    // With no names, off would open with its separator, which is cut away. The length is taken
    // from the mark itself because substr counts bytes: it is one character but three bytes in
    // UTF-8.
    std::string text = names.empty() ? off.substr(std::string_view("；").size())
                                     : "以下设置文件未能读取，已使用默认设置：" + names + off;
    setStatus(*layout.statusLabel, "状态：" + text);
}

// Names five slots that must be filled by now. Two of them, clearInput and
// refreshSelectedLanguagesLine, get no value in this source file: they are handed to the control
// builders, so a forgotten assignment there would come to light here.
void Startup::checkWiring() {
    wiring.slot("clearInput", slots.clearInput);
    wiring.slot("applySubtitleStyles", slots.applySubtitleStyles);
    wiring.slot("refreshProjectionButton", slots.refreshProjectionButton);
    wiring.slot("refreshBackgroundWindowButton", slots.refreshBackgroundWindowButton);
    wiring.slot("refreshSelectedLanguagesLine", slots.refreshSelectedLanguagesLine);
    if (account) {
        Account* a = account.get();
        // Given as a function, so the question about unjoined hooks is put when the check runs and
        // not when it is registered.
        wiring.hooks([a] { return a->unjoinedHooks(); });
    }
    if (recognition) {
        RecognitionControl* r = recognition.get();
        wiring.hooks([r] { return r->unjoinedHooks(); });
    }
    if (subtitles.audience) {
        display::AudienceDisplay* audience = subtitles.audience.get();
        wiring.hooks([audience] { return audience->unjoinedHooks(); });
    }
    (void)wiring.check();
}

std::vector<std::string> WiringCheck::check() const {
    // Gathers the names from both sources before logging. A slot with a stated reason for being
    // empty is not counted as missing; hooks have no such excuse and are reported as their owners
    // list them.
    std::vector<std::string> missing;
    for (const auto& e : m_entries)
        if (e.emptyBecause.empty() && !e.filled()) missing.push_back(e.name);
    for (const auto& unjoined : m_hooks) {
        for (auto& name : unjoined()) missing.push_back(std::move(name));
    }
    for (const auto& name : missing) core::logf("startup_unwired name={}", core::quote(name));
    // Written when nothing is missing. The number counts the registered slots and leaves out the
    // hooks, so an added hook does not change it.
    if (missing.empty()) core::logf("startup_wired bindings={}", m_entries.size());
    return missing;
}

core::Status Startup::showAndRun() {
    // Showing comes first because Run does not return until the application quits. It also gives
    // the background setup tasks the native window they have been waiting for.
    shell.mainWindow->Show();
    return shell.app->Run();
}

}  // namespace orvanta::console
