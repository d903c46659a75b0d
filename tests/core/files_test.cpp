#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files.hpp"

namespace orvanta::core {
namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvanta-files-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    static unsigned mode(const std::filesystem::path& p) {
        struct stat st{};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    std::filesystem::path m_dir;
};

TEST_F(FilesTest, AtomicWriteCreatesPrivateFileAndFolder) {
    auto path = m_dir / "nested" / "settings.json";
    ASSERT_TRUE(writeFileAtomic(path, "{\"a\":1}"));
    EXPECT_EQ(*readFile(path), "{\"a\":1}");
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(path.parent_path()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(FilesTest, AtomicWriteReplacesAndTightensAnExistingFile) {
    auto path = m_dir / "s.json";
    { std::ofstream(path) << "old content that is longer"; }
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(writeFileAtomic(path, "new"));
    EXPECT_EQ(*readFile(path), "new");
    EXPECT_EQ(mode(path), 0600u);
}

TEST_F(FilesTest, FailedWriteLeavesTheOldFile) {
    auto path = m_dir / "keep.json";
    ASSERT_TRUE(writeFileAtomic(path, "saved"));
    // A folder in the way of the temporary file makes the write fail before the rename.
    std::filesystem::create_directory(path.string() + ".tmp");
    auto st = writeFileAtomic(path, "lost");
    EXPECT_FALSE(st);
    EXPECT_EQ(*readFile(path), "saved");
}

TEST_F(FilesTest, MissingFileIsNotFound) {
    auto r = readFile(m_dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(errc::not_found));
}

TEST(SettingsDir, FollowsHome) {
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(settingsDir(), std::filesystem::path("/home/op/.orvanta"));
    EXPECT_EQ(settingsFile("translator.json"), std::filesystem::path("/home/op/.orvanta/translator.json"));
    ::unsetenv("HOME");
    EXPECT_EQ(settingsDir(), std::filesystem::path(".orvanta"));
    if (old) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace orvanta::core
