/*
 * Checks how the language font file is found, read and written, and whether the shipped one works
 * with the installed fonts. Loading brings keys and values into one form, so that a language's
 * name and its code reach the same entry, and it refuses a damaged file with an error and no
 * configuration. Saving writes a fixed format that loading reads back. The path tests depend on
 * the working folder and on ORVANTA_CONFIG_DIR, both shared by the whole process, so the fixture
 * resets them around each of its tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "display/styles/language_font_config.hpp"
#include "display/text/overlay_text.hpp"

namespace fs = std::filesystem;

namespace orvanta::display {
namespace {

// Gives a test an empty root folder and an environment without ORVANTA_CONFIG_DIR, whatever the
// caller had set.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("display_langfont_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Kept because a test may move into root.
        oldCwd = fs::current_path();
        ::unsetenv("ORVANTA_CONFIG_DIR");
    }
    void TearDown() override {
        // Leave root before it is removed: a process whose working folder is gone gets an error
        // when it next asks for it.
        fs::current_path(oldCwd);
        ::unsetenv("ORVANTA_CONFIG_DIR");
        fs::remove_all(root);
    }
    // Writes the body by its length, so NUL bytes inside it reach the file. The stream is closed
    // at the end of the statement, so the file is complete when a test loads it.
    void write(const fs::path& p, std::string_view body) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << body;
    }
    fs::path root, oldCwd;
};

TEST_F(ConfigTest, PathResolution) {
    ::setenv("ORVANTA_CONFIG_DIR", (root / "cfg").c_str(), 1);
    // The folder cfg is never created, so the variable decides the path without the file having to
    // exist.
    EXPECT_EQ(resolveLanguageFontConfigPath(""), (root / "cfg/configs/language_fonts.json").string());
    // A path given outright wins over the variable, which is still set here, and is only tidied:
    // the double slash and x/.. disappear.
    EXPECT_EQ(resolveLanguageFontConfigPath("/abs//x/../y.json"), "/abs/y.json");
    ::unsetenv("ORVANTA_CONFIG_DIR");
    // Without the variable the working folder is used, but only while the file exists there; the
    // removal below makes the search move on.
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
    // The section name is matched in any case, and " EN " becomes en with its value trimmed. The
    // blank value of de and the blank key are dropped, extra is ignored, and the missing version
    // counts as 1, so one entry remains.
    write(file, R"({"LANGUAGES": {" EN ": "  a.ttf  ", "de": "  ", "  ": "x.ttf"}, "extra": 1})");
    auto cfg = loadLanguageFontConfig(file.string());
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->Version, 1);
    EXPECT_EQ(cfg->Languages, (std::map<std::string, std::string>{{"en", "a.ttf"}}));
    EXPECT_EQ(cfg->get("English"), "a.ttf");
    EXPECT_EQ(cfg->get("fr"), "");
    // The Chinese name leads to en just as "English" does, and a blank value removes the entry.
    cfg->set("英语", "  ");
    EXPECT_TRUE(cfg->Languages.empty());
    // A blank key stores nothing.
    cfg->set("", "x.ttf");
    EXPECT_TRUE(cfg->Languages.empty());
}

// Every damaged form is refused with an error that names the file and the kind (and place) of
// the fault but none of its content, and the file stays as it was.
TEST_F(ConfigTest, DamagedFilesAreRefusedWithoutQuotingThemAndStayUntouched) {
    // A marker planted in many of the bodies below. If it turned up in an error text, loading
    // would be giving away what the file contains.
    const std::string secret = "sk-PRIVATE-4711";
    // 52,428,800 bytes that begin like an object, so it is the size that must be reported and not
    // a syntax error after reading all the blanks.
    std::string big(50u << 20, ' ');
    big.replace(0, 1, "{");
    struct Case {
        const char* name;
        std::string body;
        std::string kind;  // expected in the error text
        // File is the default, so the cases that are plain text leave the form out.
        enum { File, Folder, Pipe, Unreadable } form = File;
    };
    // A faulty entry is reported by its position, since its key may itself be content: in that
    // case the second key is the marker. 1e400 lies beyond the range of a double, about 1.8e308.
    // The NUL case passes a length because a plain literal would end at its first NUL; the six
    // bytes are two NULs, a quote, two braces and the literal's own closing NUL. In the UTF-8 case
    // C3 opens a two-byte character, but 28 cannot continue one.
    std::vector<Case> cases = {
        {"empty", "", "unexpected end of input"},
        {"truncated", R"({"version": 1, "languages": {"en": ")" + secret, "unterminated string"},
        {"syntax", R"({"languages": {"en": ")" + secret + R"(" ,, }})", "invalid JSON at line 1, column"},
        {"version of another type", R"({"version": ")" + secret + R"("})", "version: expected an integer, found a string"},
        {"version out of range", R"({"version": 99999999999999})", "version: expected an integer from"},
        {"number overflow", R"({"version": 1e400, "languages": {"en": ")" + secret + R"("}})", "number out of range"},
        {"languages an array", R"({"languages": [")" + secret + R"("]})", "languages: expected an object, found an array"},
        {"entry of another type", R"({"languages": {"en": "a.ttf", ")" + secret + R"(": 5}})",
         "languages entry 2: expected a string, found a number"},
        {"an array", R"([")" + secret + R"("])", "expected an object, found an array"},
        {"NUL bytes", std::string("{\"languages\": {\"en\": \"") + secret + std::string("\0\0\"}}", 6), "NUL byte"},
        {"invalid UTF-8", R"({"languages": {"en": ")" + secret + "\xC3\x28\xFF" + R"("}})", "invalid UTF-8"},
        {"50 MB", big, "file too large"},
        {"a folder", "", "not a regular file", Case::Folder},
        {"a named pipe", "", "not a regular file", Case::Pipe},
    };
    // The owner's permissions do not stop root from reading.
    if (::geteuid() != 0) cases.push_back({"unreadable", R"({"languages": {"en": "a.ttf"}})", "Permission denied", Case::Unreadable});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index names the file. The subtraction works because c is a reference into the
        // vector and not a copy.
        fs::path file = root / (std::string("lf-") + std::to_string(&c - cases.data()) + ".json");
        // Opening a pipe for reading normally blocks until somebody writes to it, so a loader that
        // did only that would hang the test here.
        if (c.form == Case::Folder) fs::create_directories(file);
        else if (c.form == Case::Pipe) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else write(file, c.body);
        if (c.form == Case::Unreadable) ::chmod(file.c_str(), 0);
        // Taken after the file is set up and before loading, so a change can only come from the
        // load.
        auto mtime = fs::last_write_time(file);
        auto cfg = loadLanguageFontConfig(file.string());
        ASSERT_FALSE(cfg);
        const std::string text = cfg.error().text();
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
        EXPECT_NE(text.find(c.kind), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
        // The message stays short even for the largest file.
        EXPECT_LT(text.size(), 300u);
        // Readable again, or the comparison of the content below would fail.
        if (c.form == Case::Unreadable) ::chmod(file.c_str(), 0600);
        // The limit of 64 MiB passed to readFile lets the 50 MiB body be read back whole.
        if (c.form == Case::Folder) { EXPECT_TRUE(fs::is_directory(file)); }
        else if (c.form == Case::Pipe) EXPECT_TRUE(fs::is_fifo(file));
        else EXPECT_EQ(*core::readFile(file, 64u << 20), c.body);
        EXPECT_EQ(fs::last_write_time(file), mtime);
    }
}

TEST_F(ConfigTest, SaveGoesThroughATemporaryFileOfItsOwnAndLeavesNoneBehind) {
    fs::path file = root / "lf.json";
    write(file, "old");
    LanguageFontConfig cfg;
    cfg.set("en", "a.ttf");
    // A stale temporary file of the old writer is neither used nor removed.
    write(root / "lf.json.tmp", "stale");
    ASSERT_TRUE(saveLanguageFontConfig(file.string(), cfg));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // A third name would be a temporary file that saving left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"lf.json", "lf.json.tmp"}));
    EXPECT_EQ(*core::readFile(root / "lf.json.tmp"), "stale");
    auto back = loadLanguageFontConfig(file.string());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get("en"), "a.ttf");
    // A font name that is not UTF-8 is saved with replacement characters, the rest intact.
    cfg.set("de", "Sch\xF6n.ttf");
    ASSERT_TRUE(saveLanguageFontConfig(file.string(), cfg));
    back = loadLanguageFontConfig(file.string());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->get("en"), "a.ttf");
    EXPECT_EQ(back->get("de"), "Sch\uFFFDn.ttf");
}

TEST_F(ConfigTest, SaveWritesTheDocumentFormat) {
    LanguageFontConfig cfg;
    // Version 0 is written as 1.
    cfg.Version = 0;
    cfg.set("th", " Thai.ttf ");
    cfg.set("ar", "Arabic.ttf");
    // Neither nested nor dir exists yet; saving creates them.
    fs::path file = root / "nested/dir/lf.json";
    ASSERT_TRUE(saveLanguageFontConfig(file.string(), cfg));
    // The keys come out sorted, ar before th although th was set first, the value is trimmed, and
    // there is no newline at the end.
    EXPECT_EQ(*core::readFile(file),
              "{\n  \"version\": 1,\n  \"languages\": {\n    \"ar\": \"Arabic.ttf\",\n    \"th\": \"Thai.ttf\"\n  }\n}");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type. Other users must be able to
    // read the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto back = loadLanguageFontConfig(file.string());
    ASSERT_TRUE(back);
    // Only the languages are compared, because cfg still holds version 0 while the file says 1.
    EXPECT_EQ(back->Languages, cfg.Languages);
    // An empty configuration still writes its languages object.
    EXPECT_EQ(encodeLanguageFontConfig(LanguageFontConfig{}), "{\n  \"version\": 1,\n  \"languages\": {}\n}");
}

// A first start: a missing file is no error and names no font, whatever fonts are installed.
TEST_F(ConfigTest, MissingFileGivesVersionOneWithNoLanguages) {
    auto cfg = loadLanguageFontConfig((root / "absent.json").string());
    ASSERT_TRUE(cfg) << cfg.error().text();
    // A default configuration therefore has to start at version 1 as well.
    EXPECT_EQ(*cfg, LanguageFontConfig{});
    EXPECT_EQ(cfg->Version, 1);
    EXPECT_TRUE(cfg->Languages.empty());
    EXPECT_FALSE(fs::exists(root / "absent.json")) << "loading writes nothing";
}

// The shipped configs/language_fonts.json names, for every language the console offers, a font the
// install script installs, and that font draws the language's own text itself.
TEST(ShippedLanguageFonts, EveryOfferedLanguageDrawsWithAnInstalledFont) {
    // A language code as the file uses it, and a text in that language.
    struct Sample {
        const char* key;
        const char* text;
    };
    const std::vector<Sample> samples = {
        {"zh", "各位来宾，大家好！"},           {"yue", "各位嘉賓，大家好！"},
        {"en", "Hello, everyone."},             {"ru", "Добро пожаловать!"},
        {"th", "ยินดีต้อนรับทุกท่าน"},              {"ko", "안녕하세요, 여러분."},
        {"ja", "ご来賓の皆様、こんにちは。"},   {"id", "Selamat datang."},
        {"vi", "Xin chào mọi người, chào mừng."}, {"de", "Größe und Übung."},
        {"fr", "Bienvenue à tous, chère équipe."}, {"ar", "مرحبا بكم جميعا، الضيوف الكرام."},
        {"ms", "Selamat datang semua."},        {"es", "¡Bienvenidos, señoras!"},
        {"pt", "Bem-vindos, ações e informação."}, {"it", "Benvenuti, è così."},
        {"tr", "Hoş geldiniz, değerli konuklar."}, {"hi", "आप सभी का स्वागत है।"},
        {"my", "မင်္ဂလာပါ"},                     {"km", "សូមស្វាគមន៍"},
        {"tl", "Maligayang pagdating sa lahat."},
    };
    // The source folder is compiled in, so the test finds the file from any working folder.
    auto shipped = loadLanguageFontConfig(std::string(ORVANTA_SOURCE_DIR) + "/configs/language_fonts.json");
    ASSERT_TRUE(shipped) << shipped.error().text();
    // Together with the check for a named font below, the equal count means that the file lists no
    // language without a sample here.
    EXPECT_EQ(shipped->Languages.size(), samples.size());
    const auto options = text::listDisplayFonts();
    for (const auto& s : samples) {
        SCOPED_TRACE(s.key);
        const std::string file = shipped->get(s.key);
        ASSERT_FALSE(file.empty()) << "no font named";
        // The file gives a font's file name; the list of fonts turns it into the path that drawing
        // needs.
        auto option = text::resolveDisplayFont(options, file);
        ASSERT_TRUE(option) << file << " is not an installed font";
        text::OverlayTextStyle style;
        style.fontPath = option->Path;
        style.textSize = 36;
        auto line = text::overlayShapeLine(s.text, style);
        ASSERT_TRUE(line) << line.error().text();
        EXPECT_EQ(text::shapedMissingGlyphs(*line), 0);
        // No missing glyph is not enough, since another font may have filled in. A run drawn with
        // such a font carries a different key from its line.
        for (const auto& run : line->runs) EXPECT_EQ(run.fontKey, line->fontKey) << "the font lacks some of the text";
    }
}

}  // namespace
}  // namespace orvanta::display
