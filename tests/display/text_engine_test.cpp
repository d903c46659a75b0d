/*
 * Checks how overlay text is measured, shaped and drawn with real font files, and how the caches
 * underneath stay bounded. A test builds a style for one font file, passes text and style to the
 * overlay functions, and compares the sizes, font keys or pixels that come back. The functions
 * share caches, marks on failed fonts and replaceable hooks across the whole process, so
 * EngineTest clears them around each of its tests, and the exact entry counts read from
 * overlayCacheStats depend on that. Failures and the passing of time are simulated through a fault
 * hook and a clock hook, without damaged files or waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "display/text/bounded_cache.hpp"
#include "display/text/font_files.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "font_fixture.hpp"

namespace orvanta::display::text {
namespace {

using testfonts::styleWith;

// Smallest box around the drawn pixels, with both edges inclusive: a single pixel at (5, 2) gives
// minX = maxX = 5 and minY = maxY = 2.
struct Bounds {
    // The box starts inside out, so the first pixel found replaces all four values through min and
    // max. If no pixel is found, maxX stays -1, which is what empty() tests.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    bool empty() const { return maxX < 0; }
};
// Any alpha above zero counts as ink, so the faintest antialiased edge widens the box. Colour is
// ignored, which lets the same check serve text of any colour.
Bounds inkBounds(const RgbaImage& img) {
    Bounds b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y)[3] > 0) {
                b.minX = std::min(b.minX, x);
                b.minY = std::min(b.minY, y);
                b.maxX = std::max(b.maxX, x);
                b.maxY = std::max(b.maxY, y);
            }
    return b;
}

class EngineTest : public ::testing::Test {
protected:
    // Tests below expect exact counts such as 1 or 2049 cache entries. These hold only when
    // nothing measured or drawn by an earlier test is left, and when no font is still set aside.
    void SetUp() override {
        overlayClearTextCaches();
        overlayClearBrokenFonts();
    }
    void TearDown() override {
        // Tests install lambdas that capture their own local variables by reference. Those locals
        // are gone once the test body returns, so the hooks must be removed before the next test
        // measures or draws anything.
        setOverlayFaultHook(nullptr);
        setOverlayClock(nullptr);
        setThemeFontLookup(nullptr);
        setToolkitMeasure(nullptr);
        core::setLogSink(nullptr);
        // A test may have set a font aside at a time read from its own false clock. The mark is
        // dropped here so that it is not judged against another clock later.
        overlayClearBrokenFonts();
    }
};

TEST_F(EngineTest, WidthsGrowWithText) {
    REQUIRE_FONT(testfonts::kLatin);
    REQUIRE_FONT(testfonts::kCJK);
    for (const auto& [font, pieces] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {testfonts::kLatin, {"H", "He", "Hel", "Hello", "Hello world"}},
             {testfonts::kCJK, {"你", "你好", "你好世", "你好世界"}}}) {
        auto style = styleWith(font);
        // Starting from 0 makes the first piece prove a positive width too; after that each piece
        // must be strictly wider than its own prefix.
        float last = 0;
        for (const auto& p : pieces) {
            SizeF s = overlayMeasureText(p, style);
            EXPECT_GT(s.width, last) << p;
            EXPECT_GT(s.height, 0) << p;
            last = s.width;
        }
    }
    // A larger size gives a wider text.
    EXPECT_GT(overlayMeasureText("Hello", styleWith(testfonts::kLatin, 60)).width,
              overlayMeasureText("Hello", styleWith(testfonts::kLatin, 30)).width * 1.8f);
}

// A run the style's font has no glyphs for (a Latin word in a Thai line, Han in a Latin font) is
// drawn from an installed font that has them; only a character no font has is a missing glyph.
TEST_F(EngineTest, GlyphsTheFontLacksComeFromAFallbackFace) {
    struct Case {
        std::string font, text;
        int missing;
        bool fallback;
    };
    const std::vector<Case> cases = {
        {testfonts::kLatin, "Hello world", 0, false},
        {testfonts::kLatin, "你好", 0, true},
        {testfonts::kLatin, "Hi 你", 0, true},
        {testfonts::kLatin, "Hi \u0378", 1, false},  // unassigned: no font draws it
        {testfonts::kThai, "ระบบ Token ใหม่ 2024, ดีมาก!", 0, true},
        {testfonts::kThai, "ระบบใหม่", 0, false},
        {testfonts::kArabic, "مرحبا GPT-4", 0, true},
        {testfonts::kCJK, "今天 Token 很好", 0, false},
    };
    for (const auto& c : cases) {
        // A font that is not installed drops its own cases and leaves the others running.
        if (!testfonts::have(c.font)) continue;
        SCOPED_TRACE(c.text);
        auto style = styleWith(c.font);
        EXPECT_EQ(overlayMissingGlyphs(c.text, style), c.missing);
        auto line = overlayShapeLine(c.text, style);
        ASSERT_TRUE(line);
        bool fromFallback = false;
        // A run carries the key of the face that draws it and the line carries the key of the
        // style's face, so one differing run is enough to show that a fallback was used.
        for (const auto& r : line->runs) fromFallback = fromFallback || r.fontKey != line->fontKey;
        EXPECT_EQ(fromFallback, c.fallback);
        // The text draws as wide as its pieces: no glyph is lost between faces.
        EXPECT_GT(overlayMeasureText(c.text, style).width, 0);
    }
}

TEST_F(EngineTest, ScriptsShapeWithoutMissingGlyphsInTheirFonts) {
    struct Case {
        std::string font, text;
    };
    const std::vector<Case> cases = {
        {testfonts::kCJK, "今天我们开始讨论新的项目"},
        {testfonts::kLatin, "Today we start the new project"},
        {testfonts::kThai, "วันนี้เราเริ่มโครงการใหม่"},
        {testfonts::kArabic, "اليوم نبدأ المشروع الجديد"},
        {testfonts::kDevanagari, "आज हम नई परियोजना शुरू करते हैं"},
        {testfonts::kCJK, "안녕하세요 여러분"},
    };
    for (const auto& c : cases) {
        if (!testfonts::have(c.font)) continue;
        auto style = styleWith(c.font);
        EXPECT_EQ(overlayMissingGlyphs(c.text, style), 0) << c.text;
        SizeF size = overlayMeasureText(c.text, style);
        EXPECT_GT(size.width, 30) << c.text;
        // The image is made exactly as wide as the measured text. Ink spanning more than half of
        // it then shows that measuring and drawing agree, and that the line was not drawn as a few
        // stray marks.
        auto img = renderOverlayTextLine(c.text, LinePass::Text, size.width, overlayTextLineHeight(style), style);
        ASSERT_TRUE(img);
        Bounds b = inkBounds(*img);
        ASSERT_FALSE(b.empty()) << c.text;
        EXPECT_GT(b.maxX - b.minX, size.width / 2) << c.text;
    }
}

// One collection file holds a face for each language, and the style here names no face. Kana must
// lead to the JP face and Hangul to the KR face, while plain Han text falls to SC.
TEST_F(EngineTest, CollectionFaceFollowsTheTextsLanguage) {
    REQUIRE_FONT(testfonts::kCJK);
    int sc = collectionFaceWithTag(testfonts::kCJK, " SC");
    int kr = collectionFaceWithTag(testfonts::kCJK, " KR");
    int jp = collectionFaceWithTag(testfonts::kCJK, " JP");
    ASSERT_GE(sc, 0);
    ASSERT_GE(kr, 0);
    // If both tags led to the same face, the key comparisons below could pass without any choice
    // having been made.
    ASSERT_NE(sc, kr);
    auto style = styleWith(testfonts::kCJK);
    auto zh = overlayShapeLine("你好", style);
    auto ko = overlayShapeLine("안녕", style);
    auto ja = overlayShapeLine("こんにちは", style);
    ASSERT_TRUE(zh && ko && ja);
    // A font key is the file path, a bar and the face index within the file, so two faces of one
    // collection have different keys although the path is the same.
    EXPECT_EQ(zh->fontKey, testfonts::kCJK + "|" + std::to_string(sc));
    EXPECT_EQ(ko->fontKey, testfonts::kCJK + "|" + std::to_string(kr));
    EXPECT_EQ(ja->fontKey, testfonts::kCJK + "|" + std::to_string(jp));
}

// A Japanese line of Han characters alone gives the text no hint: the style's language picks the
// face, and the two faces never share a cached measure or image.
TEST_F(EngineTest, CollectionFaceFollowsTheStylesLanguageWhereTheTextDoesNotTell) {
    REQUIRE_FONT(testfonts::kCJK);
    const int sc = collectionFaceWithTag(testfonts::kCJK, " SC");
    const int jp = collectionFaceWithTag(testfonts::kCJK, " JP");
    const int kr = collectionFaceWithTag(testfonts::kCJK, " KR");
    ASSERT_GE(jp, 0);
    ASSERT_NE(sc, jp);
    struct Case {
        const char* language;
        const char* text;
        int face;
    };
    // The same Han text "大規模言語" goes to JP with language "ja" and to SC with an empty one. Kana
    // still selects JP without a language, and a language with no Han face of its own, such as
    // "en", ends at SC like the empty one.
    for (const auto& c : std::vector<Case>{
             {"ja", "大規模言語モデル", jp},
             {"ja", "大規模言語", jp},
             {"ja", "直骨。", jp},
             {"ko", "韓國語", kr},
             {"ko", "안녕", kr},
             {"zh", "大规模语言", sc},
             {"", "大規模言語", sc},
             {"", "こんにちは", jp},
             {"en", "直骨", sc},
         }) {
        SCOPED_TRACE(std::string(c.language) + " " + c.text);
        auto style = styleWith(testfonts::kCJK);
        style.language = c.language;
        auto line = overlayShapeLine(c.text, style);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->fontKey, testfonts::kCJK + "|" + std::to_string(c.face));
    }
    // The second style is a copy of the first, so language is the one field that can make the two
    // ids differ.
    auto ja = styleWith(testfonts::kCJK), zh = ja;
    ja.language = "ja";
    zh.language = "zh";
    EXPECT_NE(overlayStyleId(ja), overlayStyleId(zh));
}

TEST_F(EngineTest, RightToLeftWhenAnyArabicOrHebrewRune) {
    REQUIRE_FONT(testfonts::kArabic);
    auto style = styleWith(testfonts::kArabic);
    // The text starts with Latin letters on purpose: a single Arabic letter anywhere makes the
    // whole line run right to left, whatever comes first.
    auto line = overlayShapeLine("abc مرحبا", style);
    ASSERT_TRUE(line);
    ASSERT_GE(line->runs.size(), 2u);
    // Drawn right to left: the Arabic run comes first from the left, the Latin word last.
    EXPECT_TRUE(line->runs.front().rightToLeft);
    EXPECT_FALSE(line->runs.back().rightToLeft);
    auto x = overlayRunePositions("abc مرحبا", style);
    // Positions are counted per character, not per byte, and stay in text order: 0 to 2 are "abc",
    // 3 is the space and 4 to 8 are the five Arabic letters.
    ASSERT_EQ(x.size(), 9u);
    EXPECT_LT(x[8], x[4]) << "the last Arabic letter is drawn left of the first";
    EXPECT_GT(x[0], x[4]) << "the Latin word stands right of the Arabic one";
    EXPECT_LT(x[0], x[2]) << "the Latin word reads left to right";
    auto ltr = overlayShapeLine("abc def", style);
    ASSERT_TRUE(ltr);
    for (const auto& r : ltr->runs) EXPECT_FALSE(r.rightToLeft);
}

TEST_F(EngineTest, SizeZeroMeasuresAsThirty) {
    REQUIRE_FONT(testfonts::kLatin);
    EXPECT_EQ(overlayMeasureText("Hello", styleWith(testfonts::kLatin, 0)),
              overlayMeasureText("Hello", styleWith(testfonts::kLatin, 30)));
    EXPECT_EQ(overlayTextLineHeight(styleWith(testfonts::kLatin, 0)),
              overlayTextLineHeight(styleWith(testfonts::kLatin, 30)));
}

TEST_F(EngineTest, EmptyTextHasZeroWidthAndTheToolkitsHeight) {
    REQUIRE_FONT(testfonts::kLatin);
    // The replacement returns a height that is easy to recognise, so 37 in the result shows that
    // the toolkit was asked and that the height did not come from the font.
    setToolkitMeasure([](std::string_view, float, const TextStyle&) { return SizeF{0, 37}; });
    SizeF s = overlayMeasureText("", styleWith(testfonts::kLatin));
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 37);
}

// The id must survive four changes made at once: the visible line count, the tab width, a size
// change of 0.001 and spaces around the font path. Any of the ten single changes further down must
// give a new id, because text cached under one style would otherwise be served for another.
TEST_F(EngineTest, StyleKeyIgnoresVisibleLinesAndFontSlotOnly) {
    auto base = styleWith("/fonts/a.ttf");
    std::uint32_t key = overlayStyleId(base);
    auto same = base;
    same.visibleLines = 7;
    same.textStyle.tabWidth = 1003;
    same.textSize += 0.001f;
    same.fontPath = " /fonts/a.ttf ";
    EXPECT_EQ(overlayStyleId(same), key);
    // Each entry is a copy of the base with one field changed, so a failure points to that field
    // alone.
    std::vector<OverlayTextStyle> different(10, base);
    different[0].textSize = 31;
    different[1].textColor.g = 1;
    different[2].shadowColor.a = 9;
    different[3].shadowOffset.x = 2;
    different[4].textStyle.bold = true;
    different[5].textStyle.symbol = true;
    different[6].shadowEnabled = true;
    different[7].fontPath = "/fonts/b.ttf";
    different[8].language = "ko";
    different[9].textStyle.italic = true;
    std::set<std::uint32_t> ids{key};
    for (const auto& d : different) {
        EXPECT_NE(overlayStyleId(d), key);
        ids.insert(overlayStyleId(d));
    }
    // The set merges equal ids. Ten variants and the base must therefore leave 11, which also
    // catches two variants sharing an id, something the comparison with the base alone would miss.
    EXPECT_EQ(ids.size(), different.size() + 1) << "every style its own id";
    // Asked again after others, a style keeps its id.
    EXPECT_EQ(overlayStyleId(base), key);
}

TEST_F(EngineTest, LineHeightGrowsWithPositiveShadowYOnly) {
    REQUIRE_FONT(testfonts::kLatin);
    auto base = styleWith(testfonts::kLatin);
    float h0 = overlayTextLineHeight(base);
    EXPECT_GT(h0, 30);
    auto down = base;
    // A shadow below the text needs room under it, so its y offset is added in full. A shadow to
    // the side or above, as with {5, -3}, must leave the line height as it was.
    down.shadowOffset = {0, 3};
    EXPECT_FLOAT_EQ(overlayTextLineHeight(down), h0 + 3);
    auto up = base;
    up.shadowOffset = {5, -3};
    EXPECT_FLOAT_EQ(overlayTextLineHeight(up), h0);
}

TEST_F(EngineTest, LineHeightIsMeasuredOnlyOnScriptsTheStylesFontDraws) {
    // DejaVu Sans draws Latin, not Devanagari, Thai, Myanmar or Khmer: those come from fallback
    // faces (Myanmar's stacks are far taller), which must not space the style's lines apart.
    REQUIRE_FONT(testfonts::kLatin);
    auto style = styleWith(testfonts::kLatin, 36);
    float own = 0;
    // The expected height comes from the tallest of three Latin samples, two of which carry an
    // accent over a capital. If scripts drawn by fallback faces were measured as well, the result
    // would exceed this sum.
    for (const char* p : {"Mg", "\u00C1g", "A\u0302g"}) own = std::max(own, overlayMeasureText(p, style).height);
    EXPECT_FLOAT_EQ(overlayTextLineHeight(style), own + 18);
    EXPECT_GT(overlayMeasureText("\u1026", style).height, 0) << "Myanmar is drawn, from a fallback face";
}

TEST_F(EngineTest, MeasuresAndDrawsFromManyThreads) {
    REQUIRE_FONT(testfonts::kLatin);
    REQUIRE_FONT(testfonts::kCJK);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 use the CJK font at sizes 18 and 20, threads 1 and 3 the Latin font
            // at 19 and 21. Each thread has a style of its own while all of them share the caches
            // and the faces.
            auto style = styleWith(t % 2 ? testfonts::kLatin : testfonts::kCJK, 18.0f + t);
            for (int i = 0; i < 200; ++i) {
                // The 200 rounds go over 37 distinct texts, so cache misses and hits are mixed.
                // The Han characters send the Latin threads through a fallback face as well.
                std::string text = "line " + std::to_string(i % 37) + " 字幕";
                // Workers only count failures in an atomic, and the main thread asserts once after
                // all of them have been joined.
                if (overlayMeasureText(text, style).width <= 0) ++bad;
                auto img = renderOverlayTextLine(text, LinePass::Text, 200, 40, style);
                if (!img || img->width != 200) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

// Without a cost function the limit counts entries. Storing a new key into a full cache first
// drops half, then adds the key: 4096 - 2048 + 1 = 2049.
TEST(BoundedCacheTest, StoreOverTheLimitDropsHalf) {
    BoundedCache<int> c(4096);
    for (int i = 0; i < 4096; ++i) c.store("k" + std::to_string(i), i);
    EXPECT_EQ(c.size(), 4096u);
    c.store("k5", 55);  // a present key only replaces its value
    EXPECT_EQ(c.size(), 4096u);
    c.store("new", 1);
    EXPECT_EQ(c.size(), 2049u);
    EXPECT_EQ(c.get("new").value_or(-1), 1);
}

// Each entry costs 30 against a limit of 100. The fourth store brings the total to 120, and
// trimming to at most 75 removes two entries, through 90 down to 60.
TEST(BoundedCacheTest, ByCostTheLeastRecentlyUsedGoFirst) {
    struct Case {
        const char* name;
        bool touchFirst;
        std::vector<std::string> kept;
    };
    for (const auto& c : {Case{"untouched", false, {"c", "d"}}, Case{"first looked up", true, {"a", "d"}}}) {
        BoundedCache<std::string> cache(100, [](const std::string&, const std::string&) { return std::size_t{30}; });
        for (const char* k : {"a", "b", "c"}) cache.store(k, k);
        if (c.touchFirst) {
            // Lookups count as use. After a, c, a the order from oldest to newest is b, c, a, so b
            // and c are dropped and a survives although it was stored first.
            cache.get("a");
            cache.get("c");
            cache.get("a");
        }
        cache.store("d", "d");  // 120 over 100: down to three quarters of the limit
        std::vector<std::string> kept;
        cache.forEach([&](const std::string& k, const std::string&) { kept.push_back(k); });
        // The order in which forEach visits entries is not part of what is tested, so the keys are
        // sorted before the comparison.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(cache.total(), 60u) << c.name;
    }
}

TEST_F(EngineTest, LineImagesAreBoundedByTheirBytesAndTheNewestStay) {
    REQUIRE_FONT(testfonts::kCJK);
    auto style = styleWith(testfonts::kCJK, 36);
    float lh = overlayTextLineHeight(style);
    ImagePtr last;
    std::string lastText;
    for (int i = 0; i < 300; ++i) {
        lastText = "字幕第" + std::to_string(i) + "行 subtitle line";
        last = renderOverlayTextLine(lastText, LinePass::Text, 1200, lh, style);
        // The bound is checked after each drawing, not just at the end, so even a brief overrun
        // fails the test.
        ASSERT_LE(overlayCacheStats().lineImageBytes, kOverlayLineImageCacheBytes);
    }
    auto stats = overlayCacheStats();
    // Together these two checks show that images were dropped, since fewer than 300 remain, and
    // that the cache was not simply emptied, since more than half of its bytes are in use.
    EXPECT_GT(stats.lineImageBytes, kOverlayLineImageCacheBytes / 2);
    EXPECT_LT(stats.lineImageEntries, 300u);
    EXPECT_EQ(renderOverlayTextLine(lastText, LinePass::Text, 1200, lh, style), last);  // still cached
    // A line drawn without being remembered is neither looked for nor kept.
    auto transient = renderOverlayTextLine("正在显示的一行", LinePass::Text, 1200, lh, style, LineImageCaching::Skip);
    // Images are compared by pointer here. The first one is still held in `transient`, so its
    // address cannot be reused and a different pointer really means a new drawing.
    EXPECT_NE(renderOverlayTextLine("正在显示的一行", LinePass::Text, 1200, lh, style, LineImageCaching::Skip), transient);
    EXPECT_EQ(overlayCacheStats().lineImageEntries, stats.lineImageEntries);
}

// Characters first .. first + count - 1 as lines of `perLine` each.
std::vector<std::string> linesOfCharacters(char32_t first, int count, int perLine) {
    std::vector<std::string> lines;
    // The inner bound lets the last line be shorter when count is not a multiple of perLine. With
    // 12000 characters and 40 per line the result is 300 full lines.
    for (int i = 0; i < count; i += perLine) {
        std::u32string runes;
        for (int k = i; k < std::min(count, i + perLine); ++k) runes.push_back(first + static_cast<char32_t>(k));
        lines.push_back(core::utf8::fromRunes(runes));
    }
    return lines;
}

TEST_F(EngineTest, GlyphsAreBoundedByTheirBytesKeepWhatIsReusedAndDrawAsFromAFreshCache) {
    struct Case {
        std::string font;
        float size;
        char32_t first;  // a run of distinct characters from here
        int count;
        std::size_t limit;
        std::string reused;  // drawn between every two lines, as a talk's common words are
    };
    const std::vector<Case> cases = {
        {testfonts::kCJK, 36, 0x4E00, 12000, kOverlayGlyphCacheBytes, "我们的产品"},  // the default limit
        {testfonts::kCJK, 24, 0xAC00, 6000, std::size_t{256} << 10, "서비스 품질"},
        {testfonts::kLatin, 30, 0x4E00, 3000, std::size_t{512} << 10, "Hello 你好"},  // glyphs of a fallback face
    };
    // Lists which coverage objects a plan uses, not their pixels. Equal lists mean that the cache
    // handed out the same glyphs again, where a pixel comparison would also accept glyphs
    // rasterised anew.
    const auto glyphsOf = [](const LinePiecePlan& plan) {
        std::vector<const GlyphCoverage*> out;
        for (const auto& g : plan.glyphs) out.push_back(g.coverage.get());
        return out;
    };
    for (const auto& c : cases) {
        if (!testfonts::have(c.font)) continue;
        SCOPED_TRACE(c.font + " " + std::to_string(c.limit));
        overlayClearTextCaches();
        // The two smaller limits make the cache overflow with fewer characters, which keeps the
        // test short while still forcing glyphs out many times.
        setOverlayGlyphCacheBytes(c.limit);
        const auto style = styleWith(c.font, c.size);
        const float lh = overlayTextLineHeight(style);
        const auto lines = linesOfCharacters(c.first, c.count, 40);
        // The reused text is planned first, so its glyphs are the oldest in the cache. They can
        // outlast the flood of new characters only if repeated use protects them; dropping by age
        // of insertion would lose them first.
        const auto reused = glyphsOf(planOverlayTextLine(c.reused, LinePass::Text, 400, lh, style));
        ASSERT_FALSE(reused.empty());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Full-width characters are about one size wide, so 40 of them at size 36 need 1440
            // pixels, and 20 are added as margin. Line images are skipped so that glyphs, not
            // finished lines, serve each drawing.
            renderOverlayTextLine(lines[i], LinePass::Text, 40 * c.size + 20, lh, style, LineImageCaching::Skip);
            const auto stats = overlayCacheStats();
            ASSERT_LE(stats.glyphBytes, c.limit) << i;
            // The glyphs drawn all along are the very ones rasterised first.
            ASSERT_EQ(glyphsOf(planOverlayTextLine(c.reused, LinePass::Text, 400, lh, style)), reused) << i;
        }
        // Full, not emptied whole: the cache stays near its limit once it got there.
        const auto stats = overlayCacheStats();
        // Being at 90 percent after so many overflows means that little is dropped at a time. A
        // cut to three quarters, as BoundedCache makes by cost, could leave the total below this
        // mark.
        EXPECT_GT(stats.glyphBytes, c.limit * 9 / 10);
        EXPECT_LT(stats.glyphEntries, static_cast<std::size_t>(c.count));
        // A line whose glyphs went long ago draws the same pixels as from a fresh cache.
        const auto churned = renderOverlayTextLine(lines.front(), LinePass::Text, 40 * c.size + 20, lh, style,
                                                   LineImageCaching::Skip);
        // The comparison drawing must start with no glyphs at all, and the zero count below
        // confirms that. The default limit is put back at the same point, so the fresh drawing is
        // not affected by the small one.
        overlayClearTextCaches();
        setOverlayGlyphCacheBytes(kOverlayGlyphCacheBytes);
        EXPECT_EQ(overlayCacheStats().glyphEntries, 0u);
        const auto fresh = renderOverlayTextLine(lines.front(), LinePass::Text, 40 * c.size + 20, lh, style,
                                                 LineImageCaching::Skip);
        ASSERT_EQ(churned->width, fresh->width);
        ASSERT_EQ(churned->height, fresh->height);
        // Two blank images would also be equal, so the fresh one must contain ink before the pixel
        // comparison means anything.
        EXPECT_FALSE(inkBounds(*fresh).empty());
        EXPECT_TRUE(churned->rgba == fresh->rgba);
    }
    setOverlayGlyphCacheBytes(kOverlayGlyphCacheBytes);
}

TEST_F(EngineTest, OneCopyOfAFontFileServesEveryFaceAndSizeAndTheSizesAreBounded) {
    REQUIRE_FONT(testfonts::kCJK);
    // Only the sizes this test makes stay.
    setOverlaySizedFaceLimit(1);
    overlayMeasureText("你好", styleWith(testfonts::kCJK, 20));
    ASSERT_EQ(overlayCacheStats().fontFiles, 1u);
    setOverlaySizedFaceLimit(kOverlaySizedFaceLimit);
    const float before = overlayMeasureText("你好 한국어", styleWith(testfonts::kCJK, 20)).width;
    // A sweep of the size slider over the Chinese and the Korean face of the collection.
    for (int size = 10; size <= 110; ++size) {
        overlayMeasureText("你好", styleWith(testfonts::kCJK, static_cast<float>(size)));
        overlayMeasureText("한국어", styleWith(testfonts::kCJK, static_cast<float>(size)));
        auto stats = overlayCacheStats();
        ASSERT_LE(stats.fontFaces, kOverlaySizedFaceLimit) << size;
        ASSERT_EQ(stats.fontFiles, 1u) << size;
    }
    // Remembered widths are cleared so that the next call measures again. The width must equal the
    // earlier one exactly, even after the sweep has cycled through the sized faces.
    overlayClearTextCaches();
    EXPECT_EQ(overlayMeasureText("你好 한국어", styleWith(testfonts::kCJK, 20)).width, before);
    auto img = renderOverlayTextLine("你好", LinePass::Text, 200, 60, styleWith(testfonts::kCJK, 20));
    EXPECT_FALSE(inkBounds(*img).empty());
}

TEST_F(EngineTest, MeasureCacheStaysWithinItsBound) {
    REQUIRE_FONT(testfonts::kLatin);
    auto style = styleWith(testfonts::kLatin, 12);
    // One text more than 4096 triggers a single halving, with the same arithmetic as in
    // BoundedCacheTest: 2048 kept and the new one added.
    for (int i = 0; i < 4097; ++i) overlayMeasureText("w" + std::to_string(i), style);
    EXPECT_EQ(overlayCacheStats().measureEntries, 2049u);
}

TEST_F(EngineTest, BrokenFontIsSetAsideForThreeSecondsAndFailuresAreNotCached) {
    REQUIRE_FONT(testfonts::kLatin);
    REQUIRE_FONT(testfonts::kCJK);
    std::atomic<std::int64_t> nowMs{1'000'000};
    // Time advances only when the test adds to nowMs, so the three seconds pass at once and their
    // exact edge can be tested.
    setOverlayClock([&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); });
    auto theme = loadFontResource(testfonts::kCJK);
    setThemeFontLookup([theme](const TextStyle&) { return theme; });
    setToolkitMeasure([](std::string_view, float, const TextStyle&) { return SizeF{1, 1}; });
    std::vector<std::string> logs;
    core::setLogSink([&](std::string_view l) { logs.emplace_back(l); });
    std::atomic<bool> failing{true};
    setOverlayFaultHook([&](std::string_view stage, const OverlayTextStyle& s) {
        // The fault is limited to the Latin file and the measuring stage. The theme font goes
        // through the same code and must keep working, or the fallback could not be observed.
        if (failing && s.fontPath == testfonts::kLatin && stage == "measure") throw std::runtime_error("boom");
    });

    auto style = styleWith(testfonts::kLatin);
    // The call that hits the fault does not throw to its caller: it returns the toolkit's size,
    // here {1, 1}, and sets the font aside for later calls.
    EXPECT_EQ(overlayMeasureText("Hello", style), (SizeF{1, 1}));
    EXPECT_TRUE(overlayFontIsBroken(testfonts::kLatin));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("overlay font disabled after render panic: " + testfonts::kLatin + " (boom)"),
              std::string::npos);
    // The trimmed path names the same font.
    EXPECT_TRUE(overlayFontIsBroken("  " + testfonts::kLatin + " "));

    // The fault is gone from here on, yet the font must still be avoided. This shows that the
    // waiting time, not a repeated failure, keeps it out of use.
    failing = false;
    bool fellBack = false;
    auto r = overlayFontResource(style, &fellBack);
    ASSERT_TRUE(r);
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(r->path, theme->path);
    // Measured with the theme font meanwhile, and not remembered.
    SizeF during = overlayMeasureText("Hello", style);
    EXPECT_GT(during.width, 1);
    // A width taken from the theme font would be wrong as soon as the style's own font returns, so
    // it must not be stored under this style.
    EXPECT_EQ(overlayCacheStats().measureEntries, 0u);

    // Exactly 3000 ms is already enough, so the font is usable again at the edge itself and not
    // just after it.
    nowMs += 3000;
    EXPECT_FALSE(overlayFontIsBroken(testfonts::kLatin));
    r = overlayFontResource(style, &fellBack);
    EXPECT_FALSE(fellBack);
    EXPECT_EQ(r->path, testfonts::kLatin);
    SizeF after = overlayMeasureText("Hello", style);
    EXPECT_NE(after, (SizeF{1, 1}));
    EXPECT_EQ(overlayCacheStats().measureEntries, 1u);
}

TEST_F(EngineTest, FailedLineImageIsNotCached) {
    REQUIRE_FONT(testfonts::kLatin);
    std::atomic<std::int64_t> nowMs{5'000'000};
    setOverlayClock([&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); });
    core::setLogSink([](std::string_view) {});
    std::atomic<bool> failing{true};
    setOverlayFaultHook([&](std::string_view stage, const OverlayTextStyle&) {
        if (failing && stage == "render") throw std::runtime_error("raster");
    });
    auto style = styleWith(testfonts::kLatin);
    // A failed drawing gives a blank image instead of null, and it must stay out of the cache, or
    // the line would remain blank after the font has recovered.
    auto blank = renderOverlayTextLine("Hello", LinePass::Text, 200, 60, style);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(inkBounds(*blank).empty());
    EXPECT_EQ(overlayCacheStats().lineImageEntries, 0u);
    failing = false;
    // Clearing the fault is not enough, because the failed drawing also set the font aside. The
    // clock has to pass the three seconds before the font is tried again.
    nowMs += 3001;
    auto drawn = renderOverlayTextLine("Hello", LinePass::Text, 200, 60, style);
    EXPECT_FALSE(inkBounds(*drawn).empty());
    EXPECT_EQ(overlayCacheStats().lineImageEntries, 1u);
    // A repeat comes from the cache.
    EXPECT_EQ(renderOverlayTextLine("Hello", LinePass::Text, 200, 60, style).get(), drawn.get());
}

TEST_F(EngineTest, WithoutAnyFontMeasuringFallsBackAndIsNotCached) {
    // The replacement counts 10 per byte, so "abc" must come back as 30 by 20 if the toolkit's
    // answer is passed on unchanged.
    setToolkitMeasure([](std::string_view t, float, const TextStyle&) { return SizeF{float(t.size()) * 10, 20}; });
    auto style = styleWith("/nonexistent/font.ttf");
    EXPECT_EQ(overlayMeasureText("abc", style), (SizeF{30, 20}));
    EXPECT_EQ(overlayCacheStats().measureEntries, 0u);
    auto img = renderOverlayTextLine("abc", LinePass::Text, 50, 20, style);
    EXPECT_TRUE(inkBounds(*img).empty());
    EXPECT_EQ(overlayCacheStats().lineImageEntries, 0u);
    // Line breaks found with fallback widths would be wrong once a font is available, so wrapping
    // must not remember them either.
    wrapOverlayText("abc def ghi", 40, style);
    EXPECT_EQ(overlayCacheStats().wrapEntries, 0u);
}

TEST_F(EngineTest, TwoFilesOfTheSameNameAreDifferentFonts) {
    REQUIRE_FONT(testfonts::kLatin);
    REQUIRE_FONT(testfonts::kThai);
    // The process id in the directory name keeps test runs going on at the same time from
    // overwriting or deleting each other's fonts.
    auto dir = std::filesystem::temp_directory_path() / ("display_fonts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::copy_file(testfonts::kLatin, dir / "a" / "Font.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(testfonts::kThai, dir / "b" / "Font.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    auto a = styleWith((dir / "a" / "Font.ttf").string());
    // The detour through ".." names the same file in another spelling, so the font must load from
    // a path that is not in its simplest form.
    auto b = styleWith((dir / "b" / ".." / "b" / "Font.ttf").string());
    // Thai text tells the two files apart: the copy of the Latin font has to borrow a face for it,
    // while the copy of the Thai font draws it itself. Keys built from the file name alone would
    // mix them up.
    auto la = overlayShapeLine("สวัสดี", a);
    auto lb = overlayShapeLine("สวัสดี", b);
    ASSERT_TRUE(la && lb);
    EXPECT_NE(la->fontKey, lb->fontKey);
    ASSERT_FALSE(la->runs.empty());
    EXPECT_NE(la->runs.front().fontKey, la->fontKey) << "the Latin font draws Thai from a fallback face";
    ASSERT_FALSE(lb->runs.empty());
    EXPECT_EQ(lb->runs.front().fontKey, lb->fontKey) << "the Thai font draws Thai itself";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanta::display::text
