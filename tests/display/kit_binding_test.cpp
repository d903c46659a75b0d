/*
 * Checks the display code through what the toolkit gets from it: the child objects of the stream
 * display, and the theme that is installed on an app. The theme also feeds the text engine, which
 * then finds fonts for styles that name no file. That link outlives a test and has to be cut at
 * its end.
 */
#include <gtest/gtest.h>

#include "display/styles/app_font_theme.hpp"
#include "display/stream/source_stream_display.hpp"
#include "display/text/overlay_text.hpp"
#include "font_fixture.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"

namespace orvanta::display {
namespace {

// Counts the pixels that are not fully transparent. The data is RGBA, so alpha is byte 3 of each
// group of four: 3, 7, 11 and so on.
int inkPixels(const kit::ImageData& img) {
    int n = 0;
    for (std::size_t i = 3; i < img.rgba.size(); i += 4)
        if (img.rgba[i] > 0) ++n;
    return n;
}

TEST(SourceStreamDisplayTest, RendererPlacesOneImagePerLineSlot) {
    REQUIRE_FONT(testfonts::kCJK);
    auto display = SourceStreamDisplay::New();
    SourceStreamStyle st;
    st.fontPath = testfonts::kCJK;
    st.textSize = 24;
    st.visibleLines = 3;
    st.backgroundColor = {1, 2, 3, 255};
    display->SetStyle(st);
    display->SetStreaming("今天我们开始", "live");
    display->Resize({600, 300});

    kit::Objects objects;
    display->collectChildren(objects);
    // Two fixed objects, the background first, then one image per visible line, so the line slots
    // are at indices 2, 3 and 4.
    ASSERT_EQ(objects.size(), 2u + 3u);
    auto* background = dynamic_cast<kit::Rectangle*>(objects[0].get());
    ASSERT_TRUE(background);
    EXPECT_EQ(background->FillColor(), (core::Rgba{1, 2, 3, 255}));
    EXPECT_EQ(background->Size(), (kit::SizeF{600, 300}));
    auto* first = dynamic_cast<kit::Image*>(objects[2].get());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Visible());
    ASSERT_TRUE(first->Pixels());
    EXPECT_GT(inkPixels(*first->Pixels()), 50);
    EXPECT_EQ(first->Position(), (kit::PointF{st.padding, st.padding}));
    // The short text fills one line; the unused slots stay in the list but are hidden.
    EXPECT_FALSE(objects[3]->Visible());
    EXPECT_FALSE(objects[4]->Visible());

    // A feed change refreshes the widget: a long text fills the slots with its last lines.
    std::string longText;
    // At size 24, sixty full-width characters run to about 1440 units, which takes at least three
    // lines in a width of 600.
    for (int i = 0; i < 60; ++i) longText += "字";
    display->SetStreaming(longText, "");
    // Cleared so that indices 2 to 4 refer to the new collection.
    objects.clear();
    display->collectChildren(objects);
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(objects[i]->Visible()) << i;

    EXPECT_EQ(display->MinSize().width, 320);
}

TEST(AppFontThemeTest, InstallsTheThemeAndFeedsTheTextEngine) {
    REQUIRE_FONT(testfonts::kCJK);
    auto app = kit::App::New("com.orvanta.display-test");
    auto theme = setCJKFontIfNeeded(app.get(), "");
    ASSERT_TRUE(theme);
    EXPECT_EQ(app->GetTheme(), theme);
    EXPECT_EQ(theme->Color("background", kit::ThemeVariant::Light), (core::Rgba{22, 22, 22, 255}));
    auto regular = theme->Font(kit::TextStyle{});
    ASSERT_TRUE(regular);
    // A style without a font file is drawn with the theme's CJK font.
    text::OverlayTextStyle style;
    style.textSize = 24;
    EXPECT_EQ(text::overlayMissingGlyphs("你好 hello", style), 0);
    theme->SetDisplayFontForTabWidth(1000, testfonts::kLatin);
    // The tab width selects the slot here and is no real tab stop; 1000 leads to the font set one
    // line above.
    style.textStyle.tabWidth = 1000;
    auto slotLine = text::overlayShapeLine("hello", style);
    ASSERT_TRUE(slotLine);
    EXPECT_EQ(slotLine->fontKey, testfonts::kLatin + "|0");  // the slot's font draws the text
    // Every language that names the same display font shares one copy of the file.
    std::size_t loads = theme->fontFileLoads();
    for (int slot = 1001; slot < 1021; ++slot) theme->SetDisplayFontForTabWidth(slot, testfonts::kLatin);
    theme->SetDisplayFontForTabWidth(1021, std::string(" ") + testfonts::kLatin + " ");
    // Twenty slots and one path with spaces around it may cost one further load at most, so the
    // path has to be trimmed before the file is looked up.
    EXPECT_LE(theme->fontFileLoads(), loads + 1);
    EXPECT_EQ(setCJKFontIfNeeded(nullptr, ""), nullptr);
    // Without this reset, later tests in the same process would still find their fonts through
    // this test's theme.
    text::setThemeFontLookup(nullptr);
    text::setToolkitMeasure(nullptr);
}

}  // namespace
}  // namespace orvanta::display
