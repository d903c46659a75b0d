/*
 * Turns loosely written language labels into canonical codes, and those codes into what each
 * translation service expects. Input is repaired, trimmed and lowercased, then looked up in an
 * alias table; the resulting code selects a row whose columns hold the services' values. Both
 * tables are constant after they are built, so lookups need no locking.
 */
#include "textfix/language.hpp"

#include <array>
#include <unordered_map>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "textfix/mojibake.hpp"
#include "textfix/unicode_props.hpp"

namespace orvanta::textfix {
namespace {

// The views point at string literals, so they stay valid for the whole run. An empty column makes
// the matching function return "", as it does for an unknown language.
struct LanguageRow {
    std::string_view code;
    std::string_view baidu;
    std::string_view deeplSource;  // "" where DeepL has none
    std::string_view deeplTarget;
    std::string_view youdao;
    std::string_view chatName;
};

// Codes must be unique, because rowOf stops at the first match. A new language needs a row here
// and an entry in aliases(), otherwise its names are not recognised.
constexpr std::array<LanguageRow, 21> kLanguages = {{
    {"zh", "zh", "ZH", "ZH-HANS", "zh-CHS", "Chinese (Simplified)"},
    {"yue", "zh", "ZH", "ZH-HANS", "zh-CHS", "Chinese (Cantonese)"},
    {"en", "en", "EN", "EN", "en", "English"},
    {"ja", "jp", "JA", "JA", "ja", "Japanese"},
    {"ko", "kor", "KO", "KO", "ko", "Korean"},
    {"ru", "ru", "RU", "RU", "ru", "Russian"},
    {"de", "de", "DE", "DE", "de", "German"},
    {"fr", "fra", "FR", "FR", "fr", "French"},
    {"es", "spa", "ES", "ES", "es", "Spanish"},
    {"pt", "pt", "PT", "PT-PT", "pt", "Portuguese"},
    {"it", "it", "IT", "IT", "it", "Italian"},
    {"ar", "ara", "AR", "AR", "ar", "Arabic"},
    {"th", "th", "TH", "TH", "th", "Thai"},
    {"vi", "vie", "VI", "VI", "vi", "Vietnamese"},
    {"id", "id", "ID", "ID", "id", "Indonesian"},
    {"ms", "may", "MS", "MS", "ms", "Malay"},
    {"tl", "tl", "TL", "TL", "tl", "Filipino"},
    {"km", "km", "KM", "KM", "km", "Khmer"},
    {"my", "my", "MY", "MY", "my", "Burmese"},
    {"hi", "hi", "", "", "hi", "Hindi"},
    {"tr", "tr", "TR", "TR", "tr", "Turkish"},
}};

// Built on the first call and deliberately left allocated, so the reference remains usable even
// while other statics are destroyed at exit.
const std::unordered_map<std::string, std::string>& aliases() {
    static const auto* table = [] {
        auto* m = new std::unordered_map<std::string, std::string>;
        auto add = [&](std::string_view code, std::initializer_list<std::string_view> names) {
            (*m)[std::string(code)] = std::string(code);
            // Names must be given in lowercase, because NormalizeLanguage lowercases its input
            // before the lookup. A name listed under two codes would end up with the later one.
            for (auto n : names) (*m)[std::string(n)] = std::string(code);
        };
        add("zh", {"zh-cn", "chinese", "中", "中文", "汉语", "简体中文"});
        add("yue", {"zh-yue", "cantonese", "粤语", "广东话"});
        add("en", {"en-us", "en-gb", "english", "英", "英语"});
        add("ja", {"ja-jp", "japanese", "日", "日语"});
        add("ko", {"kor", "ko-kr", "korean", "韩", "韩语"});
        add("ru", {"ru-ru", "russian", "俄", "俄语"});
        add("de", {"de-de", "german", "德", "德语"});
        add("fr", {"fr-fr", "french", "法", "法语"});
        add("es", {"es-es", "es-mx", "spanish", "西语", "西班牙语"});
        add("pt", {"pt-pt", "pt-br", "portuguese", "葡语", "葡萄牙语"});
        add("it", {"it-it", "italian", "意语", "意大利语"});
        add("ar", {"ara", "ar-sa", "arabic", "阿拉伯", "阿拉伯语"});
        add("th", {"thai", "th-th", "泰", "泰语"});
        add("vi", {"vi-vn", "vietnamese", "越南", "越南语"});
        add("id", {"id-id", "indonesian", "印尼", "印尼语", "印度尼西亚语"});
        add("ms", {"ms-my", "malay", "马来", "马来语", "马来西亚语"});
        add("tl", {"fil", "tl-ph", "filipino", "tagalog", "他加禄语", "菲律宾语"});
        add("km", {"km-kh", "khmer", "高棉语", "柬埔寨语"});
        add("my", {"my-mm", "burmese", "myanmar", "缅语", "缅甸语"});
        add("hi", {"hi-in", "hindi", "印地", "印地语"});
        add("tr", {"tr-tr", "turkish", "土耳其语"});
        return m;
    }();
    return *table;
}

// Expects a canonical lowercase code. The empty string matches no row, so a failed normalisation
// ends as null here.
const LanguageRow* rowOf(std::string_view code) {
    for (const auto& row : kLanguages) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

}  // namespace

std::string NormalizeLanguage(std::string_view text) {
    // The repair comes first, since lowercasing garbled characters could change the bytes they
    // stand for.
    std::string s = unicodeLower(core::trim(FixMojibake(text)));
    const auto& table = aliases();
    if (auto it = table.find(s); it != table.end()) return it->second;
    // Sizes are in bytes. A code outside the table, such as "nl", passes through here and may have
    // no row in kLanguages.
    if (s.size() == 2) return s;
    // "nl-NL" arrives as "nl-nl" and gives "nl". A longer tag that is not an alias, such as
    // "zh-hant", falls through to the empty result.
    if (s.size() == 5 && s.find('-') != std::string::npos) return s.substr(0, 2);
    return {};
}

std::string normalizeBaiduLanguage(std::string_view lang) {
    std::string code = NormalizeLanguage(lang);
    if (code == "yue") return "zh";
    if (const auto* row = rowOf(code)) return std::string(row->baidu);
    // A code without a row is handed on unchanged, so "nl" stays "nl" here, while the DeepL and
    // Youdao functions return "" for it.
    return code;
}

std::string normalizeDeepLSourceLanguage(std::string_view lang) {
    std::string code = core::toLower(core::trim(NormalizeLanguage(lang)));
    // Hindi has a row with an empty DeepL column, so it gives the same "" as a language without a
    // row.
    const auto* row = rowOf(code);
    return row ? std::string(row->deeplSource) : std::string();
}

std::string normalizeDeepLTargetLanguage(std::string_view lang) {
    std::string code = core::toLower(core::trim(NormalizeLanguage(lang)));
    // Source and target differ for some languages: "zh-cn" becomes "zh" and then "ZH-HANS" here,
    // but "ZH" as a source.
    const auto* row = rowOf(code);
    return row ? std::string(row->deeplTarget) : std::string();
}

std::string normalizeYoudaoLanguage(std::string_view lang) {
    std::string code = core::toLower(core::trim(NormalizeLanguage(lang)));
    // Cantonese shares the Chinese value, so "yue" gives "zh-CHS".
    const auto* row = rowOf(code);
    return row ? std::string(row->youdao) : std::string();
}

std::string normalizeChatCompletionsLanguage(std::string_view lang) {
    // A finished name is accepted first, with exact case. "Chinese (Simplified)" is not an alias
    // and would otherwise normalise to "", so this check lets the function take its own output.
    for (const auto& row : kLanguages) {
        if (row.chatName == lang) return std::string(lang);
    }
    const auto* row = rowOf(NormalizeLanguage(lang));
    return row ? std::string(row->chatName) : std::string();
}

}  // namespace orvanta::textfix
