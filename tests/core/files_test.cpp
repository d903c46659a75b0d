#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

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
    // A file read whole holds its own size, not twice it (a font of 20 MB is read at start-up).
    auto large = m_dir / "large.bin";
    { std::ofstream(large) << std::string(std::size_t{3} << 20, 'x'); }
    auto read = readFile(large, std::size_t{8} << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), std::size_t{3} << 20);
    EXPECT_LT(read->capacity(), (std::size_t{3} << 20) + 65536 + 4096);
    // Files that report no size still read whole.
    auto status = readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
}

// A write killed mid-way (a child process killed while its temporary file stands) leaves that
// file; the clean-up of the next start removes it, and only such files of the names it is given:
// not one a live write holds, not another program's temporary of the same form, not a link, a
// folder or a name of another form, and nothing below the folder.
TEST_F(FilesTest, TemporariesOfKilledWritesAreRemovedAndNoOtherFile) {
    const auto prefs = m_dir / "preferences.json";
    const std::string big(std::size_t{64} << 20, 'p');
    std::string left;
    for (int attempt = 0; attempt < 20 && left.empty(); ++attempt) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)writeFileAtomic(prefs, big);
        }
        // Until its temporary file stands, then the kill.
        for (int i = 0; i < 200000 && left.empty(); ++i) {
            for (const auto& name : entries())
                if (isTemporaryName(name)) left = name;
            if (left.empty()) std::this_thread::yield();
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        left.clear();
        for (const auto& name : entries())
            if (isTemporaryName(name)) left = name;
    }
    ASSERT_FALSE(left.empty()) << "no write was ever caught in the middle";
    ASSERT_TRUE(left.starts_with("preferences.json.tmp-")) << left;

    // What must stay: a live write's temporary file (held by another process), a link and a folder
    // named like one, other names, and a temporary file in a folder below.
    const auto live = m_dir / "billing_session.json.tmp-Live01";
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = ::open(live.c_str(), O_CREAT | O_WRONLY, 0600);
        ::flock(fd, LOCK_EX);
        char b = 1;
        (void)!::write(ready[1], &b, 1);
        (void)!::read(release[0], &b, 1);
        ::_exit(0);
    }
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const auto outside = m_dir / "outside.json";
    { std::ofstream(outside) << "x"; }
    std::filesystem::create_symlink(outside, m_dir / "link.json.tmp-Link01");
    std::filesystem::create_directory(m_dir / "folder.json.tmp-Fold01");
    std::filesystem::create_directory(m_dir / "below");
    { std::ofstream(m_dir / "below" / "x.json.tmp-Below1") << "x"; }
    for (const char* name : {"notes.tmp-abc", "notes.tmp-abcdefg", ".tmp-abcdef", "notes.tmp_abcdef", "a.json.tmp-ab$def",
                             "notmine.tmp-XyZ789", "preferences.json.bak.tmp-Other1", "xpreferences.json.tmp-Other2"})
        std::ofstream(m_dir / name) << "x";
    const auto before = entries();

    const std::string_view own[] = {"preferences.json", "billing_session.json", "link.json", "folder.json"};
    auto removed = removeStaleTemporaries(m_dir, own);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], m_dir / left);
    auto after = entries();
    auto want = before;
    std::erase(want, left);
    EXPECT_EQ(after, want);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "below" / "x.json.tmp-Below1"));
    EXPECT_TRUE(std::filesystem::exists(outside));

    // Once the live write is gone its file is stale too.
    (void)!::write(release[1], &b, 1);
    ::waitpid(holder, nullptr, 0);
    removed = removeStaleTemporaries(m_dir, own);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], live);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    // And a write after the clean-up works as before.
    ASSERT_TRUE(writeFileAtomic(prefs, "{}"));
    EXPECT_EQ(readFile(prefs).value_or(""), "{}");
}

// A picture's file is refused from its size alone, before anything is read.
TEST_F(FilesTest, CheckFileSizeLooksOnlyAtTheSize) {
    const auto huge = m_dir / "poster.png";
    { std::ofstream(huge) << "x"; }
    std::filesystem::resize_file(huge, std::uintmax_t{200} << 20);  // sparse: no disk taken
    auto st = checkFileSize(huge, kPictureFileLimit);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("file too large (209715200 bytes, at most 167772160)"), std::string::npos)
        << st.error().text();
    EXPECT_TRUE(checkFileSize(huge, std::size_t{200} << 20));
    EXPECT_TRUE(checkFileSize(m_dir / "absent.png", kPictureFileLimit));  // its reader says why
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
