#pragma once
// The names under which the console's choices are kept in preferences.json, one constant each.
// Console choices live under "ui."; the windows' geometry keys are made by display/window_geometry.
#include <string>
#include <string_view>

namespace orvanta::core::prefkeys {

// Languages: the speaker label as chosen, and the targets joined with line feeds.
inline constexpr std::string_view kSourceLang = "ui.source_lang";
inline constexpr std::string_view kTargetLangs = "ui.target_langs";

// Recognition: the engine id of the engine table and the punctuation mode ("semantic" or "vad").
inline constexpr std::string_view kASREngine = "ui.asr_engine";
inline constexpr std::string_view kPunctuationMode = "ui.ds_punctuation_mode";
inline constexpr std::string_view kDashScopeRegion = "ui.dashscope_region";
// Whether the Qwen turn silence in asr_qwen.json is one the operator saved in the recognition
// settings window since the last display-mode switch (it then wins over the display profile's).
inline constexpr std::string_view kQwenSilenceSaved = "ui.asr_qwen_silence_saved";

// Translation: the provider id and whether translating is on.
inline constexpr std::string_view kTranslatorProvider = "ui.translator_provider";
inline constexpr std::string_view kTranslateEnabled = "ui.translate_enabled";

// Text protection: the sensitive words and the replacement rules.
inline constexpr std::string_view kSensitiveWords = "ui.sensitive_words";
inline constexpr std::string_view kReplacementRules = "ui.replacement_rules";

// The display mode ("projection" or "follow_read").
inline constexpr std::string_view kDisplayMode = "ui.display_mode";

// The subtitle windows.
inline constexpr std::string_view kProjectionWindowVisible = "ui.proj_window_visible";
inline constexpr std::string_view kOverlayTopMost = "ui.overlay_top_most";
inline constexpr std::string_view kOverlayOpacity = "ui.overlay_opacity";
inline constexpr std::string_view kDisplayFont = "ui.display_font";
inline constexpr std::string_view kBackgroundWindowVisible = "ui.background_image_window_visible";
inline constexpr std::string_view kBackgroundWindowPath = "ui.background_image_window_path";
inline constexpr std::string_view kBackgroundWindowMode = "ui.background_image_window_mode";

// The subtitle style. The text and background colours were once kept under the legacy keys,
// which are still read when the new ones are missing.
inline constexpr std::string_view kTextColor = "ui.proj_text_color";
inline constexpr std::string_view kLegacyTextColor = "ui.text_color";
inline constexpr std::string_view kLiveColor = "ui.proj_live_color";
inline constexpr std::string_view kBackgroundColor = "ui.proj_bg_color";
inline constexpr std::string_view kLegacyBackgroundColor = "ui.background_color";
inline constexpr std::string_view kShadowColor = "ui.shadow_color";
inline constexpr std::string_view kShadowEnabled = "ui.shadow_enabled";
inline constexpr std::string_view kTextSize = "ui.proj_text_size";
inline constexpr std::string_view kVisibleLines = "ui.proj_visible_lines";

// "ui." + name, for keys made from a name (the per-language styles).
inline std::string uiKey(std::string_view name) { return "ui." + std::string(name); }

}  // namespace orvanta::core::prefkeys
