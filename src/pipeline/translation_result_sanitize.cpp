/*
 * Turns a translator's raw reply into display text, or into an empty string when nothing usable
 * remains. sanitizeTranslatedOutput drives the work: it repairs encoding and stutters, rejects
 * replies that talk about the task, blanks out fragments copied from the source, then drops
 * letters of scripts foreign to the target. Both script steps rest on languageScriptKinds, from
 * language to scripts, and scriptKindForRune, from letter to script. No mutable state is shared;
 * the one static is a constant phrase list.
 */
#include "pipeline/translation_result_sanitize.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"
#include "textfix/unicode_props.hpp"

namespace orvanta::pipeline {
namespace u = textfix::unicode;

// A rune whose script has no case here gives nullopt, and filterByTargetScriptWhitelist keeps it
// whatever the target. Adding a case therefore starts removing that script from the output of
// languages that do not list it.
std::optional<ScriptKind> scriptKindForRune(char32_t r) noexcept {
    switch (u::scriptOf(r)) {
        case u::Script::Han:
            return ScriptKind::Han;
        case u::Script::Hiragana:
            return ScriptKind::Hiragana;
        case u::Script::Katakana:
            return ScriptKind::Katakana;
        case u::Script::Hangul:
            return ScriptKind::Hangul;
        case u::Script::Thai:
            return ScriptKind::Thai;
        case u::Script::Arabic:
            return ScriptKind::Arabic;
        case u::Script::Cyrillic:
            return ScriptKind::Cyrillic;
        case u::Script::Devanagari:
            return ScriptKind::Devanagari;
        case u::Script::Myanmar:
            return ScriptKind::Myanmar;
        case u::Script::Khmer:
            return ScriptKind::Khmer;
        case u::Script::Latin:
            return ScriptKind::Latin;
        default:
            return std::nullopt;
    }
}

std::vector<ScriptKind> languageScriptKinds(std::string_view language) {
    std::string code = textfix::unicodeLower(core::trim(textfix::NormalizeLanguage(language)));
    using K = ScriptKind;
    if (code == "zh" || code == "yue") return {K::Han};
    if (code == "ja") return {K::Han, K::Hiragana, K::Katakana};
    // Hangul alone: Han letters are filtered out of Korean output, while Japanese keeps them
    // beside both kana.
    if (code == "ko") return {K::Hangul};
    if (code == "th") return {K::Thai};
    if (code == "ar") return {K::Arabic};
    if (code == "ru") return {K::Cyrillic};
    if (code == "hi") return {K::Devanagari};
    if (code == "my") return {K::Myanmar};
    if (code == "km") return {K::Khmer};
    static constexpr std::string_view kLatin[] = {"en", "de", "fr", "it", "es", "pt", "tr", "ms", "id", "vi", "tl"};
    if (std::find(std::begin(kLatin), std::end(kLatin), code) != std::end(kLatin)) return {K::Latin};
    // An unlisted language has no scripts. As a source it yields no fragments to remove; as a
    // target it makes the whitelist fall back to Latin.
    return {};
}

const std::vector<std::string_view>& metaResponsePhrases() {
    // Entries must be lower case, because looksLikeMetaResponse searches lower-cased text; hence
    // "ai" even inside the Chinese phrases.
    static const std::vector<std::string_view> kPhrases = {
        "请提供需要翻译的",
        "请提供您需要翻译",
        "请提供完整的文本",
        "请提供完整文本",
        "请将需要翻译的",
        "请提供原文",
        "请告诉我您需要翻译",
        "我会根据您的要求",
        "我会根据你的要求",
        "我将为您翻译",
        "我会为您翻译",
        "我可以帮您翻译",
        "我可以帮你翻译",
        "我需要您提供",
        "我需要你提供",
        "作为一个ai语言模型",
        "作为ai语言模型",
        "作为人工智能语言模型",
        "很抱歉，我无法",
        "抱歉，我无法理解",
        "没有检测到需要翻译的内容",
        "没有提供需要翻译的内容",
        "please provide the text",
        "please provide the complete text",
        "please provide the full text",
        "please share the text",
        "i will translate",
        "i'll translate",
        "i'd be happy to translate",
        "i can help you translate",
        "i can help translate",
        "as an ai language model",
        "as an ai assistant",
        "i'm sorry, but i",
        "i'm unable to translate",
        "no text was provided",
        "no content to translate",
    };
    return kPhrases;
}

std::string sanitizeTranslationChunk(std::string_view text) {
    std::string s = textfix::dropInvalidUTF8(textfix::FixMojibake(text));
    // These bytes are U+FFFD in UTF-8. They go before the collapse step, since a replacement mark
    // left between two copies of a unit would split the run and hide the stutter.
    s = core::replaceAll(s, "\xEF\xBF\xBD", "");
    s = collapseExcessiveRepeatUnits(s);
    return std::string(core::trim(s));
}

bool looksLikeMetaResponse(std::string_view text) {
    std::string lower = textfix::unicodeLower(text);
    for (auto phrase : metaResponsePhrases()) {
        // A phrase counts wherever it stands, and one hit empties the whole reply, so a new entry
        // must be wording that real translations hardly contain.
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> extractScriptFragments(std::string_view sourceText, ScriptKind kind) {
    // Walks the source once and cuts out unbroken runs of the wanted script. For Han,
    // "我用Python写代码" gives "我用" and "写代码"; a one-rune run is skipped and a repeated fragment is
    // listed once, in order of first appearance.
    std::vector<std::string> out;
    std::u32string runes = core::utf8::toRunes(core::trim(sourceText));
    auto flush = [&](std::size_t from, std::size_t to) {
        if (to - from < 2) return;
        std::string frag(core::trim(core::utf8::fromRunes(std::u32string_view(runes).substr(from, to - from))));
        if (frag.empty() || std::find(out.begin(), out.end(), frag) != out.end()) return;
        out.push_back(std::move(frag));
    };
    std::size_t start = 0;
    bool inRun = false;
    for (std::size_t i = 0; i < runes.size(); ++i) {
        bool match = scriptKindForRune(runes[i]) == kind;
        if (match && !inRun) {
            start = i;
            inRun = true;
        } else if (!match && inRun) {
            flush(start, i);
            inRun = false;
        }
    }
    // A run that reaches the end of the text meets no closing rune in the loop, so it is flushed
    // here.
    if (inRun) flush(start, runes.size());
    return out;
}

std::string replaceStandaloneFragment(std::string_view text, std::string_view fragment) {
    // An empty fragment would match at every position without moving pos on, and the loop would
    // never end.
    if (fragment.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(fragment, pos);
        if (at == std::string_view::npos) break;
        std::size_t end = at + fragment.size();
        bool safe = true;
        // A letter or digit touching either side means the fragment is part of a longer word,
        // which stays whole: "世界" is taken out of "Hello 世界!" but not out of "世界杯".
        if (at > 0 && u::isLetterOrDigit(core::utf8::decodeLast(text, at).rune)) safe = false;
        if (end < text.size() && u::isLetterOrDigit(core::utf8::decode(text, end).rune)) safe = false;
        out.append(text.substr(pos, at - pos));
        // A space instead of nothing keeps the neighbours apart; sanitizeTranslatedOutput
        // collapses the doubled spaces this can leave.
        out.append(safe ? std::string_view(" ") : fragment);
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

std::string filterByTargetScriptWhitelist(std::string_view textIn, std::string_view target) {
    auto text = core::trim(textIn);
    if (text.empty()) return {};
    std::vector<ScriptKind> allowed = languageScriptKinds(target);
    if (allowed.empty()) allowed = {ScriptKind::Latin};
    std::string out;
    out.reserve(text.size());
    core::utf8::forEachRune(text, [&](char32_t r, std::size_t pos, std::size_t size) {
        auto kind = scriptKindForRune(r);
        // Latin passes for every target, so a name such as "Python" survives in Thai text. Other
        // foreign letters vanish without a substitute: for target "en", "Open 打开 now" keeps both
        // spaces around the gap.
        if (!kind || *kind == ScriptKind::Latin || std::find(allowed.begin(), allowed.end(), *kind) != allowed.end())
            out.append(text.substr(pos, size));
    });
    return std::string(core::trim(out));
}

std::string sanitizeTranslatedOutput(std::string_view sourceLang, std::string_view targetLang,
                                     std::string_view sourceText, std::string_view translated) {
    std::string out = sanitizeTranslationChunk(translated);
    if (out.empty() || looksLikeMetaResponse(out)) return {};
    std::string a(core::trim(textfix::NormalizeLanguage(sourceLang)));
    std::string b(core::trim(textfix::NormalizeLanguage(targetLang)));
    // With an unknown language, or the same one on both sides, script says nothing about what was
    // left untranslated, so only the chunk clean-up applies.
    if (a.empty() || b.empty() || sameLanguage(a, b)) return out;
    auto chinese = [](const std::string& c) { return c == "zh" || c == "yue"; };
    // zh and yue share Han, so text equal to the source may be a correct translation and must
    // stay.
    if (!(chinese(a) && chinese(b))) {
        for (ScriptKind kind : languageScriptKinds(a)) {
            if (kind == ScriptKind::Latin) continue;
            for (const auto& frag : extractScriptFragments(sourceText, kind)) {
                if (out.find(frag) != std::string::npos) out = replaceStandaloneFragment(out, frag);
            }
        }
    }
    // The whitelist can empty the text as well: an all-Han reply for target "en" comes back as "",
    // the same result as a rejected one.
    return core::collapseSpaces(filterByTargetScriptWhitelist(out, b));
}

}  // namespace orvanta::pipeline
