// Start-up steps that build the console's controls: the speaker-language select, the language
// dialogs and provider select, the window, background and style controls, and the action buttons
// with the filter windows.
#include <algorithm>

#include "console/controls/action_controls.hpp"
#include "pipeline/text_pipeline.hpp"
#include "display/toggle_window_manager.hpp"
#include "console/controls/language_policy.hpp"
#include "console/controls/background_controls.hpp"
#include "console/controls/filter_windows.hpp"
#include "console/icons.hpp"
#include "console/diagnostics/action_instrumentation.hpp"
#include "console/controls/style_controls.hpp"
#include "console/recognition/asr_session.hpp"
#include "console/controls/language_dialogs.hpp"
#include "console/startup/startup.hpp"
#include "console/startup/startup_wiring.hpp"
#include "display/single_window_settings.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/dialogs.hpp"
#include "kit/widgets.hpp"
#include "platform/window_control.hpp"

namespace orvanta::console {

// Defaulted here rather than in the header because startup.hpp only forward-declares types such as
// ActionControls and LanguageDialogs, while the includes above make them complete.
ControlsWiring::ControlsWiring() = default;
ControlsWiring::~ControlsWiring() = default;

// Must run after the language state is loaded and before step21LanguageSelection, which
// dereferences controls.speakerSelect. The options are the source-language labels and the current
// language is selected by that same string, so the two have to keep the same spelling. No handler
// is attached here: it belongs to the language dialogs, which do not exist yet, and is joined in
// step25Instrumentation.
void Startup::step10SpeakerSelect() {
    controls.speakerSelect = std::make_shared<kit::Select>(language.languages->sourceLanguageLabels());
    controls.speakerSelect->SetSelectedSilently(language.languages->currentSourceLang());
    layout.speakerLanguageSelect = controls.speakerSelect;
}

// Builds the language dialogs first and the provider select second. The preferences, language
// state, fonts, status label, audience display and speaker select are dereferenced while the
// struct is filled, so each must already exist. The pipeline, by contrast, is reached only when a
// callback runs. slots.clearInput may still be empty here, because the action controls that fill
// it are built in a later step.
void Startup::step21LanguageSelection() {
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
                // Text counts from any of three places: the canonical source text, the live text
                // still being recognised, or the manual entry. Each is trimmed first, so blanks
                // alone do not count: with an empty canonical text, a live text of two spaces and
                // "hi" typed by hand, the result is true through the third test only. The manual
                // entry is tested for null before it is read.
                auto& intake = pipe.text->intake();
                return !core::trim(intake.canonicalSourceText()).empty() ||
                       !core::trim(intake.liveSourceText()).empty() ||
                       (layout.manualEntry && !core::trim(layout.manualEntry->GetText()).empty());
            },
        .saveSpeakerWindowState =
            [this](const std::string& lang) {
                // The placement is stored under the language passed in, the same kind of key
                // restoreSpeakerWindowForKey reads below. A caller changing the language therefore
                // has to save under the old one before restoring under the new one. Without a
                // speaker window nothing is written.
                display::AudienceDisplay& audience = *subtitles.audience;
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
                // A visible projection does not prove that there is a speaker window, so the
                // pointer is tested separately.
                if (auto w = audience.windows().speakerWindow())
                    audience.geometry().restoreWindowForKey(display::kitGeometryWindow(w), lang, true);
            },
        .restyleLanguageDisplay = [this](const std::string&, const std::string&) { slots.applySubtitleStyles(); },
        .confirm =
            [main](const std::string& title, const std::string& message, std::function<void(bool)> done) {
                // The callbacks capture the window handle itself rather than this, and pass it as
                // the parent of each dialog. The answer comes back through done, so code that
                // depends on it belongs in that closure and not after the call.
                kit::ShowConfirm(title, message, std::move(done), main);
            },
        .information = [main](const std::string& title,
                              const std::string& message) { kit::ShowInformation(title, message, main); },
        .customConfirm =
            [main](const std::string& title, kit::ObjectPtr content, std::function<void(bool)> done) {
                kit::ShowCustomConfirm(title, "确定", "取消", std::move(content), std::move(done), main);
            },
    };
    // The callbacks are listed before std::move: a moved-from std::function has unspecified
    // contents, so listing them afterwards could report a filled callback as missing. The same
    // order is kept for the window, background, style and action dependencies further down.
    wiring.callbacks(deps);
    controls.languages = buildLanguageDialogs(std::move(deps));
    layout.selectedLanguagesLine = controls.languages->selectedLanguagesLine;
    layout.targetLanguagesButton = controls.languages->targetsButton;
    layout.switchRecognitionLanguageButton = controls.languages->recognitionButton;

    // The select starts without options and shows its placeholder. The translator is given the
    // sink first and asked to refresh its options second, since it has no select to write them to
    // before that. controls.providerSink owns the sink, which the translator receives by
    // reference.
    controls.providerSelect = std::make_shared<kit::Select>(std::vector<std::string>{});
    controls.providerSelect->SetPlaceholder("API");
    controls.providerSink = std::make_unique<KitSelectSink>(controls.providerSelect);
    // The local name hides the member so that the closure below captures a plain pointer to the
    // recognition control. That control must be built before this step, or the closure would hold
    // null.
    RecognitionControl* recognition = this->recognition.get();
    language.translator->attachProviderSelect(*controls.providerSink, *audio.statusSink,
                                              [recognition] { recognition->refreshASRStatusLine(); });
    language.translator->refreshProviderOptions();
    layout.providerSelect = controls.providerSelect;
}

// Builds the window controls, then the background controls, then the style controls. The order
// matters at the end, where the style section takes in three widgets made by the window controls.
// Both refresh slots are filled on the way, before the audience display is given callbacks that
// use them.
void Startup::step24WindowAndStyleControls() {
    // The two toggle callbacks below dereference these managers without a test, so they are made
    // before any button can reach them.
    controls.singleSettingsManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    controls.languageStyleManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    kit::WindowPtr main = shell.mainWindow;
    // These three pointers are borrowed from subtitles.audience and copied into many closures
    // below. The audience display must not be replaced while those closures can still run, since
    // they would go on using the old object.
    display::AudienceDisplay* audience = subtitles.audience.get();
    display::SubtitleWindows* windows = &audience->windows();
    display::WindowOptions* options = &audience->options();
    WindowControlsDeps windowDeps{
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
                controls.singleSettingsManager->Toggle([this, audience]() -> kit::WindowPtr {
                    return display::showSingleWindowSettings(*shell.app, shell.mainWindow, audience->single());
                });
            },
        .toggleLanguageStyleWindow =
            [this, audience] {
                controls.languageStyleManager->Toggle([this, audience]() -> kit::WindowPtr {
                    // Text size and visible lines are passed as getters rather than values, so the
                    // window reads what styleValues holds at the moment it asks and not what it
                    // held when the window was opened.
                    return display::createLangStyleConfigWindow(
                        *shell.app, *subtitles.languageStyles, [this] { return subtitles.styleValues->textSize; },
                        [this] { return subtitles.styleValues->visibleLines; },
                        [this, audience] {
                            // The current source language comes first, followed by the registry's
                            // languages in their own order, without repeats. With source A and a
                            // registry of B, A, C the result is A, B, C. The search covers the
                            // whole list built so far, so a language the registry held twice would
                            // also appear once.
                            std::vector<std::string> langs{language.languages->currentSourceLang()};
                            for (const std::string& l : audience->registry().languages())
                                if (std::find(langs.begin(), langs.end(), l) == langs.end()) langs.push_back(l);
                            return langs;
                        },
                        // The styles, then a repaint of every language window's content.
                        [this, audience] {
                            slots.applySubtitleStyles();
                            for (const auto& entry : audience->registry().entries()) {
                                // An entry can be without a window and a window without content.
                                // Either is passed over so that the remaining language windows are
                                // still repainted.
                                if (!entry.window) continue;
                                if (auto content = entry.window->Content()) content->Refresh();
                            }
                        },
                        [this](std::string text) {
                            // The status line is set through the UI pump instead of directly. The
                            // closure owns the text by move, because it may run after this
                            // callback has returned and its parameter is gone.
                            pump.postUI(
                                "lang_style_status",
                                [this, text = std::move(text)] { setStatus(*layout.statusLabel, text); },
                                core::TaskKind::Essential);
                        });
                });
            },
        .installDisplayFont =
            [this](const std::string& path) {
                // The font theme is optional here: without one, choosing a display font leaves the
                // application theme as it is.
                if (shell.fontTheme) shell.fontTheme->SetDisplayFont(path);
            },
        .refreshAllWindowContents = [windows] { windows->refreshAllWindowContents(); },
        .captureBackgroundBounds = [windows]() -> std::function<void()> {
            // The bounds are read now and put back only when the returned closure is called, so
            // the caller can change the window's border in between. Without a background window
            // the result is an empty function, which the caller must test for, since calling an
            // empty std::function throws std::bad_function_call.
            if (!windows->backgroundWindow()) return nullptr;
            display::WindowBounds bounds = windows->backgroundWindowBounds();
            return [windows, bounds] { windows->reapplyBoundsAfterBorderless(bounds); };
        },
        .applyDisplayModeProfile =
            [this](pipeline::DisplayMode mode) {
                // A new display mode brings its own silence, over what the operator saved before.
                recognition->engines().operatorQwenSilenceMs = 0;
                // Both the recognition control and the pipeline are dereferenced without a test,
                // so a display mode may be applied only after both have been built.
                pipe.text->reset().applyDisplayModeProfile(mode);
            },
    };
    wiring.callbacks(windowDeps);
    controls.window = buildWindowControls(std::move(windowDeps));
    WindowControls* window = controls.window.get();
    // The slot was handed to the window controls while still empty and can be filled only now that
    // they exist. Calling it once straight away brings the button in line with the current
    // projection state instead of waiting for the first change.
    slots.refreshProjectionButton.set([window] { window->refreshProjectionButton(); });
    slots.refreshProjectionButton();
    layout.projectionToggle = controls.window->projectionButton;
    layout.topMostToggle = controls.window->topMostButton;
    layout.transparencyToggle = controls.window->transparencyButton;
    layout.singleWindowToggle = controls.window->singleWindowButton;
    layout.singleWindowSettingsButton = controls.window->singleWindowSettingsButton;

    // The background controls hold no window of their own. Path, mode and visibility are read from
    // and written to the audience display's windows through these callbacks, so there is one copy
    // of that state.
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
                // The background window may not exist, in which case there is no geometry to read
                // and nothing is saved.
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
            // With no background window there is nothing to apply the options to, and a
            // default-constructed status is returned. The pointer is fetched on each call, so a
            // window created later is found.
            auto w = windows->backgroundWindow();
            return w ? options->applyWindowOptions(w.get()) : core::Status{};
        },
        .loadBackgroundImage = [windows](const std::string& path) { windows->setBackgroundPicture(path); },
        .rebuildContent = [windows] { windows->rebuildBackgroundWindowContent(); },
        .repaintContent = [windows] { windows->refreshBackgroundWindowContent(); },
    };
    wiring.callbacks(backgroundDeps);
    controls.background = buildBackgroundControls(std::move(backgroundDeps));
    BackgroundControls* background = controls.background.get();
    // Filled and run once for the same reason as the projection slot above.
    slots.refreshBackgroundWindowButton.set([background] { background->refreshBackgroundWindowButton(); });
    slots.refreshBackgroundWindowButton();
    layout.backgroundWindowToggle = controls.background->toggleButton;
    layout.backgroundPictureLine = controls.background->pictureLine;
    layout.chooseBackgroundButton = controls.background->chooseButton;
    layout.clearBackgroundButton = controls.background->clearButton;
    layout.backgroundModeSelect = controls.background->modeSelect;
    // Joined only after both refresh slots are filled, so that a report from the display finds a
    // button to update. This also covers changes that did not start at the button: the display
    // reports, the slot runs, and the owning control redraws its button.
    audience->connectConsole({
        .projectionChanged = [this] { slots.refreshProjectionButton(); },
        .backgroundVisibilityChanged = [this] { slots.refreshBackgroundWindowButton(); },
    });

    selectInitialDisplayFont(*controls.window);
    // styleValues is shared, not copied: the style controls change the same object that the
    // language style window reads through its getters above.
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
    wiring.callbacks(styleDeps);
    controls.style = buildStyleControls(std::move(styleDeps));
    selectInitialDisplayMode(*controls.window);
    // The section is laid out by the style controls, but the mode select, font select and language
    // style button belong to the window controls. controls.window must therefore be built first.
    layout.displayStyleContent = controls.style->section(controls.window->displayModeSelect,
                                                         controls.window->displayFontSelect,
                                                         controls.window->languageStyleButton);
}

// Builds the action buttons and the two filter-word windows, then attaches the recorded handlers
// to the whole console. It comes after the language, window, background and style steps because
// the final call reads widgets from all of them.
void Startup::step25ActionControls() {
    kit::WindowPtr main = shell.mainWindow;
    // These two helpers are locals, so the window factories below capture them by value: a factory
    // runs on a later click, when this function has long returned.
    NewWindowFn newWindow = [this](std::string title) { return shell.app->NewWindow(std::move(title)); };
    StatusFn status = [this](std::string text) { setStatus(*layout.statusLabel, std::move(text)); };
    controls.sensitiveWordsManager = std::make_unique<display::ToggleWindowManager>(main);
    controls.replacementRulesManager = std::make_unique<display::ToggleWindowManager>(main);
    // The bool argument is ignored: true and false lead to the same restartASR() call. The slot is
    // filled before the struct below takes it.
    slots.restartASRIfRunning.set([recognition = recognition.get()](bool) { recognition->restartASR(); });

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
                // The speaker display may be missing, for instance before its window is made.
                // Otherwise both streaming texts are emptied together, so neither part of the old
                // line stays behind.
                if (auto d = subtitles.audience->windows().speakerDisplay()) d->SetStreaming("", "");
            },
        .clearSingleWindowSource = [this] { subtitles.audience->single()->ClearSource(); },
        .toggleSensitiveWordsWindow =
            [this, newWindow, status] {
                controls.sensitiveWordsManager->Toggle([this, newWindow, status]() -> kit::WindowPtr {
                    // OnChanged repaints the subtitle displays, so text already on screen is
                    // redrawn after the list changes. The replacement rules window below does the
                    // same.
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
                // The reset is given every source label and every supported target language, not
                // just those with an open window, so that placements of languages not shown at the
                // moment can be covered too.
                subtitles.audience->resetWindowGeometry(language.languages->sourceLanguageLabels(),
                                                        supportedTargetLanguages());
            },
        .syncLanguageWindows = [this] { subtitles.audience->repair().syncLanguageWindows(); },
        .manualEntry = layout.manualEntry.get(),
    };
    // The pipeline's callbacks are added to the finished struct. forgetLastAppliedASRText is
    // assigned after this call, so that assignment stands whatever bindPipeline sets. Both come
    // before wiring.callbacks, which records each callback as it is at that moment: one assigned
    // later would be listed as empty.
    bindPipeline(deps, *pipe.text);
    pipeline::TextPipeline* text = pipe.text.get();
    deps.forgetLastAppliedASRText = [text] { text->intake().clearLastInterimText(); };
    wiring.callbacks(deps);
    controls.actions = buildActionControls(std::move(deps));
    layout.translationToggle = controls.actions->translateButton;
    layout.clearInputButton = controls.actions->clearButton;
    layout.sensitiveWordsButton = controls.actions->sensitiveWordsButton;
    layout.replacementRulesButton = controls.actions->replacementRulesButton;
    layout.resetTranslationButton = controls.actions->resetButton;

    // Kept last because it dereferences every group of controls, including controls.actions, which
    // was assigned just above.
    step25Instrumentation();
}

// The search folders are worked out once, on the first call, and shared by every setter returned.
// Being static they need no capture, so a setter can be copied and kept for as long as a control
// likes.
IconSetter Startup::iconSetter() {
    static const std::vector<std::filesystem::path> bases = iconSearchBases();
    return [](kit::Button& button, const std::string& file, const std::string& themeIcon) {
        kit::ResourcePtr icon;
        // Two file names have loaders of their own and every other name goes to the general one.
        // "gear.svg" is given a null fallback on purpose: a substitute icon from there would keep
        // the button from reaching its theme icon below.
        if (file == "gear.svg")
            icon = settingsIconOrFallback(bases, nullptr);
        else if (file == "hotword_fire.svg")
            icon = loadHotwordIconResource(bases);
        else
            icon = loadEmojiButtonIconResource(bases, file);
        // A file that yields no icon is not an error: the button shows the named theme icon
        // instead, so it is not left blank.
        if (icon)
            button.SetIcon(icon);
        else
            button.SetThemeIcon(themeIcon);
    };
}

// Pairs each button and select with an action name and the method it runs. A handler given here
// has to match what the control is meant to do, because the wrapper runs this handler. The
// closures capture pointers to the individual controls rather than this, so those objects must
// outlive the widgets' use of them.
void Startup::step25Instrumentation() {
    // The diagnostics log is never opened: the recorder writes nothing and each wrapper runs the
    // control's own handler. "清空输入" stays unwrapped in the clear-input slot.
    const DiagLogPtr log;
    WindowControls* window = controls.window.get();
    BackgroundControls* background = controls.background.get();
    ActionControls* actions = controls.actions.get();
    LanguageDialogs* languages = controls.languages.get();
    StyleControls* style = controls.style.get();
    RecognitionControl* recognition = this->recognition.get();
    // The session pointer is read once, so the recognition button stays tied to the session that
    // exists now. Replacing the session later would require attaching this handler again.
    AsrSession* session = recognition->session();
    CapturePanel* capture = &recognition->capture();
    // Controls arrive as general object pointers. The cast gives null when the pointer is empty or
    // the object is not a button, and that null is passed on to instrumentButton. Capturing log by
    // reference is enough because this helper is used only inside this function.
    auto button = [&log](const char* action, const kit::ObjectPtr& control, std::function<void()> handler) {
        instrumentButton(log, action, dynamic_cast<kit::Button*>(control.get()), std::move(handler));
    };
    button("投屏开关", window->projectionButton, [window] { window->toggleProjectionWindows(); });
    button("重置翻译框", actions->resetButton, [actions] { actions->resetOverlayWindows(); });
    button("背景图窗口开关", background->toggleButton, [background] { background->toggleBackgroundWindow(); });
    button("窗口置顶开关", window->topMostButton, [window] { window->toggleTopMost(); });
    button("窗口透明开关", window->transparencyButton, [window] { window->toggleTransparency(); });
    button("选择背景图", background->chooseButton, [background] { background->chooseBackgroundImage(); });
    button("清除背景图", background->clearButton, [background] { background->clearBackgroundImage(); });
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
    // The account bar's widgets are read here, so the account must be built before this step.
    button("账户", account->barWidgets().accountButton, [account] { account->openAccountPopup(); });

    AsrSelects* selects = &recognition->selects();
    // The counterpart for selects, with the same cast. Its handler also receives a string, the
    // chosen option's label.
    auto select = [&log](const char* action, const kit::ObjectPtr& control,
                         std::function<void(const std::string&)> handler) {
        instrumentSelect(log, action, dynamic_cast<kit::Select*>(control.get()), std::move(handler));
    };
    select("ASR引擎", selects->asrEngineSelect(), [selects](const std::string& l) { selects->onASREngineSelected(l); });
    select("断句模式", selects->punctuationModeSelect(),
           [selects](const std::string& l) { selects->onPunctuationModeSelected(l); });
    // The region select and its handler sit on the recognition control itself, unlike the engine
    // and punctuation selects, which belong to its AsrSelects.
    select("服务器区域", recognition->serverRegionSelect(),
           [recognition](const std::string& l) { recognition->onRegionSelected(l); });
    // The speaker select was made in step10SpeakerSelect, but its handler lives in the language
    // dialogs built later, which is why the two meet only here. The label passed on is one of the
    // source-language labels the select was filled with.
    select("识别语言", controls.speakerSelect, [languages](const std::string& l) { languages->onSpeakerLanguageSelected(l); });
}

}  // namespace orvanta::console
