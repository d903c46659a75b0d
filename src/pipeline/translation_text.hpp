#pragma once
// Small text tests and helpers shared by the translation pipeline: failure reasons, recognised-text
// clean-up, sentence ends, fillers, repeat collapsing, language keys and display punctuation.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::pipeline {

// Per-source-language pacing of the translation dispatcher.
struct translationGateProfile {
    std::string Name;
    int MinAppendRunes = 0;
    std::chrono::milliseconds AppendGate{0};
    std::chrono::milliseconds Dispatch{0};
    std::chrono::milliseconds ResetCooldown{0};

    bool operator==(const translationGateProfile&) const = default;
};

translationGateProfile gateProfileForSourceLang(std::string_view sourceLang);

bool isRetryableSingleTargetErr(std::string_view lowerErrText);
// Whether a translator's error (lower case) says that the service refused requests coming too fast.
bool isRateLimitedErr(std::string_view lowerErrText);
// The short Chinese reason shown for a failed translation; null gives "未知错误".
std::string formatTranslateErr(const core::Error* err);
inline std::string formatTranslateErr(const core::Error& err) {
    return formatTranslateErr(&err);
}
bool isWindowSuppressedTranslationText(std::string_view text);

// The texts a target run hands back instead of a translation. They are the system's own words:
// never script-cleaned, never shown to the audience, never fed back as context.
inline constexpr std::string_view kNoResultMarker = "(暂无结果)";
inline constexpr std::string_view kTranslationOffMarker = "(翻译已关闭)";
inline constexpr std::string_view kNoTranslatorMarker = "(翻译器未初始化)";
inline constexpr std::string_view kUnsupportedLanguageMarker = "(语言不支持)";
// One of the markers above, or a "(翻译失败: ...)" text (trimmed).
bool isTranslationMarkerText(std::string_view text);

std::string normalizeASRRecognizedText(std::string_view text);
bool hasSentenceEnd(std::string_view text);
bool isLikelyFillerUtterance(std::string_view text);
bool isLikelyFillerSequence(std::string_view text);
std::string collapseExcessiveRepeatUnits(std::string_view text);

std::string normalizedLangKey(std::string_view language);
std::string displayLanguageTag(std::string_view language);
// Equal, non-empty language keys.
bool sameLanguage(std::string_view a, std::string_view b);

// Full-width punctuation to ASCII for every target language but ja, ko and zh.
std::string normalizeProjectionDisplayTextForLang(std::string_view language, std::string_view text);

}  // namespace orvanta::pipeline
