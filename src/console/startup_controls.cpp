// Start-up steps that build the console's controls: the speaker-language select, the language
// dialogs and provider select, the window, background and style controls, and the action buttons
// with the filter windows.
#include <algorithm>

#include "console/action_controls.hpp"
#include "pipeline/text_pipeline.hpp"
#include "display/toggle_window_manager.hpp"
#include "console/language_policy.hpp"
#include "console/asr_settings_windows.hpp"
#include "console/hotword_window.hpp"
#include "console/background_controls.hpp"
#include "console/filter_windows.hpp"
#include "console/language_dialogs.hpp"
#include "console/startup.hpp"
#include "display/single_window_settings.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/dialogs.hpp"
#include "kit/widgets.hpp"
#include "platform/window_control.hpp"

namespace orvanta::console {

namespace {
// Starts the key under which a translation window's state is saved: for a lang of "xx" the key is
// "proj_trans_xx". The speaker window uses the bare language label, so the prefix keeps a language
// that is both source and target from sharing one saved state. Hiding and resetting must build the
// same key, or a reset would miss what hiding has saved.
constexpr std::string_view kLanguageWindowPrefix = "proj_trans_";
}  // namespace

// Defaulted in the source file, where the headers of the controls and window managers are
// included. Destroying a unique_ptr needs its target type to be complete, and a constructor needs
// the same in order to unwind.
ControlsWiring::ControlsWiring() = default;
ControlsWiring::~ControlsWiring() = default;

// Must run before step21LanguageSelection, which dereferences controls.speakerSelect.
void Startup::step10SpeakerSelect() {
    controls.speakerSelect = std::make_shared<kit::Select>(language.languages->sourceLanguageLabels());
    // The silent setter is used because this only mirrors the current language and is not a choice
    // made by the user.
    controls.speakerSelect->SetSelectedSilently(language.languages->currentSourceLang());
    // Both structs share one widget, so a change made through either shows in the other.
    layout.speakerLanguageSelect = controls.speakerSelect;
}

// Builds the language dialogs, then the provider select. The objects dereferenced in the
// initializer, such as the preferences, fonts, status label and speaker select, must exist by now.
// What stands inside a lambda is looked up when it runs: account.bar may still be missing here,
// and the language cap is then reported as -1.
void Startup::step21LanguageSelection() {
    // The dialog callbacks capture this handle by value, so they keep their parent window without
    // going through the Startup object.
    kit::WindowPtr main = shell.mainWindow;
    LanguageDialogsDeps deps{
        .prefs = *shell.prefs,
        .languages = *language.languages,
        .fonts = *subtitles.fonts,
        .status = *layout.statusLabel,
        .windowOps = *subtitles.queue,
        .speakerSelect = *controls.speakerSelect,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .clearInput = slots.clearInput,
        .scheduleTranslationDebounced = slots.scheduleTranslationDebounced,
        .refreshSelectedLanguagesLine = slots.refreshSelectedLanguagesLine,
        .currentLanguageCap = [this] { return account.bar ? account.bar->currentLanguageCap() : -1; },
        .setIcon = {},
        .hasSourceText =
            [this] {
                // Text can sit in three places: the canonical and the live source of the intake,
                // and the manual entry if there is one. Each is trimmed, so an entry of blanks
                // alone counts as empty, and one place with text is enough for true.
                auto& intake = pipe.text->intake();
                return !core::trim(intake.canonicalSourceText()).empty() ||
                       !core::trim(intake.liveSourceText()).empty() ||
                       (layout.manualEntry && !core::trim(layout.manualEntry->GetText()).empty());
            },
        .saveSpeakerWindowState =
            [this](const std::string& lang) {
                // Does nothing without a speaker window. The key is the language exactly as the
                // caller passes it, without the translation-window prefix.
                if (auto w = subtitles.windows->speakerWindow())
                    subtitles.geometry->saveWindowState(display::kitGeometryWindow(w), lang);
            },
        .refreshSpeakerWindowTitle = [this](const std::string&) { subtitles.windows->refreshSpeakerWindowTitle(); },
        .syncLanguageWindows = [this] { subtitles.repair->syncLanguageWindows(); },
        .restoreSpeakerWindowForKey =
            [this](const std::string& lang) {
                // Reads with the same bare language key that saveSpeakerWindowState writes, so the
                // two must keep using the same form.
                if (auto w = subtitles.windows->speakerWindow())
                    subtitles.geometry->restoreWindowForKey(display::kitGeometryWindow(w), lang, true);
            },
        .restyleLanguageDisplay = [this](const std::string&, const std::string&) { slots.applySubtitleStyles(); },
        .confirm =
            [main](const std::string& title, const std::string& message, std::function<void(bool)> done) {
                // The answer arrives through done and not as a return value, so whatever depends
                // on it has to continue inside that callback.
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

    // Starts with no options. They come from refreshProviderOptions, once the translator knows the
    // select.
    controls.providerSelect = std::make_shared<kit::Select>(std::vector<std::string>{});
    controls.providerSelect->SetPlaceholder("API");
    // Adapts the select for the translator, which is handed the sink by dereference. controls
    // keeps the ownership, so the sink must not be replaced while the translator uses it.
    controls.providerSink = std::make_unique<KitSelectSink>(controls.providerSelect);
    // The status callback keeps this raw address, so asr.selects has to be built before this step
    // and must stay the same object afterwards.
    AsrSelects* selects = asr.selects.get();
    language.translator->attachProviderSelect(*controls.providerSink, *audio.statusSink,
                                              [selects] { selects->refreshASRStatusLine(); });
    // Comes after attachProviderSelect, because before that the translator has no select to fill.
    language.translator->refreshProviderOptions();
    layout.providerSelect = controls.providerSelect;
}

// Hides the windows but keeps them, and saves each one's state first, so the placement is recorded
// while the window is still on screen. withLogs adds a line for each translation window; the
// speaker window is hidden without one in either case.
void Startup::hideSpeakerAndLanguageWindows(bool withLogs) {
    if (auto w = subtitles.windows->speakerWindow()) {
        // The key is the trimmed source language, the one resetSubtitleWindowGeometry also uses
        // for this window, so each source language keeps its own placement.
        subtitles.geometry->saveWindowState(display::kitGeometryWindow(w),
                                            core::trim(language.languages->currentSourceLang()));
        subtitles.tracker->Bump(w.get());
        w->Hide();
    }
    for (const std::string& lang : subtitles.registry->languages()) {
        auto w = subtitles.registry->window(lang);
        // The registry can list a language whose window does not exist; there is then nothing to
        // save or hide.
        if (!w) continue;
        subtitles.geometry->saveWindowState(display::kitGeometryWindow(w), std::string(kLanguageWindowPrefix) + lang);
        subtitles.tracker->Bump(w.get());
        // The registry's shown flag is changed next to Hide, so that the record and the screen
        // agree. A new place that hides a translation window has to do both.
        subtitles.registry->setShown(lang, false);
        w->Hide();
        if (withLogs) core::logf("[投屏窗口] 隐藏翻译窗口: lang= {}", lang);
    }
}

// Builds the window, background and style controls in that order and hands their widgets to the
// layout. The display-style section comes last because it joins widgets of the window group with
// those of the style group.
void Startup::step24WindowAndStyleControls() {
    // Both managers are made before the controls, because the toggle callbacks below dereference
    // them without a test.
    controls.singleSettingsManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    controls.languageStyleManager = std::make_unique<display::ToggleWindowManager>(shell.mainWindow);
    kit::WindowPtr main = shell.mainWindow;
    // Callbacks that capture these raw pointers rely on subtitles keeping the same two objects.
    // Those that capture this look the object up again on each call.
    display::SubtitleWindows* windows = subtitles.windows.get();
    display::WindowOptions* options = subtitles.options.get();
    controls.window = buildWindowControls(WindowControlsDeps{
        .prefs = *shell.prefs,
        .state = subtitles.windowState,
        .status = *layout.statusLabel,
        .windowOps = *subtitles.queue,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .refreshProjectionButton = slots.refreshProjectionButton,
        .fonts = *subtitles.fonts,
        .setIcon = {},
        .singleWindowEnabled = [this] { return subtitles.single->Enabled(); },
        .setSingleWindowEnabled = [this](bool on) { subtitles.single->SetEnabled(on); },
        .hideSingleWindow = [this] { subtitles.single->Hide(); },
        .hideSpeakerAndLanguageWindows = [this](bool withLogs) { hideSpeakerAndLanguageWindows(withLogs); },
        .showProjectionWindows =
            [this](const std::string& reason) {
                // Set before the windows are shown, so the repair code already finds the
                // projection marked as visible.
                subtitles.registry->setProjectionVisible(true);
                subtitles.repair->showProjectionWindows(reason);
            },
        .applyWindowOptionsToAll = [options] { return options->applyWindowOptionsToAll(); },
        .applyAlwaysOnTop = [this] { subtitles.single->applyAlwaysOnTop(); },
        .raiseMainWindowAfterDialog = [options] { options->raiseMainWindowAfterDialog(); },
        .refreshBackgroundWindowContent = [windows] { windows->refreshBackgroundWindowContent(); },
        .toggleSingleWindowSettings =
            [this] {
                // The manager receives a function that makes the window, not a finished window, so
                // nothing is built until the manager calls it.
                controls.singleSettingsManager->Toggle([this]() -> kit::WindowPtr {
                    return display::showSingleWindowSettings(*shell.app, shell.mainWindow, subtitles.single);
                });
            },
        .toggleLanguageStyleWindow =
            [this] {
                // Text size and visible lines are passed as getters, so the style window reads the
                // values of the moment and not copies from when it was opened.
                controls.languageStyleManager->Toggle([this]() -> kit::WindowPtr {
                    return display::createLangStyleConfigWindow(
                        *shell.app, *subtitles.languageStyles, [this] { return subtitles.styleValues->textSize; },
                        [this] { return subtitles.styleValues->visibleLines; },
                        [this] {
                            // The source language leads the list, then the registry's languages
                            // follow without repeats. With source A and a registry of B, A, C the
                            // result is A, B, C.
                            std::vector<std::string> langs{language.languages->currentSourceLang()};
                            for (const std::string& l : subtitles.registry->languages())
                                if (std::find(langs.begin(), langs.end(), l) == langs.end()) langs.push_back(l);
                            return langs;
                        },
                        [this] { slots.applySubtitleStyles(); },
                        [this](std::string text) { setStatus(*layout.statusLabel, std::move(text)); });
                });
            },
        .installDisplayFont =
            [this](const std::string& path) {
                // Without a font theme the path is ignored and the font stays as it is.
                if (shell.fontTheme) shell.fontTheme->SetDisplayFont(path);
            },
        .refreshAllWindowContents = [windows] { windows->refreshAllWindowContents(); },
        .captureBackgroundBounds = [windows]() -> std::function<void()> {
            // Returns a function to be run later, or an empty one if there is no background
            // window, so the caller must test it before the call.
            if (!windows->backgroundWindow()) return nullptr;
            // Read now and stored by value in the returned function. Whatever happens to the
            // window in between, the bounds put back are the ones from this moment.
            display::WindowBounds bounds = windows->backgroundWindowBounds();
            return [windows, bounds] { windows->reapplyBoundsAfterBorderless(bounds); };
        },
        .applyDisplayModeProfile =
            [this](pipeline::DisplayMode mode) { pipe.text->reset().applyDisplayModeProfile(mode); },
    });
    // Called once by hand after the build, so the button shows the present state before anything
    // has changed it.
    slots.refreshProjectionButton();
    layout.projectionToggle = controls.window->projectionButton;
    layout.topMostToggle = controls.window->topMostButton;
    layout.transparencyToggle = controls.window->transparencyButton;
    layout.singleWindowToggle = controls.window->singleWindowButton;
    layout.singleWindowSettingsButton = controls.window->singleWindowSettingsButton;

    // Must come before the build, because the builder is given this state and would otherwise
    // start from values not yet read from the preferences.
    readBackgroundState(*shell.prefs, controls.backgroundState);
    controls.background = buildBackgroundControls(BackgroundControlsDeps{
        .prefs = *shell.prefs,
        .state = controls.backgroundState,
        .status = *layout.statusLabel,
        .refreshBackgroundWindowButton = slots.refreshBackgroundWindowButton,
        .setIcon = {},
        .openFile =
            [main](FileOpenCallback done, std::vector<std::string> extensions) {
                kit::ShowFileOpen(std::move(done), std::move(extensions), main);
            },
        .saveWindowState =
            [this, windows] {
                if (auto w = windows->backgroundWindow())
                    subtitles.geometry->saveBackgroundWindowState(display::kitGeometryWindow(w));
            },
        .hideWindow =
            [windows] {
                if (auto w = windows->backgroundWindow()) w->Hide();
            },
        .showWindow = [this, windows, options]() -> core::Status {
            // A missing window is a failure here, while applyWindowOptions below answers the same
            // case with a default status: showing needs a window, but having no window to adjust
            // is no error.
            auto w = windows->backgroundWindow();
            if (!w) return core::fail("背景图窗口不存在");
            // The window is shown first; its bounds and borderless look follow through the delayed
            // calls. The returned status covers the window options alone, so success says nothing
            // yet about the two delayed steps.
            w->Show();
            subtitles.geometry->restoreBackgroundWindowBoundsLater(display::kitGeometryWindow(w));
            options->applyBorderlessLater(w);
            return options->applyWindowOptions(w.get());
        },
        .applyOptionsLater =
            [this, windows, options] {
                auto w = windows->backgroundWindow();
                if (!w) return;
                options->applyWindowOptionsLater(w);
                // The callback holds its own copy of w, so it saves the window it was attached to,
                // even if another background window has taken its place by then.
                options->applyManualChangeCallbackLater(w, [this, w] {
                    subtitles.geometry->saveBackgroundWindowState(display::kitGeometryWindow(w));
                });
            },
        .applyWindowOptions = [windows, options]() -> core::Status {
            auto w = windows->backgroundWindow();
            return w ? options->applyWindowOptions(w.get()) : core::Status{};
        },
        .loadBackgroundImage = [windows](const std::string& path) { windows->setBackgroundPicture(path); },
        .rebuildContent = [windows] { windows->rebuildBackgroundWindowContent(); },
        .repaintContent = [windows] { windows->refreshBackgroundWindowContent(); },
    });
    slots.refreshBackgroundWindowButton();
    layout.backgroundWindowToggle = controls.background->toggleButton;
    layout.backgroundPictureLine = controls.background->pictureLine;
    layout.chooseBackgroundButton = controls.background->chooseButton;
    layout.clearBackgroundButton = controls.background->clearButton;
    layout.backgroundModeSelect = controls.background->modeSelect;

    // Works on controls.window, so the window controls must exist. The initial display mode is
    // selected further down, once the style controls are built too.
    selectInitialDisplayFont(*controls.window);
    controls.style = buildStyleControls(StyleControlsDeps{
        .prefs = *shell.prefs,
        .values = subtitles.styleValues,
        .status = *layout.statusLabel,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .refreshSourceStreamDisplay = slots.refreshSourceStreamDisplay,
        .pickColor =
            [main](const std::string& title, const std::string&, core::Rgba initial,
                   std::function<void(core::Rgba)> picked) {
                // The second string of the callback is left unnamed and dropped, since the picker
                // takes the title, the start color, the result callback and the parent.
                kit::ShowColorPicker(title, initial, std::move(picked), main);
            },
        .setIcon = {},
    });
    selectInitialDisplayMode(*controls.window);
    // Three of the widgets in this section belong to the window controls, so both builders must
    // have finished.
    layout.displayStyleContent = controls.style->section(controls.window->displayModeSelect,
                                                         controls.window->displayFontSelect,
                                                         controls.window->languageStyleButton);
}

// Clears saved states first, then gives each existing window the default size, centers it and
// saves the result. The order matters: the speaker window is saved under a source-language key,
// and clearing those keys afterwards would delete the new state.
void Startup::resetSubtitleWindowGeometry() {
    display::WindowGeometry& geometry = *subtitles.geometry;
    geometry.clearWindowState("__speaker__");
    // Trimmed because the speaker window's state is saved under the trimmed source language; a
    // label with blanks around it would miss that key.
    for (const std::string& label : language.languages->sourceLanguageLabels()) geometry.clearWindowState(core::trim(label));
    for (const std::string& label : supportedTargetLanguages()) geometry.clearWindowState(label);
    // Resizing comes before centering so that the center is worked out for the new size, and
    // saving comes last so that the stored state is the reset one.
    auto resetWindow = [&geometry](const kit::WindowPtr& w, const std::string& key) {
        w->Resize({static_cast<float>(display::kOverlayDefaultWidth), static_cast<float>(display::kOverlayDefaultHeight)});
        w->CenterOnScreen();
        geometry.saveWindowState(display::kitGeometryWindow(w), key);
    };
    if (auto w = subtitles.windows->speakerWindow()) {
        resetWindow(w, std::string(core::trim(language.languages->currentSourceLang())));
        core::logf("[翻译框重置] 重置原文窗口");
    }
    for (const std::string& lang : subtitles.registry->languages()) {
        auto w = subtitles.registry->window(lang);
        if (!w) continue;
        std::string key = std::string(kLanguageWindowPrefix) + lang;
        // The loops above clear bare labels, which do not match the prefixed keys, so the key of
        // each existing translation window is cleared here.
        geometry.clearWindowState(key);
        resetWindow(w, key);
        core::logf("[翻译框重置] 重置翻译窗口: lang= {}", lang);
    }
}

// Fills the account and restart slots, builds the action buttons, then adds the hot-word and ASR
// settings windows with their buttons. The pipeline, recognition session, engines and status sinks
// are dereferenced on the way, so the steps that create them must have run.
void Startup::step25ActionControls() {
    // Static, so it outlives this call: the hot-word and ASR settings windows are given it as
    // their ui. It is constructed once, on the first call.
    static PostSlotSink sink(slots.post);
    kit::WindowPtr main = shell.mainWindow;
    // Copied into the deps and callbacks of four windows, so the lambda must not refer to locals
    // of this function; it captures this alone.
    NewWindowFn newWindow = [this](std::string title) { return shell.app->NewWindow(std::move(title)); };
    StatusFn status = [this](std::string text) { setStatus(*layout.statusLabel, std::move(text)); };
    controls.sensitiveWordsManager = std::make_unique<display::ToggleWindowManager>(main);
    controls.replacementRulesManager = std::make_unique<display::ToggleWindowManager>(main);
    controls.hotwordManager = std::make_unique<display::ToggleWindowManager>(main);
    controls.asrSettingsManager = std::make_unique<display::ToggleWindowManager>(main);
    // The three account slots test account.hooks on each call, so they can be set before the hooks
    // exist. Until then nothing counts as billable.
    slots.isBillableActive.set([this] { return account.hooks && account.hooks->isBillableActive(); });
    slots.notifyMeterActivity.set([this](bool wasBillable) {
        if (account.hooks) account.hooks->notifyMeterActivity(wasBillable);
    });
    // Without hooks next is dropped, so the action waiting behind the billing check does not
    // start.
    slots.billingPreflight.set([this](std::function<void()> next) {
        if (account.hooks) account.hooks->billingPreflight(std::move(next));
    });
    // Adapts the plain restart slot to a callback that takes a bool; the value is not used.
    slots.restartASRIfRunning.set([this](bool) { slots.restartASR(); });

    ActionControlsDeps deps{
        .prefs = *shell.prefs,
        .translateEnabled = language.translator->translateEnabled(),
        .asrRunning = recognition.session->runningFlag(),
        .status = *layout.statusLabel,
        .windowOps = *subtitles.queue,
        .setIcon = {},
        .isBillableActive = slots.isBillableActive,
        .notifyMeterActivity = slots.notifyMeterActivity,
        .billingPreflight = slots.billingPreflight,
        .scheduleTranslationDebounced = slots.scheduleTranslationDebounced,
        .restartASR = slots.restartASRIfRunning,
        .applySubtitleStyles = slots.applySubtitleStyles,
        .clearInputSlot = slots.clearInput,
        .languageDisplayOrder = [this] { return subtitles.registry->languages(); },
        .showTranslationImmediate =
            [this](const std::string& lang, const std::string& text) {
                pipe.text->audience().showTranslationImmediate(lang, text);
            },
        .clearSpeakerStream =
            [this] {
                // Two empty strings wipe the streamed text. Without a speaker display there is
                // nothing to clear.
                if (auto d = subtitles.windows->speakerDisplay()) d->SetStreaming("", "");
            },
        .clearSingleWindowSource = [this] { subtitles.single->ClearSource(); },
        .toggleSensitiveWordsWindow =
            [this, newWindow, status] {
                // newWindow and status are captured by value because the window may be opened long
                // after this step has returned. A change to the words refreshes the subtitle
                // displays, so text already on screen follows the edited list.
                controls.sensitiveWordsManager->Toggle([this, newWindow, status]() -> kit::WindowPtr {
                    return createSensitiveWordsConfigWindow(
                        newWindow, {.Words = *pipe.sensitiveWords,
                                    .Preferences = *shell.prefs,
                                    .StatusFn = status,
                                    .OnChanged = [this] { subtitles.windows->refreshSubtitleDisplays(); }});
                });
            },
        .toggleReplacementRulesWindow =
            [this, newWindow, status] {
                controls.replacementRulesManager->Toggle([this, newWindow, status]() -> kit::WindowPtr {
                    return createReplacementRulesConfigWindow(
                        newWindow, {.Rules = *pipe.replacementRules,
                                    .Preferences = *shell.prefs,
                                    .StatusFn = status,
                                    .OnChanged = [this] { subtitles.windows->refreshSubtitleDisplays(); }});
                });
            },
        .resetWindowGeometry = [this] { resetSubtitleWindowGeometry(); },
        .syncLanguageWindows = [this] { subtitles.repair->syncLanguageWindows(); },
        .manualEntry = layout.manualEntry.get(),
    };
    // The deps are completed in stages: the initializer, then bindPipeline, then the assignment of
    // forgetLastAppliedASRText, which has the last word on that callback. All of it has to happen
    // before deps is moved into buildActionControls.
    bindPipeline(deps, *pipe.text);
    pipeline::TextPipeline* text = pipe.text.get();
    deps.forgetLastAppliedASRText = [text] { text->intake().clearLastInterimText(); };
    controls.actions = buildActionControls(std::move(deps));
    layout.translationToggle = controls.actions->translateButton;
    layout.clearInputButton = controls.actions->clearButton;
    layout.sensitiveWordsButton = controls.actions->sensitiveWordsButton;
    layout.replacementRulesButton = controls.actions->replacementRulesButton;
    layout.resetTranslationButton = controls.actions->resetButton;

    // Kept in controls because the button below reaches it on each click. Its deps are made from
    // objects owned by controls, asr and audio, which have to live as long as it does.
    controls.hotwords = std::make_unique<HotwordWindow>(HotwordWindowDeps{
        .newWindow = newWindow,
        .manager = *controls.hotwordManager,
        .engines = *asr.engines,
        .statusLabel = *audio.statusSink,
        .ui = sink,
    });
    layout.hotWordsButton = std::make_shared<kit::Button>("热词识别优化", [this] { controls.hotwords->toggleHotwordConfigWindow(); });
    // asrRunning and currentSourceLang are passed as callbacks, so the settings window asks for
    // the state when it needs it and does not keep the one from start-up.
    controls.asrSettings = std::make_unique<AsrSettingsWindows>(AsrSettingsWindowDeps{
        .newWindow = newWindow,
        .manager = *controls.asrSettingsManager,
        .engines = *asr.engines,
        .statusLabel = *audio.statusSink,
        .ui = sink,
        .asrRunning = [this] { return recognition.running(); },
        .restartASR = slots.restartASR,
        .currentSourceLang = [this] { return language.languages->currentSourceLang(); },
    });
    // The click handler goes through this to controls.asrSettings, so the Startup object has to
    // live as long as the button can be clicked.
    layout.asrSettingsButton =
        std::make_shared<kit::Button>("ASR识别配置", [this] { controls.asrSettings->toggleASRRecognitionConfigWindow(); });
}

}  // namespace orvanta::console
