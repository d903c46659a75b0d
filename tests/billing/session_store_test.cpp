/*
 * Checks how a login is kept on disk and how a machine is identified. The store writes the user
 * name in plain text and the password sealed with a key from a separate file, so a load needs both
 * files to give the password back. Losing the key or the sealed text costs only the password,
 * while a session file that is not JSON makes the load fail. Most tests work in a temporary home,
 * and look at the raw files as well as at what Load returns.
 */
#include "billing/session_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "billing/machine_fingerprint.hpp"
#include "support/temp_home.hpp"
#include "core/files.hpp"

namespace orvanta::billing {
namespace {

// The struct starts zeroed, so a path that cannot be read gives 0, which equals none of the
// expected modes. The mask drops the file type bits: 0100600 becomes 0600.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// The file must exist, because the result of readFile is dereferenced unchecked; text that is not
// JSON throws and fails the test.
nlohmann::json readJson(const std::filesystem::path& p) {
    return nlohmann::json::parse(*core::readFile(p));
}

class SavedLoginTest : public ::testing::Test {
protected:
    testing::TempHome home;
};

TEST_F(SavedLoginTest, SavesProtectedAndLoadsBack) {
    SessionStore store;
    EXPECT_EQ(store.path(), home.settings() / "billing_session.json");
    // With no file yet, Load succeeds with blank fields, so a first start is not an error.
    auto empty = store.Load();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->username, "");
    EXPECT_EQ(empty->password, "");

    ASSERT_TRUE(store.Save("alice", "s3cret-pässword"));
    EXPECT_EQ(modeOf(store.path()), 0600u);
    EXPECT_EQ(modeOf(home.settings()), 0700u);
    EXPECT_EQ(modeOf(home.settings() / std::string(kSessionKeyFile)), 0600u);
    EXPECT_FALSE(std::filesystem::exists(store.path().string() + ".tmp"));

    std::string raw = *core::readFile(store.path());
    EXPECT_EQ(raw.find("s3cret"), std::string::npos);
    // rfind with position 0 tests for a prefix. The user name comes first, an order that plain
    // nlohmann::json, which sorts its keys, would not write.
    EXPECT_EQ(raw.rfind("{\n  \"username\": \"alice\",\n  \"password_protected\": \"", 0), 0u) << raw;
    auto j = readJson(store.path());
    EXPECT_FALSE(j.contains("password"));

    auto back = store.Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->username, "alice");
    EXPECT_EQ(back->password, "s3cret-pässword");

    // Each save seals afresh: the same password never gives the same blob.
    ASSERT_TRUE(store.Save("alice", "s3cret-pässword"));
    EXPECT_NE(readJson(store.path())["password_protected"], j["password_protected"]);
}

TEST_F(SavedLoginTest, APlainPasswordOfAnOlderFileIsReadOnceAndRewritten) {
    SessionStore store;
    // No Save has made the folder yet, and an ofstream does not create one.
    std::filesystem::create_directories(home.settings());
    std::ofstream(store.path()) << R"({"username": "bob", "password": "old-plain"})";
    auto got = store.Load();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->username, "bob");
    EXPECT_EQ(got->password, "old-plain");
    // Load itself has rewritten the file by now; no Save was called.
    auto j = readJson(store.path());
    EXPECT_FALSE(j.contains("password"));
    EXPECT_EQ(j["username"], "bob");
    EXPECT_EQ(core::readFile(store.path())->find("old-plain"), std::string::npos);
    EXPECT_EQ(modeOf(store.path()), 0600u);
    // This time the password comes from the sealed form, which shows that the rewrite can be
    // opened again.
    auto again = store.Load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->password, "old-plain");
}

TEST_F(SavedLoginTest, AFileOfAnotherUserKeepsTheNameButNotThePassword) {
    SessionStore mine;
    ASSERT_TRUE(mine.Save("carol", "pw"));
    // Another user has another key file.
    SessionStore theirs(mine.path(), SecretBox(home.dir() / "other.key"));
    // Both stores share one session file but not the key, so the name is readable and the password
    // is not.
    auto got = theirs.Load();
    ASSERT_TRUE(got) << "a blob that does not open is no error";
    EXPECT_EQ(got->username, "carol");
    EXPECT_EQ(got->password, "");

    for (const char* blob : {"", "not base64!", "AAAA", "c2hvcnQ="}) {
        // The JSON around the blob is valid, so only the unsealing can fail. The temporary stream
        // closes at the end of the statement, which puts the text on disk before Load reads it.
        std::ofstream(mine.path(), std::ios::trunc)
            << nlohmann::json{{"username", "carol"}, {"password_protected", blob}}.dump();
        auto r = mine.Load();
        ASSERT_TRUE(r) << blob;
        EXPECT_EQ(r->password, "") << blob;
    }
    // A damaged key file opens nothing either.
    ASSERT_TRUE(mine.Save("carol", "pw"));
    // The blob just saved is intact and only the key is damaged, so Load must go by the key file
    // rather than a key remembered from Save.
    std::ofstream(mine.box().keyPath(), std::ios::trunc) << "short";
    auto r = mine.Load();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->password, "");
}

TEST_F(SavedLoginTest, AFileThatIsNotJsonIsAnErrorAndTheNextSaveReplacesIt) {
    SessionStore store;
    std::filesystem::create_directories(home.settings());
    std::ofstream(store.path()) << "{broken";
    EXPECT_FALSE(store.Load());
    ASSERT_TRUE(store.Save("dave", "pw"));
    auto r = store.Load();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->username, "dave");
    EXPECT_EQ(r->password, "pw");
}

TEST(SessionPath, BlankHomeUsesTheWorkingFolder) {
    testing::ScopedEnv env;
    env.set("HOME", "  ");
    EXPECT_EQ(DefaultSessionPath(), std::filesystem::path("./billing_session.json"));
    // A blank path falls back to the default one, while a given path is used as it stands.
    EXPECT_EQ(NewSessionStore("  ")->path(), std::filesystem::path("./billing_session.json"));
    EXPECT_EQ(NewSessionStore("/x/y.json")->path(), std::filesystem::path("/x/y.json"));
}

TEST(DeviceFingerprint, HashOfTheFirstMachineIdThatCanBeRead) {
    testing::TempHome home;
    auto first = home.dir() / "machine-id";
    auto second = home.dir() / "dbus-machine-id";
    std::ofstream(second) << "abc\n";
    // SHA-256 of "abc", the id without its line feed.
    const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // The first file does not exist yet, so the id comes from the second.
    auto fp = MachineFingerprint({first, second});
    ASSERT_TRUE(fp);
    EXPECT_EQ(*fp, kAbc);

    std::ofstream(first) << "\n";
    EXPECT_EQ(MachineFingerprint({first, second}).value_or(""), kAbc) << "a blank id is passed over";
    std::ofstream(first, std::ios::trunc) << "abc";
    // With no line feed the hash is the same, and no second file is there to supply it.
    EXPECT_EQ(MachineFingerprint({first}).value_or(""), kAbc);

    auto none = MachineFingerprint({home.dir() / "missing-1", home.dir() / "missing-2"});
    EXPECT_FALSE(none);
    EXPECT_EQ(none.value_or(""), "");
}

}  // namespace
}  // namespace orvanta::billing
