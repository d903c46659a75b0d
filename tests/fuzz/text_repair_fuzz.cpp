// The repair of mis-decoded text and the language names: speaker and target languages come from
// settings files, the preferences and the recognition services, and every one of them passes
// through the repair and the code tables before a provider sees it.
//
// Input: a language line, a second language line, then free text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "display/styles/language_font_config.hpp"
#include "fuzz/fuzz_support.hpp"
#include "pipeline/translation_result_sanitize.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"
#include "translate/chat_completions.hpp"
#include "translate/classic_translators.hpp"

namespace {

using namespace orvanta;
namespace utf8 = core::utf8;

std::string shown(std::string_view s) { return core::quote(s); }

void checkRepair(std::string_view text) {
    std::string dropped = textfix::dropInvalidUTF8(text);
    FUZZ_CHECK(utf8::valid(dropped), shown(text));
    auto candidates = textfix::mojibakeCandidates(text);
    FUZZ_CHECK(candidates.size() <= 3, shown(text));
    for (const auto& c : candidates) FUZZ_CHECK(utf8::valid(c), shown(text));
    std::string fixed = textfix::FixMojibake(text);
    // Either the text as it came or one of the valid re-decodings.
    FUZZ_CHECK(fixed == text || utf8::valid(fixed), shown(text));
    (void)textfix::mojibakeScore(text);
    (void)textfix::readableScore(text);
    for (auto page : {textfix::CodePage::Windows1252, textfix::CodePage::GB18030}) {
        (void)textfix::encodeLegacy(text, page);
    }
}

void checkLanguage(std::string_view lang, std::string_view other, std::string_view text) {
    std::string code = textfix::NormalizeLanguage(lang);
    // A canonical code (two letters, or "yue"), a two-byte text as it came, or nothing.
    FUZZ_CHECK(code.size() <= 3, shown(lang));
    (void)textfix::normalizeBaiduLanguage(lang);
    (void)textfix::normalizeDeepLSourceLanguage(lang);
    (void)textfix::normalizeDeepLTargetLanguage(lang);
    (void)textfix::normalizeYoudaoLanguage(lang);
    (void)textfix::normalizeChatCompletionsLanguage(lang);
    (void)textfix::unicodeLower(lang);

    (void)pipeline::normalizedLangKey(lang);
    (void)pipeline::displayLanguageTag(lang);
    (void)pipeline::sameLanguage(lang, other);
    (void)pipeline::gateProfileForSourceLang(lang);
    (void)pipeline::languageScriptKinds(lang);
    (void)pipeline::normalizeProjectionDisplayTextForLang(lang, text);
    (void)display::languageKey(lang);

    (void)asr::MapToQwenASRLanguage(lang);
    (void)asr::MapToQwenASRLanguage(lang, [](std::string_view s) { return textfix::FixMojibake(s); });
    (void)asr::inferenceLanguageCode(lang);
    (void)translate::contextPairKey(lang, other);
    (void)translate::youdaoInput(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::string_view lang = in.until('\n');
    std::string_view other = in.until('\n');
    std::string_view text = in.rest();
    checkRepair(lang);
    checkRepair(text);
    checkLanguage(lang, other, text);
    checkLanguage(textfix::FixMojibake(lang), other, text);
    return 0;
}
