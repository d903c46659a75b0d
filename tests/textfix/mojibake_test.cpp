#include "textfix/mojibake.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace orvanta::textfix {
namespace {

// Decodes bytes from a legacy code page with glibc iconv, as a wrong reader would have.
std::string misdecode(const std::string& utf8Bytes, const char* codePage) {
    iconv_t cd = iconv_open("UTF-8", codePage);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8Bytes.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8Bytes.data());
    size_t inLeft = utf8Bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << "not decodable as " << codePage;
    out.resize(out.size() - outLeft);
    return out;
}

TEST(FixMojibake, RepairsRealMisdecodings) {
    struct Case {
        std::string original;
        const char* codePage;
    };
    const Case cases[] = {
        {"中文", "WINDOWS-1252"},
        {"你好", "WINDOWS-1252"},
        {"现在", "GB18030"},
        {"今天的会议现在开始", "WINDOWS-1252"},
        {"日本語テキスト", "WINDOWS-1252"},
        {"Ελληνικά", "WINDOWS-1252"},
    };
    for (const auto& c : cases) {
        std::string garbled = misdecode(c.original, c.codePage);
        ASSERT_NE(garbled, c.original);
        EXPECT_EQ(FixMojibake(garbled), c.original) << c.codePage << " " << garbled;
    }
}

TEST(FixMojibake, ExamplesOfTheScoring) {
    // The UTF-8 bytes of 中文 read as Windows-1252: the Latin-1 candidate fails on the en dash.
    const std::string zh = "\xC3\xA4\xC2\xB8\xC2\xAD\xC3\xA6\xE2\x80\x93\xE2\x80\xA1";
    EXPECT_EQ(mojibakeScore(zh), 20);
    auto candidates = mojibakeCandidates(zh);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "中文");
    EXPECT_EQ(FixMojibake(zh), "中文");
    // 你好 read as Windows-1252 carries a no-break space.
    EXPECT_EQ(FixMojibake("ä½\u00A0å¥½"), "你好");
    // Bytes that Windows-1252 leaves undefined come back as C1 controls (の holds 0x81).
    EXPECT_EQ(FixMojibake("\xC3\xA3\xC2\x81\xC2\xAE"), "の");
    EXPECT_EQ(mojibakeScore("鐜板湪"), 9);
    EXPECT_EQ(FixMojibake("鐜板湪"), "现在");
}

TEST(FixMojibake, TextThatMustStay) {
    const std::string stays[] = {
        "",
        "plain ASCII, with punctuation!",
        "今天天气很好",
        "浣犲ソ",          // 你好 read as GB18030, but no typical mojibake ideograph
        "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9",  // été read as Latin-1: the candidate scores the same
        "Café",
        "naïve façade",
        "Привет, мир",
        "สวัสดีครับ",
        "안녕하세요",
        "€100 — “quoted”",
    };
    for (const auto& s : stays) EXPECT_EQ(FixMojibake(s), s) << s;
}

TEST(FixMojibake, InvalidBytes) {
    const std::string text = "ab\xFF" "cd";
    EXPECT_EQ(mojibakeScore(text), 10);
    // An invalid byte prevents the Latin-1 candidate.
    for (const auto& c : mojibakeCandidates(text)) EXPECT_NE(c, "ab\xC3\xBF" "cd");
    EXPECT_EQ(FixMojibake(text), text);
}

TEST(FixMojibake, EncodeLegacy) {
    EXPECT_EQ(encodeLegacy("a€", CodePage::Windows1252), std::string("a\x80"));
    EXPECT_FALSE(encodeLegacy("中", CodePage::Windows1252).has_value());
    EXPECT_EQ(encodeLegacy("中", CodePage::GB18030), std::string("\xD6\xD0"));
    EXPECT_FALSE(encodeLegacy("a\xFF", CodePage::GB18030).has_value());
}

TEST(FixMojibake, Scores) {
    EXPECT_EQ(mojibakeScore("\x01\t\n"), 5);
    EXPECT_EQ(mojibakeScore("\xC2\x85"), 5);  // C1 control
    EXPECT_EQ(mojibakeScore("\xEF\xBF\xBD"), 10);
    EXPECT_EQ(readableScore("中a1!"), 5);
    EXPECT_EQ(readableScore("ไทย"), 9);
    EXPECT_EQ(readableScore("é "), 1);
}

}  // namespace
}  // namespace orvanta::textfix
