/*
 * Checks how overlay text is cut into pieces, wrapped into lines and drawn as line images. The
 * splitting tests ask for no font and compare exact pieces, while the wrapping and image tests use
 * installed fonts and skip when one is missing. Lines are filled up to the given width less a
 * safety margin, so the expected wrap widths are built from measured text plus that same margin
 * rather than from fixed pixel counts.
 */
#include <gtest/gtest.h>

#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "display/text/unicode_text.hpp"
#include "core/utf8.hpp"
#include "font_fixture.hpp"

namespace orvanta::display::text {
namespace {

using testfonts::styleWith;

class WrapTest : public ::testing::Test {
protected:
    // The caches are cleared first, so that text measured in one test cannot answer for the next.
    // A skip here also keeps the test body from running, so no test reads a style that was never
    // set.
    void SetUp() override {
        overlayClearTextCaches();
        if (!testfonts::have(testfonts::kLatin)) GTEST_SKIP() << "font not installed";
        // The tests below pass this same 20 to overlayWrapSafetyMargin; changing one without the
        // other makes their expected widths wrong.
        style = styleWith(testfonts::kLatin, 20);
    }
    float width(std::string_view s) const { return overlayMeasureText(s, style).width; }
    OverlayTextStyle style;
};

TEST(SplitTest, WordsClustersAndSegments) {
    // Blanks stay with the word before them, and only leading blanks form a piece of their own, so
    // the joined pieces give back the text exactly.
    EXPECT_EQ(splitWords("  ab cd"), (std::vector<std::string>{"  ", "ab ", "cd"}));
    EXPECT_EQ(splitWords("one\t two  "), (std::vector<std::string>{"one\t ", "two  "}));
    EXPECT_TRUE(splitWords("").empty());
    // A base letter keeps its combining marks; Devanagari vowel signs are marks too.
    EXPECT_EQ(overlayTextClusters("A\u0302g"), (std::vector<std::string>{"A\u0302", "g"}));
    EXPECT_EQ(overlayTextClusters("कि"), (std::vector<std::string>{"कि"}));
    EXPECT_TRUE(overlayTextClusters("").empty());
    // The flag tells Latin or Cyrillic segments from the rest. Digits join the letters that follow
    // them ("42 ok"), and a blank stays with the segment it ends.
    EXPECT_EQ(splitScriptSegments(" Hi 你好 42 ok"),
              (std::vector<ScriptSegment>{{" ", false}, {"Hi ", true}, {"你好 ", false}, {"42 ok", true}}));
    EXPECT_EQ(splitScriptSegments("Привет мир"), (std::vector<ScriptSegment>{{"Привет мир", true}}));
    EXPECT_TRUE(splitScriptSegments("").empty());
}

// Where a line may break, by text: the pieces between two break opportunities.
TEST(SplitTest, LineBreakOpportunities) {
    // Each offset is the byte position where a piece ends. The end of the text must be among the
    // offsets, or the last piece would be missing from the result.
    auto pieces = [](std::string_view text) {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t at : lineBreakOffsets(text)) {
            out.emplace_back(text.substr(from, at - from));
            from = at;
        }
        return out;
    };
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    // Closing marks stay with the text before them and opening brackets with the text after: "は。"
    // and "「推" are never parted, though Han and kana otherwise break between characters.
    const std::vector<Case> cases = {
        {"Hello, world. (Yes!) ok", {"Hello, ", "world. ", "(Yes!) ", "ok"}},
        {"กลับสู่ปกติ", {"กลับ", "สู่", "ปกติ"}},  // dictionary words
        {"今日は。「推論」", {"今", "日", "は。", "「推", "論」"}},
        {"안녕하세요 여러분, 오늘", {"안녕하세요 ", "여러분, ", "오늘"}},  // Korean words stay whole
        {"مرحبا بكم، جميعا", {"مرحبا ", "بكم، ", "جميعا"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
}

// The visual order of a paragraph's directional runs.
TEST(SplitTest, BidiVisualRuns) {
    auto runs = [](std::string_view text, bool rtl) { return bidiVisualRuns(core::utf8::toRunes(text), rtl); };
    EXPECT_EQ(runs("hello world", false), (std::vector<BidiRun>{{0, 11, false}}));
    EXPECT_EQ(runs("مرحبا بكم", true), (std::vector<BidiRun>{{0, 9, true}}));
    // A Latin word inside right-to-left text: the text after it stands left of it, the text
    // before it right of it.
    EXPECT_EQ(runs("ab GPT cd", true).size(), 1u);
    // Runs are {start, length, right-to-left} in runes, listed from the left edge of the line. The
    // first word and its blank are runes 0 to 6, GPT is 7 to 9 and the remaining six start at 10,
    // so the last part of the text comes first.
    EXPECT_EQ(runs("نستخدم GPT اليوم", true),
              (std::vector<BidiRun>{{10, 6, true}, {7, 3, false}, {0, 7, true}}));
    // A right-to-left word counts even after Latin text, so the first letter alone does not
    // decide.
    EXPECT_TRUE(isRightToLeftText("abc مرحبا"));
    EXPECT_TRUE(isRightToLeftText("שלום"));
    EXPECT_FALSE(isRightToLeftText("abc 你好 123"));
    EXPECT_TRUE(runs("", false).empty());
}

TEST(SplitTest, SafetyMargins) {
    struct Case {
        std::string text;
        float size, margin;
    };
    // The margin grows with the text size at a rate set by the script: at size 40 Thai gets 24,
    // Han 14 and Latin 6. At size 10 Latin would scale to 1.5 and Han to 3.5, but both get 4.
    for (const auto& c : std::vector<Case>{{"สวัสดี", 40, 24}, {"Hello", 40, 6}, {"你好", 40, 14},
                                           {"สวัสดี", 10, 6}, {"Hello", 10, 4}, {"你好", 10, 4}}) {
        EXPECT_FLOAT_EQ(overlayWrapSafetyMargin(c.text, c.size), c.margin) << c.text << " " << c.size;
    }
    // One Latin letter is enough; digits and blanks do not count.
    EXPECT_TRUE(isLatinOrCyrillicText("你好a"));
    EXPECT_FALSE(isLatinOrCyrillicText("你好 123"));
}

TEST_F(WrapTest, ParagraphsAndEmptyText) {
    // Empty text still gives one empty line, and an empty paragraph keeps its place between its
    // neighbours.
    EXPECT_EQ(wrapOverlayText("", 400, style), (std::vector<std::string>{""}));
    EXPECT_EQ(wrapOverlayText("a\n\nb", 400, style), (std::vector<std::string>{"a", "", "b"}));
    // A width of 0 wraps as 480.
    std::string text = "the quick brown fox jumps over the lazy dog again and again and again";
    EXPECT_EQ(wrapOverlayText(text, 0, style), wrapOverlayText(text, 480, style));
}

TEST_F(WrapTest, LatinWordsFitTheAvailableWidth) {
    std::string text = "  the quick brown fox jumps over the lazy dog";
    // Leaves room for exactly three words once the margin is taken off; the spare 1 absorbs
    // rounding and is too little for "fox".
    float maxWidth = width("the quick brown ") + overlayWrapSafetyMargin(text, 20) + 1;
    auto lines = wrapOverlayText(text, maxWidth, style);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "the quick brown");
    std::string joined;
    for (const auto& l : lines) {
        EXPECT_FALSE(l.empty());
        EXPECT_NE(l.back(), ' ');
        EXPECT_NE(l.front(), ' ');
        EXPECT_LE(width(l), maxWidth - overlayWrapSafetyMargin(text, 20)) << l;
        joined += (joined.empty() ? "" : " ") + l;
    }
    // Rejoining the lines with single blanks shows that no word was lost, and that the two leading
    // blanks were dropped.
    EXPECT_EQ(joined, "the quick brown fox jumps over the lazy dog");
}

TEST_F(WrapTest, OverlongWordsBreakOnlyAfterOtherWords) {
    std::string longWord = "Supercalifragilisticexpialidocious";
    // Without the margin a line holds about nine letters, far fewer than the 34 of the long word.
    float maxWidth = width("Supercali") + overlayWrapSafetyMargin("a", 20);
    // First in its paragraph: stays whole on its own line.
    auto alone = wrapOverlayText(longWord + " end", maxWidth, style);
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[0], longWord);
    // After another word: broken between clusters, each piece fitting.
    auto after = wrapOverlayText("ok " + longWord, maxWidth, style);
    // More than two lines means "ok" and at least two pieces of the word.
    ASSERT_GT(after.size(), 2u);
    EXPECT_EQ(after[0], "ok");
    std::string rebuilt;
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_LE(width(after[i]), maxWidth - overlayWrapSafetyMargin("a", 20));
        rebuilt += after[i];
    }
    // The pieces are joined with nothing between them, so an added hyphen or a lost letter would
    // show.
    EXPECT_EQ(rebuilt, longWord);
}

TEST_F(WrapTest, ClusterModeBreaksAnywhereAndDropsBlanksAtLineStarts) {
    if (!testfonts::have(testfonts::kCJK)) GTEST_SKIP();
    auto cjk = styleWith(testfonts::kCJK, 20);
    float one = overlayMeasureText("你", cjk).width;
    // Room for three full-width characters after the margin. The blank in "界 今" uses part of that
    // room, so 天 moves to the next line.
    float maxWidth = one * 3 + overlayWrapSafetyMargin("你", 20) + 1;
    auto lines = wrapOverlayText("你好世界 今天天气", maxWidth, cjk);
    EXPECT_EQ(lines, (std::vector<std::string>{"你好世", "界 今", "天天气"}));
    // A single cluster always takes its line.
    EXPECT_EQ(wrapOverlayText("你好", 2, cjk), (std::vector<std::string>{"你", "好"}));
    // One Latin letter puts the whole text in Latin mode: split only at blanks.
    EXPECT_EQ(wrapOverlayText("你好世界今天a", maxWidth, cjk), (std::vector<std::string>{"你好世界今天a"}));
}

TEST_F(WrapTest, LineImageSizes) {
    if (!testfonts::have(testfonts::kThai)) GTEST_SKIP();
    auto thai = styleWith(testfonts::kThai, 40);
    // The Thai image comes out larger than the 100 by 50 asked for, while the Latin one below
    // keeps the size it was given.
    auto img = renderOverlayTextLine("สวัสดี", LinePass::Text, 100, 50, thai);
    EXPECT_EQ(img->width, 108);
    EXPECT_EQ(img->height, 54);
    auto latin = styleWith(testfonts::kLatin, 40);
    img = renderOverlayTextLine("Hello", LinePass::Text, 100, 50, latin);
    EXPECT_EQ(img->width, 100);
    EXPECT_EQ(img->height, 50);
    auto blank = renderOverlayTextLine("   ", LinePass::Text, 30, 20, latin);
    EXPECT_EQ(blank->width, 30);
    // An assertion rather than an expectation, so that one stray pixel ends the test instead of
    // reporting each byte.
    for (auto p : blank->rgba) ASSERT_EQ(p, 0);
}

TEST_F(WrapTest, ShadowPassIsOffsetAndColoured) {
    auto s = styleWith(testfonts::kLatin, 30);
    s.textColor = {255, 255, 255, 255};
    s.shadowColor = {10, 20, 30, 255};
    // Finds the leftmost column and topmost row with any coverage. An image without coverage keeps
    // the 1 << 30 start values.
    auto bounds = [](const RgbaImage& img) {
        int minX = 1 << 30, minY = 1 << 30;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.at(x, y)[3] > 0) {
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                }
        return std::pair{minX, minY};
    };
    struct Case {
        PointF offset;
        int dx, dy;
    };
    // The expected shift is that of the visible edge, not the raw offset: -2 moves the first
    // covered column by only 1.
    for (const auto& c : std::vector<Case>{{{2, 3}, 2, 3}, {{-2, 0}, -1, 0}}) {
        s.shadowOffset = c.offset;
        auto text = renderOverlayTextLine("Hello", LinePass::Text, 200, 70, s);
        auto shadow = renderOverlayTextLine("Hello", LinePass::Shadow, 200, 70, s);
        auto [tx, ty] = bounds(*text);
        auto [sx, sy] = bounds(*shadow);
        EXPECT_EQ(sx - tx, c.dx);
        EXPECT_EQ(sy - ty, c.dy);
        // Fully covered pixels carry the pass's colour.
        bool sawShadowColour = false;
        for (int y = 0; y < shadow->height; ++y)
            for (int x = 0; x < shadow->width; ++x) {
                const auto* p = shadow->at(x, y);
                // Partly covered edge pixels are left out. Red alone tells the passes apart, 10
                // for the shadow against 255 for the text.
                if (p[3] == 255) {
                    EXPECT_EQ(p[0], 10);
                    sawShadowColour = true;
                }
            }
        // Without this a shadow with no opaque pixel would pass, as the colour check above would
        // not run.
        EXPECT_TRUE(sawShadowColour);
    }
}

}  // namespace
}  // namespace orvanta::display::text
