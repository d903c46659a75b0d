/*
 * Holds compile-time name tables for the dependency structs: a MemberNames specialization pairs
 * one struct with a readable type name and an array of its member names, and nothing here runs at
 * start-up. Code that is given a struct type can pick the table by that type and match entries to
 * members by position, so order counts as much as spelling. The entries are plain strings that the
 * language does not tie to the members, so a member that is added, renamed or moved has to be
 * changed here as well. An explicit specialization must be declared before its first use, so
 * include this header ahead of code that asks for a table.
 */
#pragma once
// The member names of every dependency struct the start-up fills, for its wiring check (see
// callback_walk.hpp). Each list names the struct's members in declaration order; a callback the
// real start-up leaves empty on purpose carries the reason.
#include <string_view>

#include "console/account/account_hooks.hpp"
#include "console/controls/action_controls.hpp"
#include "console/recognition/asr_engines.hpp"
#include "console/recognition/asr_selects.hpp"
#include "console/recognition/asr_session.hpp"
#include "console/recognition/asr_settings_windows.hpp"
#include "console/controls/background_controls.hpp"
#include "console/startup/callback_walk.hpp"
#include "console/recognition/capture_panel.hpp"
#include "console/controls/display_fonts.hpp"
#include "console/recognition/hotword_window.hpp"
#include "console/controls/language_dialogs.hpp"
#include "console/account/login_overlay.hpp"
#include "console/controls/style_controls.hpp"
#include "console/controls/window_controls.hpp"
#include "display/audience_display.hpp"

namespace orvanta::console {

// The window state the window controls share: flags and values only.
template <>
inline constexpr bool kHoldsNoCallbacks<WindowControlState> = true;

// The seven entries follow the initializer in step24WindowAndStyleControls, with prefs first and
// setIcon last.
template <>
struct MemberNames<StyleControlsDeps> {
    // Written by hand beside the template argument. Renaming the struct breaks the argument at
    // compile time but leaves this text as it was, so change both.
    static constexpr std::string_view type = "StyleControlsDeps";
    // The array bound comes from the initializer, so a new struct member needs one entry at its
    // own position and no count to update. A static constexpr data member is implicitly inline, so
    // several source files can include this header without defining the array twice.
    static constexpr MemberName members[] = {
        {"prefs"},     {"values"},  {"status"}, {"applySubtitleStyles"}, {"refreshSourceStreamDisplay"},
        {"pickColor"}, {"setIcon"},
    };
};

// Twelve entries give a name alone; the last two add the reason why that factory stays empty. If
// the start-up ever fills makeQwen or makeInference, its reason is no longer true and has to go.
template <>
struct MemberNames<AsrEnginesStartupDeps> {
    static constexpr std::string_view type = "AsrEnginesStartupDeps";
    static constexpr MemberName members[] = {
        {"prefs"},
        {"translator"},
        {"asrLabel"},
        {"serverRegionSelect"},
        {"asrEngineSelect"},
        {"punctuationModeSelect"},
        {"refreshASRStatusLine"},
        {"syncPunctuationSelect"},
        {"onPunctuationModeSelected"},
        {"qwenConfigPath"},
        {"dashScopeConfigPath"},
        {"translatorConfigPath"},
        {"makeQwen", "empty: the real Qwen engine is built"},
        {"makeInference", "empty: the real DashScope engine is built"},
    };
};

template <>
struct MemberNames<CapturePanelDeps> {
    static constexpr std::string_view type = "CapturePanelDeps";
    static constexpr MemberName members[] = {{"ui"}, {"safeGo"}, {"clock"}, {"recorder"}, {"statusLabel"}};
};

// Deps is nested, so LoginFlow must be a complete type at this point. A forward declaration of the
// class is not enough to name the struct.
template <>
struct MemberNames<LoginFlow::Deps> {
    // The outer class stays in the text because three structs listed in this header are called
    // Deps. The bare name would not tell this one from those of AccountHooks and DisplayFonts.
    static constexpr std::string_view type = "LoginFlow::Deps";
    static constexpr MemberName members[] = {{"client"}, {"store"},       {"sink"}, {"onSuccess"},  {"quit"},
                                             {"tellStatus"}, {"fingerprint"}, {"go"}, {"clock"}};
};

// Read the entries row by row, not down the columns: asrRunning is sixth, translateEnabled seventh
// and meterInterval tenth. The padding has no meaning.
template <>
struct MemberNames<AccountHooks::Deps> {
    static constexpr std::string_view type = "AccountHooks::Deps";
    static constexpr MemberName members[] = {
        {"client"},           {"sink"}, {"bar"},   {"languages"},    {"prefs"}, {"asrRunning"},
        {"translateEnabled"}, {"go"},   {"clock"}, {"meterInterval"}};
};

// The first five names are those of HotwordWindowDeps in the same order. The action-controls step
// fills both structs from the same window factory, engines, status sink and ui sink, but gives
// each its own manager.
template <>
struct MemberNames<AsrSettingsWindowDeps> {
    static constexpr std::string_view type = "AsrSettingsWindowDeps";
    static constexpr MemberName members[] = {{"newWindow"}, {"manager"},    {"engines"},    {"statusLabel"},
                                             {"ui"},        {"asrRunning"}, {"restartASR"}, {"currentSourceLang"}};
};

template <>
struct MemberNames<HotwordWindowDeps> {
    static constexpr std::string_view type = "HotwordWindowDeps";
    static constexpr MemberName members[] = {{"newWindow"}, {"manager"}, {"engines"}, {"statusLabel"}, {"ui"}};
};

template <>
struct MemberNames<AsrSelectsDeps> {
    static constexpr std::string_view type = "AsrSelectsDeps";
    static constexpr MemberName members[] = {
        {"engines"},          {"prefs"},
        {"asrLabel"},         {"statusLabel"},
        {"asrRunning"},       {"stopASR"},
        {"refreshASRButton"}, {"applyRemoteASRConfig"},
        {"translatorName"},   {"translatorProvider"},
    };
};

template <>
struct MemberNames<WindowControlsDeps> {
    static constexpr std::string_view type = "WindowControlsDeps";
    static constexpr MemberName members[] = {
        {"prefs"},
        {"state"},
        {"status"},
        {"windowOps"},
        {"applySubtitleStyles"},
        {"refreshProjectionButton"},
        {"fonts"},
        {"setIcon"},
        {"projectionVisible"},
        {"setProjectionVisible"},
        {"prepareProjectionWindows"},
        {"singleWindowEnabled"},
        {"setSingleWindowEnabled"},
        {"hideSingleWindow"},
        {"hideSpeakerAndLanguageWindows"},
        {"showProjectionWindows"},
        {"applyWindowOptionsToAll"},
        {"applyAlwaysOnTop"},
        {"raiseMainWindowAfterDialog"},
        {"refreshBackgroundWindowContent"},
        {"toggleSingleWindowSettings"},
        {"toggleLanguageStyleWindow"},
        {"installDisplayFont"},
        {"refreshAllWindowContents"},
        {"captureBackgroundBounds"},
        {"applyDisplayModeProfile"},
    };
};

template <>
struct MemberNames<BackgroundControlsDeps> {
    static constexpr std::string_view type = "BackgroundControlsDeps";
    static constexpr MemberName members[] = {
        {"prefs"},
        {"status"},
        {"refreshBackgroundWindowButton"},
        {"setIcon"},
        {"openFile"},
        {"imagePath"},
        {"mode"},
        {"windowVisible"},
        {"setWindowVisible"},
        {"setMode"},
        {"saveWindowState"},
        {"hideWindow"},
        {"showWindow"},
        {"applyOptionsLater"},
        {"applyWindowOptions"},
        {"loadBackgroundImage"},
        {"rebuildContent"},
        {"repaintContent"},
    };
};

// listFonts comes first although it is the one left empty: a reason does not move an entry to the
// end, because the position follows the struct.
template <>
struct MemberNames<DisplayFonts::Deps> {
    static constexpr std::string_view type = "DisplayFonts::Deps";
    static constexpr MemberName members[] = {
        {"listFonts", "empty: the fonts of the font folders and the system are listed"},
        {"configPath"},
        {"registerThemeFont"},
        {"applySubtitleStyles"},
    };
};

// All twenty-one names match the initializer in step21LanguageSelection. Designated initializers
// must follow declaration order in C++, so that code is a quick check of the order here:
// currentLanguageCap, for example, is eleventh in both.
template <>
struct MemberNames<LanguageDialogsDeps> {
    static constexpr std::string_view type = "LanguageDialogsDeps";
    static constexpr MemberName members[] = {
        {"prefs"},
        {"languages"},
        {"fonts"},
        {"status"},
        {"windowOps"},
        {"speakerSelect"},
        {"applySubtitleStyles"},
        {"clearInput"},
        {"scheduleTranslationDebounced"},
        {"refreshSelectedLanguagesLine"},
        {"currentLanguageCap"},
        {"setIcon"},
        {"hasSourceText"},
        {"saveSpeakerWindowState"},
        {"refreshSpeakerWindowTitle"},
        {"syncLanguageWindows"},
        {"restoreSpeakerWindowForKey"},
        {"restyleLanguageDisplay"},
        {"confirm"},
        {"information"},
        {"customConfirm"},
    };
};

// The start-up sets forgetLastAppliedASRText by a separate assignment after the initializer and
// after bindPipeline. A check that looked at the struct straight after the initializer would come
// too early for it.
template <>
struct MemberNames<ActionControlsDeps> {
    static constexpr std::string_view type = "ActionControlsDeps";
    static constexpr MemberName members[] = {
        {"prefs"},
        {"translateEnabled"},
        {"setTranslateEnabled"},
        {"asrRunning"},
        {"status"},
        {"windowOps"},
        {"setIcon"},
        {"isBillableActive"},
        {"notifyMeterActivity"},
        {"billingPreflight"},
        {"scheduleTranslationDebounced"},
        {"restartASR"},
        {"applySubtitleStyles"},
        {"clearInputSlot"},
        {"languageDisplayOrder"},
        {"showTranslationImmediate"},
        {"clearSpeakerStream"},
        {"clearSingleWindowSource"},
        {"toggleSensitiveWordsWindow"},
        {"toggleReplacementRulesWindow"},
        {"resetWindowGeometry"},
        {"syncLanguageWindows"},
        {"cancelTranslationPipelineDisabled"},
        {"forceClearTranslation"},
        {"resetSourceTexts"},
        {"forgetLastAppliedASRText"},
        {"resetASRUIState"},
        {"manualEntry"},
    };
};

template <>
struct MemberNames<AsrPipelineHooks> {
    static constexpr std::string_view type = "AsrPipelineHooks";
    static constexpr MemberName members[] = {
        {"flushPendingASRText"},     {"commitASRSnapshot"},         {"resetASRUIState"},
        {"clearLastAppliedASRText"}, {"cancelTranslationPipeline"}, {"canonicalSourceText"},
    };
};

// The same three names stand in ActionControlsDeps in another order, with billingPreflight last
// instead of first. Each table follows its own struct, so do not copy the order from one to the
// other.
template <>
struct MemberNames<AsrBillingHooks> {
    static constexpr std::string_view type = "AsrBillingHooks";
    static constexpr MemberName members[] = {{"billingPreflight"}, {"isBillableActive"}, {"notifyMeterActivity"}};
};

template <>
struct MemberNames<AsrSessionSlots> {
    static constexpr std::string_view type = "AsrSessionSlots";
    static constexpr MemberName members[] = {
        {"startASR"}, {"stopASR"}, {"restartASR"}, {"refreshASRButton"}, {"translateNow"},
    };
};

// resolveSidecarPath is the one entry of seventeen with a reason, because leaving it empty selects
// the built-in search.
template <>
struct MemberNames<AsrSessionDeps> {
    static constexpr std::string_view type = "AsrSessionDeps";
    static constexpr MemberName members[] = {
        {"ui"},
        {"safeGo"},
        {"clock"},
        {"engines"},
        {"speechGate"},
        {"asrLabel"},
        {"statusLabel"},
        {"capture"},
        {"intake"},
        {"rules"},
        {"pipeline"},
        {"billing"},
        {"slots"},
        {"currentSourceLang"},
        {"currentDisplayProfile"},
        {"translateEnabled"},
        {"resolveSidecarPath", "empty: the sidecar is looked for beside the program and in the working folder"},
    };
};

// The struct belongs to the display namespace, but an explicit specialization has to sit in a
// namespace that encloses its template. The table therefore stays in console and qualifies the
// argument.
template <>
struct MemberNames<display::AudienceSources> {
    // The text leaves out the display qualifier that the template argument needs.
    static constexpr std::string_view type = "AudienceSources";
    static constexpr MemberName members[] = {
        {"currentSourceLang"}, {"targetsExceptSource"}, {"styleSettings"}, {"opacity"},
        {"topMost"},           {"languageFont"},        {"overrides"},
    };
};

template <>
struct MemberNames<display::AudienceDisplayDeps> {
    static constexpr std::string_view type = "AudienceDisplayDeps";
    static constexpr MemberName members[] = {
        {"app"}, {"prefs"}, {"ui"}, {"safeGo"}, {"clock"}, {"mainWindow"}, {"sources"},
    };
};

}  // namespace orvanta::console
