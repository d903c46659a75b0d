#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "configs/embedded.hpp"
#include "core/files.hpp"

namespace orvanta::configs {
namespace {

TEST(ReadEmbedded, EveryDocumentHasItsSizeAndParses) {
    std::pair<const char*, std::size_t> docs[] = {
        {"asr_azure.json", 263},       {"asr_dashscope.json", 225},  {"asr_qwen.json", 150},
        {"billing.json", 107},         {"display_profiles.json", 908}, {"language_fonts.json", 780},
        {"sentence_cutoff.json", 86},  {"sentence_start_guard.json", 30}, {"translator.json", 69},
    };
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
        EXPECT_EQ(doc->size(), 69u) << name;
    }
}

TEST(ReadEmbedded, RefusesEmptyAndUnknownNames) {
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
    EXPECT_FALSE(ReadFileOrEmbedded(dir + "/unknown.json"));

    // A file that exists but cannot be read falls back too, and says why: its loader must not
    // write the default back over it.
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    auto passedOver = ReadFileOrEmbedded(path);
    ASSERT_TRUE(passedOver);
    EXPECT_FALSE(passedOver->fromFile);
    ASSERT_TRUE(passedOver->fileError);
    EXPECT_NE(passedOver->fileError->text().find("not a regular file"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanta::configs
