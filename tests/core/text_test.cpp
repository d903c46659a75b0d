/*
 * Pins down the core text helpers: quoting, UTF-8 counting and cutting, trimming and splitting,
 * and hex colours. Most tests walk a table of inputs with the wanted result and print the input
 * when a case fails, so a new rule is usually a new row. The tests share no state. The UTF-8 table
 * prints its inputs through quote, so its messages depend on what the first test checks.
 */
#include <gtest/gtest.h>

#include "core/color.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::core {
namespace {

TEST(Quote, RendersLikeGoPercentQ) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
        {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"\x7f", "\"\\x7f\""},
        {"中文 ok", "\"中文 ok\""},
        {"\xff", "\"\\xff\""},
        {"a\xe4\xb8", "\"a\\xe4\\xb8\""},  // truncated sequence: each byte on its own
        {"\u200b", "\"\\u200b\""},           // zero-width space is not printable
        {"\u00a0", "\"\\u00a0\""},
        {"\U0001F600", "\"\U0001F600\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"  blanks ", "\"  blanks \""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Utf8, InvalidBytesCountAsOneRuneEach) {
    struct Case {
        std::string in;
        std::size_t runes;
        bool valid;
    } cases[] = {
        {"", 0, true},         {"abc", 3, true},           {"中文", 2, true},
        {"\xff\xfe", 2, false}, {"a\xe4\xb8" "b", 4, false}, {"\xed\xa0\x80", 3, false},  // surrogate
        {"\xc0\xaf", 2, false},                                                           // overlong
        {"\xf0\x9f\x98\x80", 1, true},
    };
    for (const auto& c : cases) {
        // Quoted, so that a broken byte is readable in the message.
        EXPECT_EQ(utf8::runeCount(c.in), c.runes) << quote(c.in);
        EXPECT_EQ(utf8::valid(c.in), c.valid) << quote(c.in);
        EXPECT_EQ(utf8::toRunes(c.in).size(), c.runes);
    }
    // The literal is split because the b would otherwise be read as one more hex digit of \xff.
    EXPECT_EQ(utf8::sanitize("a\xff" "b"), "a\uFFFD" "b");
}

TEST(Utf8, ByteCutsNeverSplitACodePoint) {
    const std::string s = "ab中文";  // 2 + 3 + 3 bytes
    struct Case {
        std::size_t max;
        std::string head;
    } cases[] = {{0, ""}, {1, "a"}, {2, "ab"}, {4, "ab"}, {5, "ab中"}, {7, "ab中"}, {8, s}, {100, s}};
    // A limit inside a character backs up to its start: 中 fills bytes 2 to 4, so a limit of 4
    // still gives "ab" and 5 is the first to include it.
    for (const auto& c : cases) EXPECT_EQ(utf8::cutBytes(s, c.max), c.head) << c.max;
    EXPECT_EQ(utf8::cutBytesTail(s, 3), "文");
    // From the tail the cut moves forward instead: the last 5 bytes would start at byte 3, inside
    // 中, so the result starts at 文 and is 3 bytes long.
    EXPECT_EQ(utf8::cutBytesTail(s, 5), "文");
    EXPECT_EQ(utf8::cutBytesTail(s, 6), "中文");
    EXPECT_EQ(utf8::cutBytesTail(s, 7), "b中文");
    EXPECT_EQ(utf8::firstRunes(s, 3), "ab中");
    EXPECT_EQ(utf8::lastRunes(s, 3), "b中文");
    EXPECT_EQ(utf8::lastRunes(s, 10), s);
}

TEST(Strings, TrimAndFold) {
    // U+3000, the ideographic space, is trimmed like an ASCII blank.
    EXPECT_EQ(trim("\u3000 x \t\n"), "x");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(collapseSpaces("  a \n\t b  c "), "a b c");
    // A separator at the end yields a last empty piece.
    EXPECT_EQ(split("a\nb\n", "\n"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(replaceAll("a\\b\\c", "\\", "/"), "a/b/c");
    EXPECT_TRUE(containsFold(" Qwen_ASR ", "asr"));
}

TEST(Color, ParsesOnlyFullHexForms) {
    // Six digits mean alpha 255; with eight, the last pair is the alpha, 80 giving 128. "#+1FFFF"
    // and "#0x1234" have the right length after the "#", so it is the check of each digit that
    // must reject them.
    struct Case {
        std::string text;
        std::optional<Rgba> want;
    } cases[] = {
        {"#FFE68C", Rgba{255, 230, 140, 255}},
        {"#ffe68c", Rgba{255, 230, 140, 255}},
        {"FFE68C", Rgba{255, 230, 140, 255}},
        {"#FFE68C80", Rgba{255, 230, 140, 128}},
        {"FF800080", Rgba{255, 128, 0, 128}},
        // The "#" is dropped first, only at the very start, and the blanks after it.
        {"# ffe68c ", Rgba{255, 230, 140, 255}},
        {" ffe68c\t", Rgba{255, 230, 140, 255}},
        {"  #ffe68c ", std::nullopt},
        {" #FF8000", std::nullopt},
        {"#FFF", std::nullopt},
        {"", std::nullopt},
        {"red", std::nullopt},
        {"#GGGGGG", std::nullopt},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"##FFE68C", std::nullopt},
        {"#+1FFFF", std::nullopt},  // sign characters are not hexadecimal digits
        {"#0x1234", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHexColor(c.text), c.want) << c.text;
}

TEST(Color, StoredFormIsSevenCharactersWithoutAlpha) {
    struct Case {
        Rgba colour;
        std::string_view text;
    };
    // Small values check the zero padding: 10, 20, 30 must give 0A141E.
    for (const auto& c : {Case{{255, 230, 140, 255}, "#FFE68C"}, Case{{0, 0, 0, 180}, "#000000"},
                          Case{{10, 20, 30, 0}, "#0A141E"}, Case{{1, 2, 3, 1}, "#010203"}}) {
        const std::string text = formatHexColor(c.colour);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.size(), 7u);
        // Read back opaque, whatever alpha it had in memory.
        EXPECT_EQ(parseHexColor(text), (Rgba{c.colour.r, c.colour.g, c.colour.b, 255})) << text;
    }
}

}  // namespace
}  // namespace orvanta::core
