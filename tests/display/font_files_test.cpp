/*
 * Builds small font folder trees under the temporary directory and checks which file the font
 * search, the display font list and the theme choose from them. These tests compare names and
 * paths, so files holding placeholder text serve as fonts. A list from listDisplayFonts goes on to
 * resolveDisplayFont, and the paths in a ScriptFontPaths go on to a FontTheme, which picks a font
 * from the flags and the tab width of a text style. The tests that look at installed fonts skip
 * when the font they need is absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "display/text/font_files.hpp"
#include "display/text/font_theme.hpp"
#include "display/text/overlay_text.hpp"
#include "font_fixture.hpp"

namespace fs = std::filesystem;

namespace orvanta::display::text {
namespace {

// Gives a test an empty folder of its own as root and removes it afterwards.
class FontFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folders.
        root = fs::temp_directory_path() / ("display_font_folders_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an aborted run with the same process id would add its files to the
        // lists compared below.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // Creates the parent folders first, because an ofstream does not, and returns the full path so
    // that it can be handed straight to a theme. The content is not a font, so callers can rely on
    // the name and the existence of the file but not on drawing with it.
    fs::path touch(const fs::path& rel) {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "font bytes";
        return p;
    }
    fs::path root;
};

TEST_F(FontFolders, FolderOrderOutranksNameOrderAndOnlyFontFilesCount) {
    touch("app/assets/fonts/NotoSans-Regular.ttf");
    touch("sys/Arial.ttf");
    std::vector<FontFolderGroup> groups = {
        {FontFolderGroup::Kind::Application, {root / "app/assets/fonts"}},
        {FontFolderGroup::Kind::System, {root / "sys"}},
    };
    // Both groups hold a listed name and the earlier group wins. Once its file is removed, the
    // same call with the same groups falls through to the system folder, so the search looks at
    // the disk again on each call.
    EXPECT_EQ(firstExistingFont(groups, latinFontNames()), (root / "app/assets/fonts/NotoSans-Regular.ttf").string());
    fs::remove(root / "app/assets/fonts/NotoSans-Regular.ttf");
    EXPECT_EQ(firstExistingFont(groups, latinFontNames()), (root / "sys/Arial.ttf").string());

    // A folder with a font's name, or a file of another kind, is never chosen.
    fs::create_directories(root / "odd/a.ttf");
    touch("odd/b.txt");
    touch("odd/c.TTF");
    std::vector<FontFolderGroup> odd = {{FontFolderGroup::Kind::Application, {root / "odd"}}};
    // The names are tried in turn: a.ttf is a folder, b.txt is not a font file, and the empty name
    // joined to the folder gives the folder itself. That leaves c.TTF, which also shows that the
    // case of the extension does not matter.
    EXPECT_EQ(firstExistingFont(odd, {"a.ttf", "b.txt", "", "c.TTF"}), (root / "odd/c.TTF").string());
    // With no usable candidate left, the result is an empty string.
    EXPECT_EQ(firstExistingFont(odd, {"a.ttf", "b.txt"}), "");

    // The system folders count as one folder: the name order decides between its subfolders.
    touch("sys2/dejavu/DejaVuSans.ttf");
    touch("sys2/noto/NotoSans-Regular.ttf");
    std::vector<FontFolderGroup> sys = {
        {FontFolderGroup::Kind::System, {root / "sys2/dejavu", root / "sys2/noto"}}};
    // The dejavu folder is listed first, yet the Noto file wins, because within one system group
    // the position of the name counts before the position of the folder.
    EXPECT_EQ(firstExistingFont(sys, latinFontNames()), (root / "sys2/noto/NotoSans-Regular.ttf").string());
}

TEST_F(FontFolders, DisplayFontsAreListedSortedAndResolvedIgnoringCase) {
    touch("exe/assets/disFonts/b.ttf");
    touch("exe/assets/disFonts/A.otf");
    touch("exe/assets/disFonts/readme.txt");
    touch("cwd/assets/disFonts/b.ttf");
    touch("cwd/assets/disFonts/C.ttc");
    auto options = listDisplayFonts({root / "exe/assets/disFonts", root / "cwd/assets/disFonts"}, {});
    // Five files give three options: readme.txt is no font, and the second b.ttf is dropped in
    // favour of the one in the earlier folder. The order A, b, C ignores case; by byte value C
    // (67) would stand before b (98).
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], (DisplayFontOption{"A", (root / "exe/assets/disFonts/A.otf").string()}));
    EXPECT_EQ(options[1], (DisplayFontOption{"b", (root / "exe/assets/disFonts/b.ttf").string()}));
    EXPECT_EQ(options[2].Name, "C");
    // A file name in another case, the bare name, the full path and a name with spaces around it
    // must all lead to the same option.
    for (const std::string& text : std::vector<std::string>{"a.OTF", "A", (root / "exe/assets/disFonts/A.otf").string(), "  a  "}) {
        auto found = resolveDisplayFont(options, text);
        ASSERT_TRUE(found) << text;
        EXPECT_EQ(found->Name, "A");
    }
    // Empty text and an unknown name give no option at all; neither falls back to the first one in
    // the list.
    EXPECT_FALSE(resolveDisplayFont(options, ""));
    EXPECT_FALSE(resolveDisplayFont(options, "missing.ttf"));
}

// The console's own display fonts come first, in their folders' order; the installed Noto fonts
// that stand in for the ones the Windows installation ships follow, unless an own file has the
// name; other installed fonts are not offered.
TEST_F(FontFolders, OwnDisplayFontsLeadAndSystemFontsOnlyStandIn) {
    touch("exe/assets/disFonts/zeta.ttf");
    touch("exe/assets/disFonts/Alpha.otf");
    touch("cwd/assets/disFonts/NotoSans-Bold.ttf");
    touch("sys/noto/NotoSans-Bold.ttf");
    touch("sys/noto/NotoSansThai-Bold.ttf");
    touch("sys/noto/NotoSansArabic-Regular.ttf");
    touch("sys/noto/NotoSansHebrew-Regular.ttf");
    touch("sys/dejavu/DejaVuSans.ttf");
    auto options = listDisplayFonts({root / "exe/assets/disFonts", root / "cwd/assets/disFonts"},
                                    {root / "sys/noto", root / "sys/dejavu"});
    std::vector<std::string> names;
    for (const auto& o : options) names.push_back(o.Name);
    // NotoSans-Bold stands between Alpha and zeta although it lies in the second own folder, so
    // the own fonts are sorted by name across their folders. The system copy of it gives way, and
    // NotoSansHebrew-Regular and DejaVuSans are left out although their files exist.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "NotoSans-Bold", "zeta", "NotoSansArabic-Regular",
                                               "NotoSansThai-Bold"}));
    // The names alone cannot tell which of the two NotoSans-Bold files was kept; the path can.
    EXPECT_EQ(resolveDisplayFont(options, "NotoSans-Bold.ttf")->Path, (root / "cwd/assets/disFonts/NotoSans-Bold.ttf").string());
    EXPECT_EQ(resolveDisplayFont(options, "NotoSansThai-Bold.ttf")->Path, (root / "sys/noto/NotoSansThai-Bold.ttf").string());
}

TEST_F(FontFolders, SystemScriptFontsAreOfferedWhenInstalled) {
    REQUIRE_FONT(testfonts::kThai);
    auto options = listDisplayFonts({}, systemFontDirs());
    auto thai = resolveDisplayFont(options, "NotoSansThai-Regular.ttf");
    ASSERT_TRUE(thai);
    EXPECT_EQ(thai->Path, testfonts::kThai);
}

TEST_F(FontFolders, ThemeChoosesSlotThenScriptThenDisplayThenRegular) {
    // Filled by position: Chinese, Latin, Arabic, Korean, Thai.
    ScriptFontPaths paths{touch("zh.ttf").string(), touch("latin.ttf").string(), touch("ar.ttf").string(),
                          touch("ko.ttf").string(), touch("th.ttf").string()};
    // The theme takes these placeholder files as fonts, so it does not check that the bytes are a
    // font when it loads them.
    FontTheme theme(paths, "");
    // A theme may have no font for a style and then returns null, which shows here as "none".
    auto nameOf = [&](TextStyle s) {
        auto f = theme.font(s);
        return f ? f->name : std::string("none");
    };
    EXPECT_EQ(nameOf({}), "zh.ttf");
    // The style flags act as script selectors: monospace asks for Latin, symbol for Arabic, italic
    // for Korean, and bold with italic for Thai. No flag gives the Chinese font.
    EXPECT_EQ(nameOf({.monospace = true}), "latin.ttf");
    EXPECT_EQ(nameOf({.symbol = true}), "ar.ttf");
    EXPECT_EQ(nameOf({.italic = true}), "ko.ttf");
    EXPECT_EQ(nameOf({.bold = true, .italic = true}), "th.ttf");

    theme.setDisplayFont(touch("display.ttf").string());
    // The display font takes over plain bold and monospace text, but bold with italic still means
    // Thai.
    EXPECT_EQ(nameOf({.bold = true}), "display.ttf");
    EXPECT_EQ(nameOf({.monospace = true}), "display.ttf");
    EXPECT_EQ(nameOf({.bold = true, .italic = true}), "th.ttf");

    theme.setDisplayFontForTabWidth(1000, touch("slot.ttf").string());
    // A font set for a tab width comes before the script font, so the symbol flag no longer leads
    // to ar.ttf.
    EXPECT_EQ(nameOf({.symbol = true, .tabWidth = 1000}), "slot.ttf");
    // A blank path clears the slot, and the lookup falls back to the display font.
    theme.setDisplayFontForTabWidth(1000, "  ");
    EXPECT_EQ(nameOf({.tabWidth = 1000}), "display.ttf");
    // Width 0 cannot be a slot: the font set for it is ignored.
    theme.setDisplayFontForTabWidth(0, touch("zero.ttf").string());
    EXPECT_EQ(nameOf({.tabWidth = 0}), "display.ttf");
    // An unreadable file registers nothing usable.
    theme.setDisplayFontForTabWidth(1001, (root / "missing.ttf").string());
    EXPECT_EQ(nameOf({.tabWidth = 1001}), "display.ttf");

    FontTheme bare(ScriptFontPaths{}, "");
    EXPECT_EQ(bare.font({}), nullptr);
}

TEST(FontThemeColours, OverridesInEveryVariant) {
    EXPECT_EQ(fontThemeColorOverride("background"), (core::Rgba{22, 22, 22, 255}));
    EXPECT_EQ(fontThemeColorOverride("button"), (core::Rgba{12, 12, 12, 255}));
    EXPECT_EQ(fontThemeColorOverride("disabled"), (core::Rgba{178, 178, 178, 255}));
    // A colour name without an override gives an empty result, not a default colour.
    EXPECT_FALSE(fontThemeColorOverride("foreground"));
}

TEST(SystemFonts, DebianScriptFontsAreFound) {
    if (!testfonts::have(testfonts::kCJK)) GTEST_SKIP();
    ScriptFontPaths found = findScriptFonts({{FontFolderGroup::Kind::System, systemFontDirs()}});
    // One collection file holds both scripts, so the two paths are equal and only the face index
    // checked at the end tells the fonts apart.
    EXPECT_EQ(found.chinese, testfonts::kCJK);
    EXPECT_EQ(found.korean, testfonts::kCJK);
    // Thai and Arabic are separate files, which may be absent where the CJK collection is
    // installed.
    if (testfonts::have(testfonts::kThai)) {
        EXPECT_EQ(found.thai, testfonts::kThai);
    }
    if (testfonts::have(testfonts::kArabic)) {
        EXPECT_EQ(found.arabic, testfonts::kArabic);
    }
    EXPECT_FALSE(found.latin.empty());
    // The regular font is the collection's simplified-Chinese face, the Korean font its Korean face.
    FontTheme theme(found, "");
    auto regular = theme.font({});
    auto korean = theme.font({.italic = true});
    ASSERT_TRUE(regular && korean);
    EXPECT_EQ(regular->faceIndex, collectionFaceWithTag(testfonts::kCJK, " SC"));
    EXPECT_EQ(korean->faceIndex, collectionFaceWithTag(testfonts::kCJK, " KR"));
}

}  // namespace
}  // namespace orvanta::display::text
