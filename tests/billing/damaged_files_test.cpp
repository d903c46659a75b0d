// The account files in every damaged form an operator's disk can hold: a clear log line that
// gives the fault and never the content, the defaults in memory, and the file left exactly as it
// was until the operator saves on purpose (a new login).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "billing/client.hpp"
#include "billing/session_store.hpp"
#include "configs/settings_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "core/files.hpp"

namespace orvanta::billing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::LogCapture;

// What a file holds at a path, as far as a test can tell it apart.
struct FileState {
    fs::file_type type = fs::file_type::none;
    unsigned mode = 0;
    // Stays 0 for links, folders and pipes, so for those the comparison rests on type, mode and
    // link target.
    std::uintmax_t size = 0;
    std::string content;  // regular files up to 1 MiB
    std::string linkTarget;

    // Looks at the path without following links: the link to /dev/zero is compared by its target
    // text, and the endless device behind it is not opened.
    static FileState of(const fs::path& p) {
        FileState s;
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        s.type = st.type();
        s.mode = static_cast<unsigned>(st.permissions());
        if (s.type == fs::file_type::symlink) s.linkTarget = fs::read_symlink(p, ec).string();
        // Content is read from regular files alone, because opening a named pipe for reading would
        // block until a writer came.
        if (s.type == fs::file_type::regular) {
            s.size = fs::file_size(p, ec);
            // The 50 MB form is over the limit and is compared by size. A file that cannot be
            // opened leaves content empty both times, so its size and mode carry the comparison.
            if (s.size <= (1u << 20)) {
                std::ifstream in(p, std::ios::binary);
                s.content.assign(std::istreambuf_iterator<char>(in), {});
            }
        }
        return s;
    }
    bool operator==(const FileState&) const = default;
};

// One damaged form: how it is put at a path.
struct Form {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool unreadableOnlyForOthers = false;  // root reads it anyway
};

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The wrongTypes text suits the file under test; the other forms are shared. The lambda copies it
// because the argument can be a temporary that is gone by the time a loop calls make.
std::vector<Form> formsFor(const std::string& wrongTypes) {
    return {
        {"empty", [](const fs::path& p) { write(p, ""); }},
        {"truncated", [](const fs::path& p) { write(p, R"({"username": "alice", "password_protected": "sk-secret-9)"); }},
        {"wrong types", [wrongTypes](const fs::path& p) { write(p, wrongTypes); }},
        {"an array", [](const fs::path& p) { write(p, R"(["sk-secret-9"])"); }},
        {"NUL bytes", [](const fs::path& p) { write(p, "{\"username\": \"al\0ice sk-secret-9\"}"s); }},
        {"invalid UTF-8", [](const fs::path& p) { write(p, "{\"username\": \"\xff\xfe sk-secret-9\"}"); }},
        {"50 MB", [](const fs::path& p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             // Sets the length to 50 << 20 = 52,428,800 bytes without writing any of them; the
             // whole file reads as zero bytes.
             ASSERT_EQ(::ftruncate(fd, 50 << 20), 0);
             ::close(fd);
         }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"unreadable",
         [](const fs::path& p) {
             // The text is well-formed, which leaves the permissions as the fault. It is written
             // first, since an ordinary user could not open the file for writing afterwards.
             write(p, R"({"username": "alice", "server_base_url": "https://x.example"})");
             fs::permissions(p, fs::perms::none);
         },
         true},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
}

// Whether the console's list of settings files that did not load names the file.
bool namedAsNotLoaded(const std::string& file) {
    auto faults = configs::settingsFilesNotLoaded();
    return std::any_of(faults.begin(), faults.end(), [&](const auto& f) { return f.file == file; });
}

// Copes with whatever a form left: remove_all deletes a folder with its contents and a link
// without touching its target, and a missing path is no error.
void removeAny(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

class DamagedAccountFiles : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(home.settings()); }
    bool root() const { return ::geteuid() == 0; }
    // The log names the file and says what is wrong, without the file's text.
    void expectClearLogLine(LogCapture& log, const fs::path& file, const char* form) {
        std::string all = log.all();
        EXPECT_NE(all.find(file.string()), std::string::npos) << form << ": no log line names the file\n" << all;
        EXPECT_EQ(all.find("sk-secret"), std::string::npos) << form << ": the log quotes the file\n" << all;
    }
    testing::TempHome home;
};

// Each pass damages the file, loads, compares the file with its earlier state, then saves a new
// login and loads it back. The path is cleared before and after, so no form meets the remains of
// another.
TEST_F(DamagedAccountFiles, SavedLogin) {
    for (const auto& form : formsFor(R"({"username": 42, "password_protected": ["sk-secret-9"]})")) {
        if (form.unreadableOnlyForOthers && root()) continue;
        SessionStore store;
        removeAny(store.path());
        form.make(store.path());
        const FileState before = FileState::of(store.path());
        LogCapture log;
        auto got = store.Load();
        EXPECT_FALSE(got) << form.name;
        expectClearLogLine(log, store.path(), form.name);
        EXPECT_EQ(FileState::of(store.path()), before) << form.name << ": the file changed";

        // The operator logs in: only now is the file replaced, where it can be.
        auto saved = store.Save("alice", "pw-new");
        // A folder is the one form that Save cannot replace with a file, so it has to report
        // failure and leave the folder there.
        if (form.make && std::string(form.name) == "a folder") {
            EXPECT_FALSE(saved);
            EXPECT_EQ(FileState::of(store.path()), before);
        } else {
            ASSERT_TRUE(saved) << form.name << ": " << saved.error().text();
            auto back = store.Load();
            ASSERT_TRUE(back) << form.name;
            EXPECT_EQ(back->username, "alice");
            EXPECT_EQ(back->password, "pw-new");
        }
        removeAny(store.path());
    }
}

// Damages the key while the saved login stays intact. Load then still succeeds with the name, but
// the password comes back empty.
TEST_F(DamagedAccountFiles, KeyOfTheSavedLogin) {
    for (const auto& form : formsFor("sk-secret-9 not a key")) {
        if (form.unreadableOnlyForOthers && root()) continue;
        SessionStore store;
        // Saving comes first so that the login file is good and the damaged key is the fault Load
        // meets.
        ASSERT_TRUE(store.Save("alice", "pw-old"));
        const fs::path key = store.box().keyPath();
        removeAny(key);
        form.make(key);
        const FileState keyBefore = FileState::of(key);
        const FileState sessionBefore = FileState::of(store.path());
        LogCapture log;
        auto got = store.Load();
        ASSERT_TRUE(got) << form.name << ": the name is still worth showing";
        EXPECT_EQ(got->username, "alice");
        EXPECT_EQ(got->password, "") << form.name;
        // The log line has to name the login file; the key file is reported through the list of
        // files not loaded, checked below.
        expectClearLogLine(log, store.path(), form.name);
        EXPECT_EQ(FileState::of(key), keyBefore) << form.name << ": the key file changed";
        EXPECT_EQ(FileState::of(store.path()), sessionBefore) << form.name;
        EXPECT_TRUE(namedAsNotLoaded(std::string(kSessionKeyFile))) << form.name << ": the key file is not named";

        auto saved = store.Save("alice", "pw-new");
        if (std::string(form.name) == "a folder") {
            EXPECT_FALSE(saved);
            EXPECT_EQ(FileState::of(key), keyBefore);
        } else {
            ASSERT_TRUE(saved) << form.name << ": " << saved.error().text();
            // If Load fails, value_or supplies a default login, so the check fails with the form's
            // name instead of reading a missing value.
            EXPECT_EQ(store.Load().value_or(SavedLogin{}).password, "pw-new") << form.name;
            EXPECT_FALSE(namedAsNotLoaded(std::string(kSessionKeyFile))) << form.name << ": named after a good read";
        }
        removeAny(key);
        removeAny(store.path());
    }
}

// Clears both address variables so that they cannot decide the result, then takes the addresses
// found with no file present as the baseline for each damaged file.
TEST_F(DamagedAccountFiles, ServerAddresses) {
    testing::ScopedEnv env;
    env.set(kBillingURLEnv, std::nullopt);
    env.set(kBillingBackupURLEnv, std::nullopt);
    const fs::path file = home.settings() / std::string(kBillingConfigFile);
    removeAny(file);
    auto embedded = LoadServerBaseURLs();
    ASSERT_TRUE(embedded);
    for (const auto& form : formsFor(R"({"server_base_url": 42, "server_backup_url": ["sk-secret-9"]})")) {
        if (form.unreadableOnlyForOthers && root()) continue;
        form.make(file);
        const FileState before = FileState::of(file);
        LogCapture log;
        auto urls = LoadServerBaseURLs();
        ASSERT_TRUE(urls) << form.name;
        EXPECT_EQ(*urls, *embedded) << form.name << ": the built-in addresses hold";
        expectClearLogLine(log, file, form.name);
        EXPECT_EQ(FileState::of(file), before) << form.name;
        removeAny(file);
    }
}

}  // namespace
}  // namespace orvanta::billing
