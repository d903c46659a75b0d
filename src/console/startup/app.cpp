/*
 * Lays the console's widgets out on one page, builds the application's long-lived objects step by
 * step and takes them down when the main window closes. Startup::run calls the steps in a fixed
 * order: early ones fill shell, account, language, audio and layout, and later ones dereference
 * those, so a step moved up can meet a null pointer. Widgets gather in layout as shared pointers
 * until ConsoleLayout::build places them. Links that cannot be made at construction go through
 * slots, which checkWiring tests just before the event loop starts. Closing the main window saves
 * its state, runs shutdownCleanup and then quits the application.
 */
#include "console/app.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "audio/recorder.hpp"
#include "audio/state.hpp"
#include "billing/client.hpp"
#include "billing/session_store.hpp"
#include "console/account/account_dialogs.hpp"
#include "console/recognition/asr_selects.hpp"
#include "console/icons.hpp"
#include "console/startup/main_window_geometry.hpp"
#include "console/startup/startup.hpp"
#include "console/startup/startup_wiring.hpp"
#include "console/account/update_dialogs.hpp"
#include "configs/settings_files.hpp"
#include "core/files.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/app_font_theme.hpp"
#include "display/window_diag_labels.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/preferences.hpp"
#include "kit/widgets.hpp"
#include "pipeline/sentence_cutoff.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {
namespace {

// The limit on the context that shutdownCleanup hands to the recorder's Stop.
constexpr std::chrono::seconds kRecorderStopTimeout{3};
// At 80 ms a chunk, one second of audio makes 12.5 chunks.
constexpr int kChunkDurationMS = 80;
// The height is shared between the scrolled cards and the status row below them; see the end of
// ConsoleLayout::build.
constexpr float kScrollMinWidth = 920, kScrollMinHeight = 760;

// A control that does not exist in this run keeps its place empty.
kit::ObjectPtr orEmpty(const kit::ObjectPtr& obj) { return obj ? obj : std::make_shared<kit::FixedSpacer>(0.f, 0.f); }

kit::ObjectPtr label(std::string text) { return std::make_shared<kit::Label>(std::move(text)); }

// A null obj still takes up the full width, as an empty spacer in the cell, so its neighbours in
// the row keep their places.
kit::ObjectPtr fixedWidthCell(float width, const kit::ObjectPtr& obj) {
    return kit::NewFixedCell(width, 0, orEmpty(obj));
}

// The list is taken by value, so the nulls are replaced in this copy and the layout's own fields
// stay null.
kit::ObjectPtr column(kit::Objects items) {
    for (auto& item : items) item = orEmpty(item);
    return kit::NewVBox(std::move(items));
}

// Spacers stand in for nulls so that later items keep their cells: with three columns and a null
// second item, the third item still lands in the third column.
kit::ObjectPtr grid(int columns, kit::Objects items) {
    for (auto& item : items) item = orEmpty(item);
    return kit::NewGrid(columns, std::move(items));
}

}  // namespace

// Reads each widget field once, as it is now, so a widget assigned after this call does not
// appear. Besides returning the page it keeps it in content, and it sets displayStyleCard and the
// scroll holder.
kit::ObjectPtr ConsoleLayout::build(kit::ObjectPtr accountBlock) {
    auto controlCentre = kit::NewVBox({
        grid(5, {column({label("演讲者语言"), speakerLanguageSelect, switchRecognitionLanguageButton}),
                 column({label("翻译目标语言"), targetLanguagesButton}),
                 column({label("翻译API"), providerSelect}),
                 column({label("ASR引擎"), asrEngineSelect, punctuationModeSelect}),
                 column({label("翻译服务器区域"), serverRegionSelect})}),
        orEmpty(selectedLanguagesLine),
        std::make_shared<kit::Separator>(),
        grid(3, {translationToggle, projectionToggle, backgroundWindowToggle}),
        grid(2, {topMostToggle, transparencyToggle}),
        grid(2, {singleWindowToggle, singleWindowSettingsButton}),
        grid(6, {sensitiveWordsButton, replacementRulesButton, hotWordsButton, asrSettingsButton, clearInputButton,
                 resetTranslationButton}),
        grid(4, {backgroundPictureLine, chooseBackgroundButton, clearBackgroundButton, backgroundModeSelect}),
    });
    auto audioContent = kit::NewVBox({
        kit::NewHBox({label("麦克风输入设备"), fixedSpacer(12), fixedWidthCell(240, captureDeviceSelect), fixedSpacer(8),
                      fixedWidthCell(120, captureButton), fixedSpacer(8), fixedWidthCell(120, asrToggleButton)}),
        kit::NewHBox({label("ASR状态"), fixedSpacer(8), orEmpty(asrLabel)}),
        column({levelLabel, levelMeter}),
    });
    auto audioCard = sectionCard("音频配置", audioContent);
    auto controlCard = sectionCard("控制中心", controlCentre);
    // The card receives the scroll holder before the scroll area exists, because the area is built
    // around a stack that contains the card. The holder is filled further down.
    displayStyleCard = collapsibleSectionCard("显示样式", orEmpty(displayStyleContent), false, scroll);
    auto stack = kit::NewVBox({audioCard, fixedSpacer(10), controlCard, fixedSpacer(10), displayStyleCard->object()});
    auto area = std::make_shared<kit::Scroll>(stack);
    // The status line stays under the scrolled cards, in view whatever is unfolded above it; the
    // two together keep the console's least size.
    auto statusRow = kit::NewVBox({fixedSpacer(8), orEmpty(statusLabel), orEmpty(targetStatusLabel)});
    // With a status row 60 high the area gets 760 - 60 = 700; a row taller than 760 gives 0
    // instead of a negative height. The row is measured once, so text that wraps onto more lines
    // later does not change this minimum.
    area->SetMinSize({kScrollMinWidth, std::max(0.0f, kScrollMinHeight - statusRow->MinSize().height)});
    // From here on the display-style card can reach the real scroll area through the holder it was
    // given.
    scroll->scroll = area;
    content = kit::NewBorder(std::move(accountBlock), statusRow, nullptr, nullptr, {area});
    return content;
}

// The clean-up has to come before App::New, since the preferences belong to the application and
// their folder is one of the two swept.
void Startup::step02CreateApplication() {
    // What writes of an earlier run left when it was killed mid-way, in the console's own folders,
    // before anything of this run reads or writes there.
    for (const auto& dir : {core::settingsDir(), kit::FilePreferenceStore::fileFor(std::string(kAppID)).parent_path()}) {
        for (const auto& p : core::removeStaleTemporaries(dir)) core::logf("removed a stale temporary file: {}", p.string());
    }
    shell.app = kit::App::New(kAppID);
    // The icon may be null. It is kept in shell because step04 gives the same one to the main
    // window.
    shell.appIcon = loadAppIconResource(iconSearchBases());
    if (shell.appIcon) shell.app->SetIcon(shell.appIcon);
    // A plain pointer into the application object, valid only while shell.app lives.
    shell.prefs = &shell.app->Preferences();
}

// Needs the preferences from step02, and runs before the first window is created.
void Startup::step03FontTheme() {
    shell.fontTheme = display::setCJKFontIfNeeded(shell.app.get(), shell.prefs->getString(core::prefkeys::kDisplayFont));
}

void Startup::step04CreateMainWindow() {
    shell.mainWindow = shell.app->NewWindow(kMainWindowTitle);
    display::setWindowDiagLabel(shell.mainWindow.get(), "main");
    if (shell.appIcon) shell.mainWindow->SetIcon(shell.appIcon);
}

// Has to run before the account and recognition steps, which copy safeGo into their services.
void Startup::step05PostSlotsAndSafeGo() {
    // The post slot and the diagnostics-log slot exist (empty) from here on.
    shell.safeGo = core::safeGoFunc();
}

// Takes the pump's queues although step09 starts the pump only afterwards. The console objects the
// account works with do not exist yet; step26 joins them.
void Startup::step06to07Account() {
    account = std::make_unique<Account>(AccountServices{
        .app = *shell.app,
        .mainWindow = shell.mainWindow,
        .ui = pump.queues(),
        .safeGo = shell.safeGo,
    });
}

void Startup::step09UiTaskQueues() {
    pump.start();
    connectDisplayPlatform();
}

// The saved languages are loaded before the speaker select is set up.
void Startup::step10LanguageState() {
    language.languages = std::make_unique<LanguageState>();
    language.languages->loadPreferences(*shell.prefs);
    step10SpeakerSelect();
}

// Only a failed settings load is returned, and run then ends the start-up before the window is
// shown. An error from the translator's own start is kept and worded on the status line instead,
// so the console still opens.
core::Status Startup::step11TranslationSettings() {
    auto loaded = loadTranslationSettings();
    if (!loaded) return std::unexpected(loaded.error());
    // Only the settings member is moved out, so notFound can still be read on the next line.
    language.translator = std::make_unique<TranslatorHolder>(*shell.prefs, std::move(loaded->settings));
    language.translatorStartupError = language.translator->startUp(loaded->notFound);
    layout.statusLabel = std::make_shared<kit::Label>(translatorStartupStatusText(language.translatorStartupError));
    layout.statusLabel->SetWrapping(kit::Wrapping::Word);
    layout.statusLabel->SetID("status_line");
    // A change the console said it made but could not keep is told where the operator looks.
    if (shell.app)
        shell.app->SetPreferenceWriteFailureHandler([app = shell.app.get(), label = layout.statusLabel](const std::string& reason) {
            // The label and the reason are captured by value, because the task may run after the
            // handler has returned and its reference parameter is gone.
            app->RunOnUI([label, reason] { setStatus(*label, "状态：设置未能保存（磁盘已满或设置文件夹不可写） - " + reason); });
        });
    layout.diagnosticsLabel = std::make_shared<kit::Label>("诊断：初始化中");
    layout.diagnosticsLabel->SetWrapping(kit::Wrapping::Word);
    layout.targetStatusLabel = std::make_shared<kit::Label>("目标语言状态：等待翻译");
    layout.targetStatusLabel->SetWrapping(kit::Wrapping::Word);
    layout.targetStatusLabel->SetID("target_status");
    layout.manualEntry = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
    layout.manualEntry->SetPlaceholder("请输入演讲者原文，系统会按所选目标语言自动翻译并同步字幕");
    return {};
}

// Builds in order of dependence: the state, the recorder that works on it, then the control that
// refers to both. RecognitionServices holds plain references to them and to the translator and
// languages, so these must outlive recognition.
void Startup::step14to17Recognition() {
    audio.state = std::make_unique<audio::State>();
    audio.recorder = std::make_unique<audio::Recorder>(*audio.state);
    audio.recorder->SetChunkDurationMS(kChunkDurationMS);
    // A failure here does not stop the start-up; the status travels on in the services.
    core::Status devices = audio.recorder->RefreshDevices();
    // The sink is owned by audio because the services hold only a reference to it. It writes to
    // the same label that is passed as statusLine.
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
    // Only widgets that exist once the control is constructed are collected here. The start/stop
    // button comes with connectPipeline, so it is not among them.
    CapturePanel& capture = recognition->capture();
    layout.captureDeviceSelect = capture.captureDeviceSelect();
    layout.captureButton = capture.captureButton();
    layout.levelLabel = capture.levelLabel();
    layout.levelMeter = capture.levelMeter();
    layout.asrLabel = recognition->asrLabel();
    layout.asrEngineSelect = recognition->selects().asrEngineSelect();
    layout.punctuationModeSelect = recognition->selects().punctuationModeSelect();
    layout.serverRegionSelect = recognition->serverRegionSelect();
    layout.hotWordsButton = recognition->hotWordsButton();
    layout.asrSettingsButton = recognition->settingsButton();
}

// Must follow every step that fills a layout field, since build takes the pointers as they stand.
void Startup::step25ConsoleLayout() {
    auto block = kit::NewVBox({account->barWidgets().row, account->barWidgets().hint});
    shell.mainWindow->SetContent(layout.build(block));
}

// Joins the account to the console in both directions: the account gets the console's objects,
// then its billing hooks go to the slots and to recognition. Translator, languages, recognition
// and audience are dereferenced without a test, so all must be built by now.
void Startup::step26AccountHooks() {
    account->connectConsole({
        .prefs = *shell.prefs,
        .languages = *language.languages,
        .translator = *language.translator,
        .recognition = *recognition,
        .audience = *subtitles.audience,
        .refreshSelectedLanguagesLine = slots.refreshSelectedLanguagesLine,
        .scheduleTranslationDebounced = slots.scheduleTranslationDebounced,
        .restoreWindowsAfterLogin = [this] { restoreWindowsAfterLogin(); },
        .setStatusText =
            [label = layout.statusLabel](std::string text) {
                if (label) label->SetText(std::move(text));
            },
    });
    // The three hooks are copied into the slots first and the struct is moved to recognition last;
    // moved earlier, it would leave the slots filled from emptied functions.
    AsrBillingHooks billing = account->billingHooks();
    slots.isBillableActive.set(billing.isBillableActive);
    slots.notifyMeterActivity.set(billing.notifyMeterActivity);
    slots.billingPreflight.set(billing.billingPreflight);
    recognition->connectAccount(std::move(billing));
}

// Applies the saved size at once but leaves the position to a background task.
void Startup::step27MainWindowGeometry() {
    MainWindowGeometry g = readMainWindowGeometry(*shell.prefs);
    shell.mainWindow->Resize({static_cast<float>(g.width), static_cast<float>(g.height)});
    // Without a saved position the window is not moved at all.
    if (!g.hasPosition) return;
    // Local copies for the closure, which can run after this method has returned; the shared
    // pointer keeps the window alive until then.
    kit::WindowPtr window = shell.mainWindow;
    int x = g.x, y = g.y;
    shell.safeGo("apply_window_options_later", [window, x, y] {
        (void)runWindowSetupStep(*window, "main_window_position", [&]() -> core::Status {
            // Reports the window as not ready instead of positioning it before its native side
            // exists.
            if (!window->nativeReady()) return core::fail(kWindowNotReady);
            window->SetPosition(x, y);
            return {};
        });
    });
}

// Each part is tested for null, so the cleanup also works when some were not built. Order matters:
// the meter sends its last event and recognition drops its chunk subscription before the recorder
// is stopped.
void Startup::shutdownCleanup() {
    if (subtitles.audience) subtitles.audience->single()->Hide();
    // The final "end" usage event when billable, then the meter's cancel.
    if (account) account->shutdownMeter();
    if (recognition) recognition->shutdown();
    if (audio.recorder) {
        // The context starts from background, so its 3-second limit is the only thing that ends it
        // before cancel is called.
        auto [ctx, cancel] = core::withTimeout(core::background(), kRecorderStopTimeout);
        (void)audio.recorder->Stop(ctx);
        cancel();
    }
    // Stops the pending debounce while the pump is still running.
    if (pipe.text) pipe.text->dispatch().stopDebounce();
    // Stopping the pump is the last step of the cleanup: no UI task runs after it.
    pump.stop();
}

// The main window's state is saved first, before anything is torn down. The audience windows are
// saved and closed after the pump has stopped, so that work cannot rely on posted UI tasks. Quit
// comes last.
void Startup::onMainWindowClose() {
    saveMainWindowState(*shell.prefs, *shell.mainWindow);
    shutdownCleanup();
    if (subtitles.audience) subtitles.audience->saveAndCloseWindows();
    shell.app->Quit();
}

// Capturing this is sound because Run never deletes the Startup object.
void Startup::step29CloseHandling() {
    shell.mainWindow->SetCloseIntercept([this] { onMainWindowClose(); });
}

void Startup::step31LoginOverlay() {
    account->startLogin([label = layout.statusLabel](std::string text) {
        if (label) setStatus(*label, std::move(text));
    });
}

// Blocks in the event loop; its status becomes the result of run.
core::Status Startup::step33ShowAndRun() {
    shell.mainWindow->Show();
    return shell.app->Run();
}

core::Status Startup::run() {
    core::Status result;
    // The first step: the panic guard around the whole routine.
    core::appPanicGuard([&] {
        step02CreateApplication();
        step03FontTheme();
        step04CreateMainWindow();
        step05PostSlotsAndSafeGo();
        step06to07Account();
        step09UiTaskQueues();
        step10LanguageState();
        // The return leaves only the lambda, so the error has to be stored in result first for run
        // to hand it back.
        if (core::Status st = step11TranslationSettings(); !st) {
            result = st;
            return;
        }
        step12DisplayFonts();
        step13FiltersAndDisplayMode();
        step14to17Recognition();
        step18DisplayState();
        step19SubtitleDisplay();
        step20TextPipeline();
        step21LanguageSelection();
        step22RecognitionControl();
        step23RegionProbe();
        step24WindowAndStyleControls();
        step25ActionControls();
        step25ConsoleLayout();
        step26AccountHooks();
        step27MainWindowGeometry();
        step28Diagnostics();
        step29CloseHandling();
        step31LoginOverlay();
        account->checkForUpdates();
        showSettingsNotLoaded();
        // Must stay after the last step that fills a slot or joins a hook; run earlier, it would
        // log links that are merely still to come as unwired.
        checkWiring();
        result = step33ShowAndRun();
    });
    return result;
}

// Gathers missing names from two sources: the registered entries, and the objects that report
// their own unjoined hooks. An entry counts as missing only when it is empty and gives no reason:
// an empty "ExampleDeps.onSaved" is listed, while "ExampleDeps.makeEngine" with a reason is not.
std::vector<std::string> WiringCheck::check() const {
    std::vector<std::string> missing;
    for (const auto& e : m_entries)
        if (e.emptyBecause.empty() && !e.filled()) missing.push_back(e.name);
    for (const auto& unjoined : m_hooks) {
        for (auto& name : unjoined()) missing.push_back(std::move(name));
    }
    for (const auto& name : missing) core::logf("startup_unwired name={}", core::quote(name));
    // The count is of registered entries alone, including those left empty for a reason; hooks are
    // not in it.
    if (missing.empty()) core::logf("startup_wired bindings={}", m_entries.size());
    return missing;
}

void Startup::showSettingsNotLoaded() {
    // The sentence rules are read again at each recognition start; reading them once here names a
    // file that does not load before the operator starts.
    (void)pipeline::loadSentenceCutoffConfig();
    (void)pipeline::loadSentenceStartGuardConfig();
    // Asked after the two loads above, so that their failures can be in the list.
    std::vector<configs::SettingsFileFault> faults = configs::settingsFilesNotLoaded();
    // The font settings and the preferences keep their own record of a failed load, so they are
    // added by hand.
    if (subtitles.fonts && subtitles.fonts->loadError())
        faults.push_back({"language_fonts.json", *subtitles.fonts->loadError()});
    if (shell.app && shell.app->PreferencesKeptAsDamaged())
        faults.push_back({"preferences.json", core::Error("the preferences file did not load")});
    // Returning here leaves the status line with the text it already had.
    if (faults.empty()) return;
    std::string names;
    for (const auto& f : faults) {
        core::logf("settings_file_not_loaded file={} why={}", core::quote(f.file), core::quote(f.why.text()));
        // The separator goes before every name but the first, so two files read "a.json、b.json".
        names += (names.empty() ? "" : "、") + f.file;
    }
    core::logf("settings_not_loaded files={}", core::quote(names));
    setStatus(*layout.statusLabel, "状态：以下设置文件未能读取，已使用默认设置：" + names);
}

// The slots are listed by hand: a slot added to the struct needs its own line here to be covered
// by this list.
void Startup::checkWiring() {
    wiring.slot("clearInput", slots.clearInput);
    wiring.slot("applySubtitleStyles", slots.applySubtitleStyles);
    wiring.slot("refreshProjectionButton", slots.refreshProjectionButton);
    wiring.slot("refreshBackgroundWindowButton", slots.refreshBackgroundWindowButton);
    wiring.slot("refreshSourceStreamDisplay", slots.refreshSourceStreamDisplay);
    wiring.slot("refreshSelectedLanguagesLine", slots.refreshSelectedLanguagesLine);
    wiring.slot("scheduleTranslationDebounced", slots.scheduleTranslationDebounced);
    wiring.slot("isBillableActive", slots.isBillableActive);
    wiring.slot("notifyMeterActivity", slots.notifyMeterActivity);
    wiring.slot("billingPreflight", slots.billingPreflight);
    wiring.slot("restartASRIfRunning", slots.restartASRIfRunning);
    // An object that was not built adds no hooks, so its absence is not logged as a missing link.
    // The lambdas hold raw pointers, so the objects must still exist when check runs.
    if (account) {
        Account* a = account.get();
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

// The object is allocated once and never deleted, so its destructors do not run at exit and
// callbacks that captured it stay valid.
core::Status Run() {
    // Every long-lived object lives until the process ends.
    static Startup* startup = new Startup();
    return startup->run();
}

}  // namespace orvanta::console
