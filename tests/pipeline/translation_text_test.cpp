/*
 * Pins down the text rules of the pipeline with small tables of input and expected output: filler
 * detection, collapsing of stutters, short reasons for errors, clean-up of recognised text,
 * language keys, punctuation for display and the gate profile of a source language. The functions
 * are called directly and the tests share no state, so the cases do not depend on their order.
 * Many rows sit on a boundary, and a changed limit shows up as one failing row.
 */
#include "pipeline/translation_text.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace orvanta::pipeline {
namespace {

using namespace std::chrono_literals;

// The whole utterance has to be filler: one real clause after a filler word makes it false. Case
// and surrounding punctuation do not matter, and text that is empty or holds nothing but
// punctuation counts as filler.
TEST(FillerTests, Utterances) {
    struct Case {
        const char* text;
        bool filler;
    } cases[] = {
        {"嗯", true},   {"嗯嗯嗯", true}, {"Hmm.", true}, {"好的", false}, {"嗯，我们开始吧", false},
        {"", true},     {" ，。 ", true}, {"UM", true},   {"oh!", true},   {"hello", false},
        {"啊哈", true}, {"哦", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isLikelyFillerUtterance(c.text), c.filler) << c.text;
}

// The text is split at punctuation; each piece must be filler and at most eight pieces are
// accepted. Empty text is true but bare separators are false, unlike in isLikelyFillerUtterance,
// where punctuation alone is true.
TEST(FillerTests, Sequences) {
    EXPECT_TRUE(isLikelyFillerSequence("嗯，啊，哦。"));
    EXPECT_TRUE(isLikelyFillerSequence("um, uh"));
    EXPECT_TRUE(isLikelyFillerSequence(""));
    EXPECT_FALSE(isLikelyFillerSequence("嗯，嗯，嗯，嗯，嗯，嗯，嗯，嗯，嗯"));  // nine pieces
    EXPECT_TRUE(isLikelyFillerSequence("嗯，嗯，嗯，嗯，嗯，嗯，嗯，嗯"));       // eight
    EXPECT_FALSE(isLikelyFillerSequence("um, we start"));
    EXPECT_FALSE(isLikelyFillerSequence("，，。"));  // no piece at all
}

// Longer units collapse from three copies on: "abcabcabc" becomes "abc". In the row of seven 哈 the
// unit 哈哈 occurs three times and shrinks to one, and the seventh rune is left over, which gives
// three. Digits and words repeated with spaces between them stay as they are, and outer spaces are
// trimmed.
TEST(CollapseExcessiveRepeatUnits, StuttersCollapseRealWordsStay) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"谢谢谢谢谢谢", "谢谢"},
        {"hahahaha", "ha"},
        {"Noooooo", "No"},
        {"1111111", "1111111"},
        {"ok ok ok ok", "ok ok ok ok"},
        {"哈哈哈", "哈哈哈"},
        {"哈哈哈哈哈哈哈", "哈哈哈"},  // a single CJK rune is no unit; "哈哈" three times is
        // One-letter Latin units need four copies: these are spelling, not stutter.
        {"Schifffahrt", "Schifffahrt"},
        {"visit www.example.com", "visit www.example.com"},
        {"Brennnessel tea", "Brennnessel tea"},
        {"Sooooo good", "So good"},
        {"  spaced  ", "spaced"},
        {"", ""},
        {"abcabcabc end", "abc end"},
    };
    for (const auto& c : cases) EXPECT_EQ(collapseExcessiveRepeatUnits(c.in), c.out) << c.in;
}

// Known patterns map to a short reason, matched without regard to case for the timeout. A text
// that fits no pattern, such as the cancellation, passes through unchanged.
TEST(TranslateErrors, ShortReasons) {
    struct Case {
        const char* err;
        const char* reason;
    } cases[] = {
        {"dial tcp: lookup api: no such host", "域名解析失败"},
        {"Could not resolve host: x", "域名解析失败"},
        {"deepl status=403: forbidden", "接口鉴权失败或需要 API Key"},
        {"missing API key", "接口鉴权失败或需要 API Key"},
        {"baidu error 54003", "请求过快被限流"},
        {"status=429 too many", "请求频率受限"},
        {"status=503 unavailable", "翻译服务异常"},
        {"context deadline exceeded", "请求超时"},
        {"read Timeout", "请求超时"},
        {"context canceled", "context canceled"},
        {"   ", "未知错误"},
    };
    for (const auto& c : cases) {
        core::Error e(c.err);
        EXPECT_EQ(formatTranslateErr(e), c.reason) << c.err;
    }
    // A null error must be accepted and reads the same as a blank message.
    EXPECT_EQ(formatTranslateErr(nullptr), "未知错误");
}

TEST(TranslateErrors, LongTextsAreCutOnCodePointBoundaries) {
    core::Error ascii("status=400: the request body was rejected by the upstream service");
    // Exactly 40 bytes are kept before the dots; the cut falls inside "rejected".
    EXPECT_EQ(formatTranslateErr(ascii), "status=400: the request body was rejecte...");
    // Two bytes and three-byte runes: byte 40 falls inside the 13th rune.
    core::Error wide("xy请求参数错误请求参数错误请求参数错误");
    std::string reason = formatTranslateErr(wide);
    ASSERT_TRUE(reason.ends_with("..."));
    std::string head = reason.substr(0, reason.size() - 3);
    EXPECT_TRUE(core::utf8::valid(head));
    // 2 bytes plus 12 whole runes of 3 bytes are 38; the 13th rune would end at byte 41 and is
    // dropped whole.
    EXPECT_EQ(head.size(), 38u);
    core::Error wider("错误错误错误错误错误错误错误错误错误错误错误错误错误错误");
    std::string cut = formatTranslateErr(wider);
    EXPECT_TRUE(core::utf8::valid(cut));
    // 13 runes take 39 bytes; a 14th would need 42, past the limit of 40.
    EXPECT_EQ(cut, "错误错误错误错误错误错误错...");
}

// Overload, a dropped connection and a timeout are worth another try; a rejected request and an
// empty error text are not.
TEST(TranslateErrors, RetryableAndSuppressed) {
    EXPECT_TRUE(isRetryableSingleTargetErr("deepl status=503: busy"));
    EXPECT_TRUE(isRetryableSingleTargetErr("read: connection reset by peer"));
    EXPECT_TRUE(isRetryableSingleTargetErr("context deadline exceeded"));
    EXPECT_FALSE(isRetryableSingleTargetErr("status=400: bad"));
    EXPECT_FALSE(isRetryableSingleTargetErr(""));
    EXPECT_TRUE(isWindowSuppressedTranslationText("  (翻译失败: 请求超时)"));
    // Suppression matches the form with ASCII brackets after leading spaces; the full-width form
    // is treated as ordinary text.
    EXPECT_FALSE(isWindowSuppressedTranslationText("（翻译失败：请求超时）"));
}

TEST(RecognizedText, Normalisation) {
    // A run of blanks, tabs and line breaks of either style becomes one space, and the ends are
    // trimmed.
    EXPECT_EQ(normalizeASRRecognizedText("  a\r\nb\rc\nd \t e  "), "a b c d e");
    EXPECT_EQ(normalizeASRRecognizedText("   "), "");
    EXPECT_EQ(normalizeASRRecognizedText("prix\u00A0: 3\u202F500 €"), "prix\u00A0: 3\u202F500 €") << "no-break spaces stay";
    // Trailing blanks are skipped before the last character is judged. A comma does not end a
    // sentence.
    EXPECT_TRUE(hasSentenceEnd("结束了。 "));
    EXPECT_TRUE(hasSentenceEnd("Done?"));
    EXPECT_FALSE(hasSentenceEnd("逗号，"));
    EXPECT_FALSE(hasSentenceEnd(""));
}

// An unknown language is trimmed and lowercased to serve as its own key, and uppercased as its
// tag. Two empty names do not count as the same language, so a missing setting never matches
// another missing one.
TEST(LanguageKeys, KeysAndTags) {
    EXPECT_EQ(normalizedLangKey("英语"), "en");
    EXPECT_EQ(normalizedLangKey(" Klingon "), "klingon");
    EXPECT_EQ(displayLanguageTag("英语"), "EN");
    EXPECT_EQ(displayLanguageTag(""), "TEXT");
    EXPECT_EQ(displayLanguageTag("klingon"), "KLINGON");
    EXPECT_TRUE(sameLanguage("中文", "zh-cn"));
    EXPECT_FALSE(sameLanguage("", ""));
}

TEST(ProjectionDisplayText, FullWidthPunctuationForNonCJKTargets) {
    EXPECT_EQ(normalizeProjectionDisplayTextForLang("英语", "你好，世界。"), "你好,世界.");
    EXPECT_EQ(normalizeProjectionDisplayTextForLang("日语", "你好，世界。"), "你好，世界。");
    EXPECT_EQ(normalizeProjectionDisplayTextForLang("中文", "你好，世界。"), "你好，世界。");
    // Cantonese text is converted like English, while Japanese and Chinese targets keep their
    // full-width marks. The enumeration comma also becomes a plain comma.
    EXPECT_EQ(normalizeProjectionDisplayTextForLang("粤语", "好！真系？係：；、．"), "好!真系?係:;,.");
    EXPECT_EQ(normalizeProjectionDisplayTextForLang("en", "   "), "");
}

// Chinese and English share one profile, while Japanese and the fallback share their numbers and
// differ just by name, so the name has to be compared too.
TEST(GateProfiles, BySourceLanguage) {
    EXPECT_EQ(gateProfileForSourceLang("中文"), (translationGateProfile{"zh_en_fast", 8, 280ms, 380ms, 900ms}));
    EXPECT_EQ(gateProfileForSourceLang("en"), (translationGateProfile{"zh_en_fast", 8, 280ms, 380ms, 900ms}));
    EXPECT_EQ(gateProfileForSourceLang("泰语"), (translationGateProfile{"th_stable", 12, 500ms, 1000ms, 1500ms}));
    EXPECT_EQ(gateProfileForSourceLang("ja"), (translationGateProfile{"ja_balanced", 11, 420ms, 900ms, 1400ms}));
    EXPECT_EQ(gateProfileForSourceLang("xyz"), (translationGateProfile{"default", 11, 420ms, 900ms, 1400ms}));
}

}  // namespace
}  // namespace orvanta::pipeline
