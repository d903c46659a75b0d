// The working folder's pipeline settings (sentence_cutoff.json, sentence_start_guard.json,
// display_profiles.json) in every damaged form: a clear log line that names the file and never
// quotes it, the defaults in memory, the file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "pipeline/display_profile.hpp"
#include "pipeline/sentence_cutoff.hpp"
#include "support/temp_home.hpp"

namespace orvanta::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempDir;

// One of the three files: how to load it, what the loader gives when the content is damaged
// (the compiled defaults) and when the file cannot be read (the embedded document).
struct Settings {
    // The tag is the bracketed prefix expected in front of the path in each log line.
    std::string name, tag;
    std::string embedded;            // the stand-in embedded document
    // Each value here differs from the compiled default, so a load that kept even one valid member
    // of a damaged file would show up in the comparison.
    std::string fields;              // a valid member list, after the note
    std::string wrongType;           // a member list with a wrong type (quoting the secret)
    std::string overflow;            // a member list with a number out of range
    // Returning text lets three loaders with different result types share the same test loops.
    std::function<std::string(const std::string& path, const EmbeddedReader&)> load;  // the record, as text
    std::string compiled, fromEmbedded;  // what load gives in the two cases
};

// The bool prints as 1 or 0, so the compiled record {true, 2, 600} reads "1/2/600".
std::string text(const SentenceCutoffConfig& c) {
    return std::to_string(c.enabled) + "/" + std::to_string(c.requiredCount) + "/" + std::to_string(c.stableDurationMs);
}
// Only the fields that the JSON samples below set are printed, plus the projection silence. A
// sample that touches another field would need it added here, or a wrong value would go unnoticed.
std::string text(const DisplayProfileTable& t) {
    return std::to_string(t.projection.LockedCueCount) + "/" + std::to_string(t.followRead.ASRSilenceDurationMS) + "/" +
           std::to_string(t.projection.ASRSilenceDurationMS);
}

std::vector<Settings> allSettings() {
    auto compiledTable = compiledDisplayProfiles();
    auto embeddedTable = compiledTable;
    // This must equal the locked_cue_count in the embedded sample below. The expected record is
    // the compiled table with that one value laid over it.
    embeddedTable.projection.LockedCueCount = 77;
    // The rows are aggregates filled in member order, with the compiled result before the embedded
    // one; both are strings, so swapping them would still compile. 1e400 is valid JSON syntax but
    // lies beyond the range of a double, which ends near 1.8e308.
    return {
        {"sentence_cutoff.json", "[sentence-cutoff]",
         R"({"enabled": true, "required_punctuation_count": 4, "stable_duration_ms": 444})",
         R"("enabled": true, "required_punctuation_count": 3)", R"("enabled": "SECRET-xyz")",
         R"("stable_duration_ms": 1e400)",
         [](const std::string& p, const EmbeddedReader& e) { return text(loadSentenceCutoffConfig(p, e)); },
         text(SentenceCutoffConfig{true, 2, 600}), text(SentenceCutoffConfig{true, 4, 444})},
        {"sentence_start_guard.json", "[sentence-start-guard]", R"({"hold_duration_ms": 333})",
         R"("hold_duration_ms": 250)", R"("hold_duration_ms": "SECRET-xyz")", R"("hold_duration_ms": -1e400)",
         [](const std::string& p, const EmbeddedReader& e) { return std::to_string(loadSentenceStartGuardConfig(p, e)); },
         "180", "333"},
        {"display_profiles.json", "[display-profiles]", R"({"projection": {"locked_cue_count": 77}})",
         R"("projection": {"locked_cue_count": 50})", R"("projection": {"locked_cue_count": "SECRET-xyz"})",
         R"("follow_read": {"asr_silence_duration_ms": 1e400})",
         [](const std::string& p, const EmbeddedReader& e) { return text(LoadDisplayProfiles(p, e)); },
         text(compiledTable), text(embeddedTable)},
    };
}

class DamagedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown has to remove it before the fixture and its
        // m_log are destroyed.
        core::setLogSink([this](std::string_view line) { m_log.emplace_back(line); });
    }
    void TearDown() override { core::setLogSink(nullptr); }
    // Exchanging with an empty list returns the lines and clears them in one step, so the next
    // call sees only what was logged in between.
    std::vector<std::string> takeLog() { return std::exchange(m_log, {}); }

    TempDir m_dir;
    std::vector<std::string> m_log;
};

TEST_F(DamagedSettings, DamagedContentGivesTheDefaultsAndOneLineThatQuotesNothing) {
    for (const auto& s : allSettings()) {
        // The marker word goes into nearly every damaged form, so a message that echoed file
        // content would be caught by the search for SECRET.
        const std::string note = R"("note": "SECRET-xyz")";
        struct Form {
            std::string name, bytes, why;
        };
        // Two forms depend on exact bytes. The truncated one drops only the note's closing quote.
        // In the NUL form the s suffix keeps the zero byte, which a plain C string would end at;
        // the brace, the 20-character note and the comma take bytes 1 to 22, so the NUL is byte
        // 23, counted from 1.
        const std::vector<Form> forms{
            {"empty", "", "invalid JSON at line 1, column 1 (byte 1): unexpected end of input"},
            {"truncated", "{" + note.substr(0, note.size() - 1), "unterminated string"},
            {"wrong types", "{" + note + ", " + s.wrongType + "}", "类型不对"},
            {"an array", R"(["SECRET-xyz"])", "expected an object, found an array"},
            {"NUL bytes", "{" + note + ",\0 "s + s.fields + "}", "(byte 23): NUL byte"},
            {"invalid UTF-8", "{\"note\": \"SECRET-\xff\", " + s.fields + "}", "invalid UTF-8"},
            {"number out of range", "{" + note + ", " + s.overflow + "}", "number out of range"},
        };
        const std::string embedded = s.embedded;
        // The reader hands out a view into embedded, so that string has to outlive every load in
        // this iteration. It succeeds on purpose: a loader that wrongly fell back to it would
        // return fromEmbedded and fail the comparison.
        EmbeddedReader reader = [&embedded](std::string_view) -> core::Result<std::string_view> {
            return std::string_view(embedded);
        };
        for (const auto& f : forms) {
            SCOPED_TRACE(s.name + ": " + f.name);
            std::string path = m_dir.write("configs/" + s.name, f.bytes);
            takeLog();
            EXPECT_EQ(s.load(path, reader), s.compiled) << "the compiled defaults, not the embedded document";
            auto log = takeLog();
            // This is fatal because the checks below index log[0].
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find(s.tag + " " + path), std::string::npos) << log[0];
            EXPECT_NE(log[0].find(f.why), std::string::npos) << log[0];
            EXPECT_EQ(log[0].find("SECRET"), std::string::npos) << log[0];
            EXPECT_EQ(core::readFile(path).value(), f.bytes) << "the file is untouched";
        }
        // A sound file still loads, without a word in the log.
        std::string path = m_dir.write("configs/" + s.name, "{" + note + ", " + s.fields + "}");
        // The same fields that were discarded in the NUL and UTF-8 forms now take effect, for
        // example a count of 3 against the compiled 2. That shows the damage caused the fallback,
        // not the fields.
        EXPECT_NE(s.load(path, reader), s.compiled);
        EXPECT_TRUE(takeLog().empty());
    }
}

TEST_F(DamagedSettings, AFileThatCannotBeReadGivesTheEmbeddedDocumentAndOneLine) {
    for (const auto& s : allSettings()) {
        const fs::path p = m_dir.path() / "configs" / s.name;
        // Apart from the folder form, the make steps below create only the last path element and
        // need the parent to exist.
        fs::create_directories(p.parent_path());
        struct Form {
            std::string name;
            std::function<void()> make;
            std::function<bool()> untouched;
            std::string why;
        };
        // Each form pairs a way to create the obstacle with a check that it survived the load. The
        // large file is stretched to 50 * 2^20 = 52,428,800 bytes after the stream has closed.
        // Opening a pipe for reading normally blocks until a writer appears, and none does here,
        // so a loader that simply opened it would hang.
        std::vector<Form> forms{
            {"a folder", [&] { fs::create_directories(p / "inside"); }, [&] { return fs::is_directory(p / "inside"); },
             "not a regular file"},
            {"50 MB", [&] { std::ofstream(p) << "{}"; fs::resize_file(p, 50u << 20); },
             [&] { return fs::file_size(p) == (50u << 20); }, "file too large"},
            {"a link loop", [&] { fs::create_symlink(p, p); }, [&] { return fs::is_symlink(p); }, "open"},
            {"a named pipe", [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, [&] { return fs::is_fifo(p); },
             "not a regular file"},
        };
        // Root bypasses file permission bits, so the open would succeed and this form would prove
        // nothing.
        if (::geteuid() != 0) {
            forms.push_back({"no read permission",
                             [&] {
                                 std::ofstream(p) << "{}";
                                 fs::permissions(p, fs::perms::none);
                             },
                             [&] { return fs::status(p).permissions() == fs::perms::none; }, "open"});
        }
        const std::string embedded = s.embedded;
        EmbeddedReader reader = [&embedded](std::string_view) -> core::Result<std::string_view> {
            return std::string_view(embedded);
        };
        for (const auto& f : forms) {
            SCOPED_TRACE(s.name + ": " + f.name);
            // The previous form is still at this path and would make mkfifo or create_symlink
            // fail. remove_all deletes a link itself without following it, so the loop is removed
            // too.
            fs::remove_all(p);
            f.make();
            takeLog();
            EXPECT_EQ(s.load(p.string(), reader), s.fromEmbedded);
            auto log = takeLog();
            ASSERT_EQ(log.size(), 1u);
            // The path must be followed by the read-failure words, which separates this line from
            // the one for damaged content.
            EXPECT_NE(log[0].find(s.tag + " " + p.string() + " 读取失败"), std::string::npos) << log[0];
            EXPECT_NE(log[0].find(f.why), std::string::npos) << log[0];
            EXPECT_TRUE(f.untouched());
        }
        // The last form has to go before the missing-file case can be tested.
        fs::remove_all(p);
        // A missing file is the usual case: the embedded document, silently.
        EXPECT_EQ(s.load(p.string(), reader), s.fromEmbedded);
        EXPECT_TRUE(takeLog().empty());
    }
}

}  // namespace
}  // namespace orvanta::pipeline
