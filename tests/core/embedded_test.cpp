/*
 * Tests the built-in configuration documents and how settings files on disk fall back to them.
 * ReadEmbedded finds a document by the base name of a path, ReadFileOrEmbedded tries the path
 * first, and loadSettingsFile adds a decode step and notes files that did not load. Those notes
 * are shared state that outlives a single load and is looked up by file name. The steps of the
 * last test therefore depend on their order, each building on the files and notes left by the one
 * before.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "configs/embedded.hpp"
#include "configs/settings_files.hpp"
#include "core/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace orvanta::configs {
namespace {

TEST(ReadEmbedded, EveryDocumentHasItsSizeAndParses) {
    // The sizes are exact byte counts, so an edit to a document needs its figure changed here, and
    // for translator.json also the 69 in the tests below.
    std::pair<const char*, std::size_t> docs[] = {
        {"asr_azure.json", 263},       {"asr_dashscope.json", 225},  {"asr_qwen.json", 150},
        {"billing.json", 107},         {"display_profiles.json", 908}, {"language_fonts.json", 735},
        {"sentence_cutoff.json", 86},  {"sentence_start_guard.json", 30}, {"translator.json", 69},
    };
    // Makes a newly added document fail the test until it is listed above.
    EXPECT_EQ(EmbeddedNames().size(), std::size(docs));
    for (auto [name, size] : docs) {
        auto doc = ReadEmbedded(name);
        ASSERT_TRUE(doc) << name;
        EXPECT_EQ(doc->size(), size) << name;
        EXPECT_TRUE(nlohmann::json::accept(*doc)) << name;
    }
    auto translator = nlohmann::json::parse(*ReadEmbedded("translator.json"));
    EXPECT_EQ(translator["provider"], "dashscope");
    EXPECT_EQ(translator["deepl"]["disabled"], true);
}

TEST(ReadEmbedded, BaseNameSelectsTheDocument) {
    // Both kinds of slash separate path parts, whatever the platform. Outer blanks and a trailing
    // slash are dropped before the base name is taken.
    const char* names[] = {
        "translator.json",
        "  translator.json\t",
        "translator.json/",
        "/home/op/.orvanta/translator.json",
        "C:\\Users\\op\\.orvanta\\translator.json",
        "configs\\translator.json",
    };
    for (const char* name : names) {
        auto doc = ReadEmbedded(name);
        ASSERT_TRUE(doc) << name;
        // No other document in the table above has 69 bytes, so the size shows which one was
        // returned.
        EXPECT_EQ(doc->size(), 69u) << name;
    }
}

TEST(ReadEmbedded, RefusesEmptyAndUnknownNames) {
    // A name that is empty, blank or a lone dot is refused before any lookup, and the error quotes
    // it as given, with its blanks.
    struct Case {
        const char* name;
        const char* text;
    } invalid[] = {
        {"", "invalid embedded config name: \"\""},
        {"   ", "invalid embedded config name: \"   \""},
        {".", "invalid embedded config name: \".\""},
    };
    for (const auto& c : invalid) {
        auto doc = ReadEmbedded(c.name);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().text(), c.text);
    }
    // These pass as names but match no document: configs/ comes down to configs. The error is
    // therefore not_found, not an invalid name.
    for (const char* name : {"/", "unknown.json", "configs/"}) {
        auto doc = ReadEmbedded(name);
        ASSERT_FALSE(doc) << name;
        EXPECT_TRUE(doc.error().is(core::errc::not_found)) << name;
    }
}

}  // namespace
}  // namespace orvanta::configs

namespace orvanta::configs {
namespace {

TEST(ReadFileOrEmbedded, PrefersTheFileAndFallsBackByBaseName) {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/orvanta-cfg-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string path = dir + "/translator.json";
    auto fallback = ReadFileOrEmbedded(path);
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->fromFile);
    EXPECT_EQ(fallback->text.size(), 69u);
    EXPECT_FALSE(fallback->fileError) << "a missing file is no fault";
    ASSERT_TRUE(core::writeFileAtomic(path, "{\"provider\":\"deepl\"}"));
    auto file = ReadFileOrEmbedded(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->fromFile);
    EXPECT_EQ(file->text, "{\"provider\":\"deepl\"}");
    // With neither a file nor a built-in document of that name, the read is an error.
    EXPECT_FALSE(ReadFileOrEmbedded(dir + "/unknown.json"));

    // A file that exists but cannot be read falls back too, and says why: its loader must not
    // write the default back over it.
    std::filesystem::remove(path);
    // The link leads to a device that exists but never ends, so its kind has to be checked before
    // reading; a read to the end would not return. The old file had to go first, since a symlink
    // cannot be created over an existing path.
    std::filesystem::create_symlink("/dev/zero", path);
    auto passedOver = ReadFileOrEmbedded(path);
    ASSERT_TRUE(passedOver);
    EXPECT_FALSE(passedOver->fromFile);
    ASSERT_TRUE(passedOver->fileError);
    EXPECT_NE(passedOver->fileError->text().find("not a regular file"), std::string::npos);
    std::filesystem::remove_all(dir);
}


// The record of a file in settingsFilesNotLoaded(), if any.
std::optional<std::string> notLoadedWhy(std::string_view file) {
    // Entries are matched by bare file name, without the directory.
    for (const auto& f : settingsFilesNotLoaded())
        if (f.file == file) return f.why.text();
    return std::nullopt;
}

// A document stands in for an embedded default; the decode takes {"n": <integer>}.
struct Loader {
    // Clearing this text makes the reader below answer not_found, as if no default existed. The
    // reader hands out a view into it, so the string must stay unchanged while a load runs.
    std::string embedded = R"({"n": 1})";
    core::Result<int> load(const std::filesystem::path& path) {
        EmbeddedReader reader = [this](std::string_view) -> core::Result<std::string_view> {
            if (embedded.empty()) return core::fail("none", core::errc::not_found);
            return std::string_view(embedded);
        };
        return loadSettingsFile<int>(
            path, "[test]",
            [](const ConfigDocument& doc) -> core::Result<int> {
                // With exceptions turned off, broken JSON gives a discarded value that is not an
                // object, so it ends in the same error as a wrong type.
                auto n = nlohmann::json::parse(doc.text, nullptr, false);
                if (!n.is_object() || !n.contains("n") || !n["n"].is_number_integer())
                    return core::fail("damaged", core::errc::invalid_argument);
                // The added 100 shows where the number came from: 5 read from a file gives 105,
                // while the embedded 1 stays 1.
                return n["n"].get<int>() + (doc.fromFile ? 100 : 0);
            },
            reader);
    }
};

TEST(SettingsFiles, EveryLoadSaysWhetherTheFileLoadedAndWhy) {
    testing::TempDir dir("settings");
    testing::LogCapture log;
    Loader loader;
    const std::filesystem::path a = dir.path() / "first_settings.json";
    const std::filesystem::path b = dir.path() / "second_settings.json";

    // Missing: the embedded default, silently, and nothing noted.
    EXPECT_EQ(loader.load(a).value_or(-1), 1);
    EXPECT_FALSE(notLoadedWhy("first_settings.json"));

    // Damaged: the decode's error, noted; the file stays.
    dir.write("first_settings.json", R"({"n": "x"})");
    auto damaged = loader.load(a);
    // A damaged file does not fall back to the default as a missing or unreadable one does; the
    // caller gets the decode's error.
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().text(), "damaged");
    EXPECT_EQ(notLoadedWhy("first_settings.json").value_or(""), "damaged");
    EXPECT_EQ(core::readFile(a).value_or(""), R"({"n": "x"})");
    EXPECT_TRUE(log.take().empty()) << "the caller logs a damaged file as its rules say";

    // Unreadable: the embedded default, one log line under the tag, noted with the reason.
    std::filesystem::create_directories(b);
    // A directory at the path exists but is no regular file, so it counts as unreadable. The
    // result is the embedded 1, without the 100 for a file.
    EXPECT_EQ(loader.load(b).value_or(-1), 1);
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[test] " + b.string() + " 读取失败，本次使用内置默认设置，文件保持原样: "), std::string::npos)
        << lines[0];
    EXPECT_NE(notLoadedWhy("second_settings.json").value_or("").find("not a regular file"), std::string::npos);

    // In the order first found; a file that loads again takes its name off.
    auto noted = settingsFilesNotLoaded();
    auto first = std::find_if(noted.begin(), noted.end(), [](auto& f) { return f.file == "first_settings.json"; });
    auto second = std::find_if(noted.begin(), noted.end(), [](auto& f) { return f.file == "second_settings.json"; });
    // The first file was noted by its damaged load, before the second was tried.
    EXPECT_LT(first, second);
    dir.write("first_settings.json", R"({"n": 5})");
    // A successful load removes the note made for the damaged content.
    EXPECT_EQ(loader.load(a).value_or(-1), 105);
    EXPECT_FALSE(notLoadedWhy("first_settings.json"));

    // Unreadable with no embedded default: the file's own error, noted.
    loader.embedded.clear();
    auto noDefault = loader.load(b);
    ASSERT_FALSE(noDefault);
    // The file's io error is returned here, not the not_found from the reader, so the caller
    // learns that something is at the path.
    EXPECT_TRUE(noDefault.error().is(core::errc::io)) << noDefault.error().text();
    EXPECT_TRUE(notLoadedWhy("second_settings.json"));
    // Removing the directory turns the unreadable file into a missing one. The load still fails,
    // now with not_found, yet the note is taken off.
    std::filesystem::remove_all(b);
    auto missing = loader.load(b);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(core::errc::not_found));
    EXPECT_FALSE(notLoadedWhy("second_settings.json")) << "a missing file is no fault";
}

}  // namespace
}  // namespace orvanta::configs
