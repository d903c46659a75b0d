/*
 * Holds the label lists and reduces free language texts to keys that can be compared.
 * normalizedLangKey is the basis of sameLanguage, while canonicalLanguageLabel maps a text back to
 * an entry of a given list.
 */
#include "console/controls/language_policy.hpp"

#include <array>
#include <unordered_map>

#include "core/strings.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::console {
namespace {

// Counted from the front of kTargetLabels, from 中文 to 马来语, so reordering that table also changes
// which languages a speaker may use.
constexpr std::size_t kSpeakerLabelCount = 13;

constexpr std::array<std::string_view, 21> kTargetLabels = {
    "中文", "粤语", "英语", "俄语", "泰语", "韩语", "日语", "印尼语", "越南语", "德语", "法语",
    "阿拉伯语", "马来语", "西班牙语", "葡萄牙语", "意大利语", "土耳其语", "印地语", "缅甸语", "柬埔寨语", "菲律宾语",
};

std::string trimmedCode(std::string_view text) {
    return std::string(core::trim(textfix::NormalizeLanguage(text)));
}

}  // namespace

std::vector<std::string> sourceLanguageLabels() {
    return {kTargetLabels.begin(), kTargetLabels.begin() + kSpeakerLabelCount};
}

std::vector<std::string> supportedTargetLanguages() { return {kTargetLabels.begin(), kTargetLabels.end()}; }

// The fallback to the lower-cased text lets a language without a code still match itself.
std::string normalizedLangKey(std::string_view language) {
    std::string key(core::trim(textfix::unicodeLower(textfix::NormalizeLanguage(language))));
    if (!key.empty()) return key;
    return std::string(core::trim(textfix::unicodeLower(core::trim(language))));
}

std::string canonicalLanguageLabel(std::string_view text, std::span<const std::string> labels) {
    std::string repaired = textfix::FixMojibake(text);
    std::unordered_map<std::string, const std::string*> byCode;
    for (const auto& label : labels) {
        std::string code = trimmedCode(label);
        // When two labels share a code, the later one replaces the earlier. The pointers refer
        // into labels, which outlives the map.
        if (!code.empty()) byCode[code] = &label;
    }
    std::string code = trimmedCode(repaired);
    if (!code.empty()) {
        if (auto it = byCode.find(code); it != byCode.end()) return *it->second;
    }
    std::string_view trimmed = core::trim(repaired);
    for (const auto& label : labels) {
        if (label == trimmed) return label;
    }
    return {};
}

// The check for an empty key keeps two blank texts from counting as the same language.
bool sameLanguage(std::string_view a, std::string_view b) {
    std::string key = normalizedLangKey(a);
    return !key.empty() && key == normalizedLangKey(b);
}

}  // namespace orvanta::console
