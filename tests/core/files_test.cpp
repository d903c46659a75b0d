#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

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
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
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
    EXPECT_EQ(entries(), std::vector<std::string>{"nested"});
}

TEST_F(FilesTest, AtomicWriteReplacesAndTightensAnExistingFile) {
    auto path = m_dir / "s.json";
    { std::ofstream(path) << "old content that is longer"; }
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(writeFileAtomic(path, "new"));
    EXPECT_EQ(*readFile(path), "new");
    EXPECT_EQ(mode(path), 0600u);
}

TEST_F(FilesTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    auto path = m_dir / "keep.json";
    ASSERT_TRUE(writeFileAtomic(path, "saved"));
    // A file-size limit makes the write itself fail, also for root.
    struct rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto st = writeFileAtomic(path, "much longer than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(st);
    EXPECT_EQ(*readFile(path), "saved");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.json"});
}

TEST_F(FilesTest, ConcurrentWritersOfOneFileNeverShareATemporaryFile) {
    auto path = m_dir / "preferences.json";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            std::string body(4096, static_cast<char>('a' + t));
            for (int i = 0; i < 50; ++i)
                if (!writeFileAtomic(path, body)) ++failures;
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    std::string last = *readFile(path);
    ASSERT_EQ(last.size(), 4096u);
    // Whole content of one writer, never a mix of two.
    EXPECT_EQ(last, std::string(4096, last[0]));
    EXPECT_EQ(entries(), std::vector<std::string>{"preferences.json"});
}

TEST_F(FilesTest, ReadsOnlyRegularFilesWithinTheLimit) {
    auto big = m_dir / "big.json";
    { std::ofstream(big) << std::string(2000, 'x'); }
    auto fifo = m_dir / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto zero = m_dir / "zero.json";
    std::filesystem::create_symlink("/dev/zero", zero);
    auto folder = m_dir / "folder.json";
    std::filesystem::create_directory(folder);

    struct Case {
        std::filesystem::path path;
        std::size_t limit;
        std::string reason;
    };
    for (const Case& c : {Case{big, 1000, "file too large"}, Case{fifo, kSettingsReadLimit, "not a regular file"},
                          Case{zero, kSettingsReadLimit, "not a regular file"},
                          Case{folder, kSettingsReadLimit, "not a regular file"}}) {
        auto r = readFile(c.path, c.limit);
        ASSERT_FALSE(r) << c.path;
        EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << r.error().text();
        EXPECT_NE(r.error().text().find(c.path.string()), std::string::npos) << r.error().text();
        EXPECT_FALSE(r.error().is(errc::not_found));
    }
    auto whole = readFile(big, 2000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 2000u);
    // Files that report no size still read whole.
    auto status = readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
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
