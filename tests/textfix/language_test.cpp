/*
 * Checks, table by table, how language labels in many spellings are reduced to short codes, and
 * how each translation provider's own code or name is derived from such a label. An empty expected
 * string means that no language was recognised or that the provider has no value for it.
 */
#include "textfix/language.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::textfix {
namespace {

// Labels match whatever their case or surrounding blanks. A listed label wins over the cut at the
// hyphen: zh-yue gives yue, not zh. Otherwise a hyphenated label keeps its first two characters,
// even when that gives a-, an unknown two-letter code stays, and other unknown words such as eng
// give nothing.
TEST(NormalizeLanguage, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Chinese ", "zh"}, {"ZH", "zh"},        {"中文", "zh"},        {"简体中文", "zh"},  {"zh-CN", "zh"},
        {"Cantonese", "yue"}, {"zh-yue", "yue"},   {"粤语", "yue"},       {"广东话", "yue"},   {"英语", "en"},
        {"en-GB", "en"},      {"日语", "ja"},      {"kor", "ko"},         {"韩语", "ko"},      {"俄语", "ru"},
        {"德语", "de"},       {"法语", "fr"},      {"es-MX", "es"},       {"西班牙语", "es"},  {"pt-BR", "pt"},
        {"葡萄牙语", "pt"},   {"意大利语", "it"},  {"ara", "ar"},         {"阿拉伯语", "ar"},  {"Thai", "th"},
        {"泰语", "th"},       {"越南语", "vi"},    {"印度尼西亚语", "id"}, {"印尼", "id"},      {"马来西亚语", "ms"},
        {"fil", "tl"},        {"tagalog", "tl"},   {"菲律宾语", "tl"},    {"高棉语", "km"},    {"柬埔寨语", "km"},
        {"myanmar", "my"},    {"缅语", "my"},      {"印地语", "hi"},      {"hindi", "hi"},     {"土耳其语", "tr"},
        {"TURKISH", "tr"},    {"yue", "yue"},
        // the fall-back rules
        {"zh-TW", "zh"},      {"fr-ca", "fr"},     {"xx", "xx"},          {"eng", ""},         {"a-bcd", "a-"},
        {"", ""},             {"klingon", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeLanguage(in), want) << in;
}

// The damaged labels must give the same codes as the intact ones in the table above.
TEST(NormalizeLanguage, RepairsMisdecodedLabel) {
    // 中文 and 英语 as their UTF-8 bytes read as Windows-1252.
    EXPECT_EQ(NormalizeLanguage("\xC3\xA4\xC2\xB8\xC2\xAD\xC3\xA6\xE2\x80\x93\xE2\x80\xA1"), "zh");
    EXPECT_EQ(NormalizeLanguage("\xC3\xA8\xC2\x8B\xC2\xB1\xC3\xA8\xC2\xAF\xC2\xAD"), "en");
}

TEST(ProviderMaps, Table) {
    struct Row {
        const char* in;
        const char* baidu;
        const char* deeplSource;
        const char* deeplTarget;
        const char* youdao;
        const char* chat;
    };
    // Cantonese shares the Chinese codes except in the chat name, which keeps it apart. The DeepL
    // target differs from the source for Chinese and Portuguese, where it names a variant. Of the
    // five, only the Baidu mapping passes the unknown code xx through.
    const Row rows[] = {
        {"中文", "zh", "ZH", "ZH-HANS", "zh-CHS", "Chinese (Simplified)"},
        {"粤语", "zh", "ZH", "ZH-HANS", "zh-CHS", "Chinese (Cantonese)"},
        {"english", "en", "EN", "EN", "en", "English"},
        {"日语", "jp", "JA", "JA", "ja", "Japanese"},
        {"韩语", "kor", "KO", "KO", "ko", "Korean"},
        {"法语", "fra", "FR", "FR", "fr", "French"},
        {"es", "spa", "ES", "ES", "es", "Spanish"},
        {"pt", "pt", "PT", "PT-PT", "pt", "Portuguese"},
        {"ar", "ara", "AR", "AR", "ar", "Arabic"},
        {"vi", "vie", "VI", "VI", "vi", "Vietnamese"},
        {"马来语", "may", "MS", "MS", "ms", "Malay"},
        {"hi", "hi", "", "", "hi", "Hindi"},
        {"tl", "tl", "TL", "TL", "tl", "Filipino"},
        {"xx", "xx", "", "", "", ""},
        {"klingon", "", "", "", "", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(normalizeBaiduLanguage(r.in), r.baidu) << r.in;
        EXPECT_EQ(normalizeDeepLSourceLanguage(r.in), r.deeplSource) << r.in;
        EXPECT_EQ(normalizeDeepLTargetLanguage(r.in), r.deeplTarget) << r.in;
        EXPECT_EQ(normalizeYoudaoLanguage(r.in), r.youdao) << r.in;
        EXPECT_EQ(normalizeChatCompletionsLanguage(r.in), r.chat) << r.in;
    }
}

// A name the mapping gives out can be fed back in unchanged; a similar name that it does not know
// gives an empty string, not the nearest match.
TEST(ProviderMaps, ChatNamesAreTakenAsTheyStand) {
    EXPECT_EQ(normalizeChatCompletionsLanguage("English"), "English");
    EXPECT_EQ(normalizeChatCompletionsLanguage("Chinese (Cantonese)"), "Chinese (Cantonese)");
    EXPECT_EQ(normalizeChatCompletionsLanguage("Chinese (Traditional)"), "");
}

}  // namespace
}  // namespace orvanta::textfix
