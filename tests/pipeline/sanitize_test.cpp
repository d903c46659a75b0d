#include "pipeline/translation_result_sanitize.hpp"

#include <gtest/gtest.h>

namespace orvanta::pipeline {
namespace {

TEST(MetaResponses, AreDropped) {
    EXPECT_EQ(metaResponsePhrases().size(), 37u);
    EXPECT_EQ(sanitizeTranslatedOutput("en", "zh", "Hello", "请提供需要翻译的文本。"), "");
    EXPECT_EQ(sanitizeTranslatedOutput("zh", "en", "你好", "As an AI language model, I cannot…"), "");
    EXPECT_EQ(sanitizeTranslatedOutput("zh", "en", "你好", "I'M SORRY, BUT I can't"), "");
    EXPECT_EQ(sanitizeTranslatedOutput("zh", "en", "你好", "Hello there"), "Hello there");
}

struct SanitizeCase {
    const char* source;
    const char* target;
    const char* sourceText;
    const char* out;
    const char* want;
};

TEST(SanitizeTranslatedOutput, SourceFragmentsAndForeignScripts) {
    const SanitizeCase cases[] = {
        // Foreign scripts in a Chinese translation go; Latin, digits and punctuation stay.
        {"en", "zh", "Hello", "你好ひらがなカタカナ한국어Привет ABC 123！", "你好 ABC 123！"},
        {"en", "ja", "Hello", "東京ひらがなカタカナ한국", "東京ひらがなカタカナ"},
        {"en", "zh", "Hello", "東京ひらがな", "東京"},
        // The whole source run is not in the output; the whitelist then drops the Han word.
        {"zh", "en", "我们的产品叫做星火", "Our product is called 星火", "Our product is called"},
        // A fragment between blanks is replaced; one glued to other Han characters stays.
        {"ja", "zh", "東京に行きます", "我要去 東京 。", "我要去 。"},
        {"ja", "zh", "東京に行きます", "我要去東京。", "我要去東京。"},
        // zh and yue: only the whitelist applies.
        {"zh", "yue", "我哋去东京", "我哋去 东京 啦 ok", "我哋去 东京 啦 ok"},
        {"yue", "zh", "我哋去东京", "我们去 东京 ひら", "我们去 东京"},
        // An empty target or the same language: only the first cleaning step.
        {"zh", "", "你好", "你好 ひら", "你好 ひら"},
        {"en", "英语", "x", "hello ひら", "hello ひら"},
        // Stutter collapse comes before anything else.
        {"en", "zh", "thanks", "谢谢谢谢谢谢", "谢谢"},
        // Unknown target languages keep Latin alone.
        {"zh", "xx", "你好", "hello 你好 Привет", "hello"},
        // French no-break spaces stay what they are; other runs of white space become one space.
        {"zh", "fr", "大家好", "Bonjour  à tous\u202F! «\u00A0Bienvenue\u00A0» 3\u00A0500\u00A0€",
         "Bonjour à tous\u202F! «\u00A0Bienvenue\u00A0» 3\u00A0500\u00A0€"},
        // Arabic source fragment next to a digit stays (unsafe boundary).
        {"ar", "en", "مرحبا بكم", "Welcome مرحبا 2مرحبا", "Welcome 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeTranslatedOutput(c.source, c.target, c.sourceText, c.out), c.want)
            << c.source << "->" << c.target << ": " << c.out;
    }
}

TEST(SanitizeTranslationChunk, DropsBrokenBytesAndReplacementCharacters) {
    std::string broken = std::string("ab\xff\xfe") + "c\xEF\xBF\xBD" + "d  ";
    EXPECT_EQ(sanitizeTranslationChunk(broken), "abcd");
}

TEST(ScriptFragments, RunsOfTwoOrMoreInFirstOrder) {
    auto frags = extractScriptFragments("東京に行きます。東京と大阪", ScriptKind::Han);
    ASSERT_EQ(frags.size(), 2u);
    EXPECT_EQ(frags[0], "東京");
    EXPECT_EQ(frags[1], "大阪");
    EXPECT_EQ(languageScriptKinds("日语").size(), 3u);
    EXPECT_TRUE(languageScriptKinds("klingon").empty());
    EXPECT_EQ(scriptKindForRune(U'1'), std::nullopt);
    EXPECT_EQ(scriptKindForRune(U'Ω'), std::nullopt);  // Greek has no kind
    EXPECT_EQ(scriptKindForRune(U'ж'), ScriptKind::Cyrillic);
}

TEST(ReplaceStandaloneFragment, OnlySafeBoundaries) {
    EXPECT_EQ(replaceStandaloneFragment("a 東京, 東京都 (東京)", "東京"), "a  , 東京都 ( )");
    EXPECT_EQ(replaceStandaloneFragment("x東京", "東京"), "x東京");
    EXPECT_EQ(replaceStandaloneFragment("東京", "東京"), " ");
}

}  // namespace
}  // namespace orvanta::pipeline
