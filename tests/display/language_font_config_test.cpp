#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "display/language_font_config.hpp"

namespace fs = std::filesystem;

namespace orvanta::display {
namespace {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("display_langfont_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        oldCwd = fs::current_path();
        ::unsetenv("ORVANTA_CONFIG_DIR");
    }
    void TearDown() override {
        fs::current_path(oldCwd);
        ::unsetenv("ORVANTA_CONFIG_DIR");
        fs::remove_all(root);
    }
    void write(const fs::path& p, std::string_view body) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << body;
    }
    fs::path root, oldCwd;
};

TEST_F(ConfigTest, PathResolution) {
    ::setenv("ORVANTA_CONFIG_DIR", (root / "cfg").c_str(), 1);
    EXPECT_EQ(resolveLanguageFontConfigPath(""), (root / "cfg/configs/language_fonts.json").string());
    EXPECT_EQ(resolveLanguageFontConfigPath("/abs//x/../y.json"), "/abs/y.json");
    ::unsetenv("ORVANTA_CONFIG_DIR");
    fs::current_path(root);
    write(root / "configs/language_fonts.json", "{}");
    EXPECT_EQ(resolveLanguageFontConfigPath(""), (root / "configs/language_fonts.json").string());
    fs::remove(root / "configs/language_fonts.json");
    // Neither in the working folder: beside the executable.
    EXPECT_EQ(resolveLanguageFontConfigPath(""),
              (text::executableDir() / "configs/language_fonts.json").lexically_normal().string());
}

TEST_F(ConfigTest, LoadNormalisesKeysAndValues) {
    fs::path file = root / "lf.json";
    write(file, R"({"LANGUAGES": {" EN ": "  a.ttf  ", "de": "  ", "  ": "x.ttf"}, "extra": 1})");
    auto cfg = loadLanguageFontConfig(file.string(), {});
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->Version, 1);
    EXPECT_EQ(cfg->Languages, (std::map<std::string, std::string>{{"en", "a.ttf"}}));
    EXPECT_EQ(cfg->get("English"), "a.ttf");
    EXPECT_EQ(cfg->get("fr"), "");
    cfg->set("英语", "  ");
    EXPECT_TRUE(cfg->Languages.empty());
    cfg->set("", "x.ttf");
    EXPECT_TRUE(cfg->Languages.empty());
}

TEST_F(ConfigTest, DamagedFileIsAnErrorAndStaysUntouched) {
    fs::path file = root / "lf.json";
    for (const char* body : {"{not json", R"({"languages": [1]})", R"({"version": "one"})"}) {
        write(file, body);
        auto cfg = loadLanguageFontConfig(file.string(), {});
        EXPECT_FALSE(cfg) << body;
        EXPECT_EQ(*core::readFile(file), body);
    }
}

TEST_F(ConfigTest, SaveWritesTheDocumentFormat) {
    LanguageFontConfig cfg;
    cfg.Version = 0;
    cfg.set("th", " Thai.ttf ");
    cfg.set("ar", "Arabic.ttf");
    fs::path file = root / "nested/dir/lf.json";
    ASSERT_TRUE(saveLanguageFontConfig(file.string(), cfg));
    EXPECT_EQ(*core::readFile(file),
              "{\n  \"version\": 1,\n  \"languages\": {\n    \"ar\": \"Arabic.ttf\",\n    \"th\": \"Thai.ttf\"\n  }\n}");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto back = loadLanguageFontConfig(file.string(), {});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Languages, cfg.Languages);
    EXPECT_EQ(encodeLanguageFontConfig(LanguageFontConfig{}), "{\n  \"version\": 1,\n  \"languages\": {}\n}");
}

TEST_F(ConfigTest, MissingFileIsSeededWithTheDefaultsWhoseFontsArePresent) {
    std::vector<text::DisplayFontOption> options = {
        {"NotoSansThai-Regular", "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
        {"NotoSansArabic-Regular", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"},
        {"NotoSansDevanagari-Regular", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
        {"NotoSans-Bold", "/x/NotoSans-Bold.ttf"},
        {"Thai-Bold", "/assets/disFonts/Thai-Bold.ttf"},
    };
    auto cfg = loadLanguageFontConfig((root / "absent.json").string(), options);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->get("th"), "Thai-Bold.ttf");  // the shipped font wins over the system one
    EXPECT_EQ(cfg->get("ar"), "NotoSansArabic-Regular.ttf");
    EXPECT_EQ(cfg->get("hi"), "NotoSansDevanagari-Regular.ttf");
    EXPECT_EQ(cfg->get("en"), "NotoSans-Bold.ttf");
    EXPECT_EQ(cfg->get("km"), "");  // no Khmer font present
    EXPECT_FALSE(fs::exists(root / "absent.json"));
    // Nothing present: an empty configuration.
    auto none = loadLanguageFontConfig((root / "absent.json").string(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->Languages.empty());
}

TEST(ColorTextTest, ParseAndFormat) {
    EXPECT_EQ(parseColorText("#FF8000"), (core::Rgba{255, 128, 0, 255}));
    EXPECT_EQ(parseColorText("FF800080"), (core::Rgba{255, 128, 0, 128}));
    EXPECT_EQ(parseColorText("# FF8000 "), (core::Rgba{255, 128, 0, 255}));
    EXPECT_FALSE(parseColorText(" #FF8000"));
    EXPECT_FALSE(parseColorText("#FFF"));
    EXPECT_FALSE(parseColorText("#GG8000"));
    EXPECT_EQ(colorToHex({255, 128, 0, 10}), "#FF8000");
}

}  // namespace
}  // namespace orvanta::display
