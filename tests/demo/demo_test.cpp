// `make demo` under the tests' display: the demo program starts the real console against its
// stand-ins and prints a demo login; logged in with the login it printed and recognition started
// as a user does, the meter moves with the demo's microphone and the scripted talk reaches the
// speaker window in Chinese and each of the four language windows in its own language. Closing
// the console ends the demo, which leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/eventually.hpp"
#include "support/kit_driver.hpp"
#include "support/talk_script.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"

extern char** environ;

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMainTitle = "Quellin - 主控制台";

// The demo program as `make demo` runs it, with the test driver's socket, its output in a file.
class DemoProcess {
public:
    DemoProcess(const fs::path& socket, const fs::path& output) : m_output(output) {
        std::vector<std::string> args = {ORVANTA_DEMO, "--driver", socket.string(), ORVANTA_BINARY};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DemoProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGTERM);  // the demo closes its console and cleans up
            if (!waitExit()) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
    }
    bool started() const { return m_pid > 0; }
    bool running() {
        if (m_status) return false;
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) != m_pid) return true;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    // The exit status once the demo has ended, however long that takes within the test's time.
    std::optional<int> waitExit() {
        eventually([&] { return !running(); }, untilTestTimeout(), 20ms);
        return m_status;
    }
    std::string output() const { return core::readFile(m_output).value_or(""); }

private:
    fs::path m_output;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

TEST(Demo, TheShownLoginStartsTheScriptedTalkInEveryWindowsLanguage) {
    const fs::path dir = fs::temp_directory_path() / ("orvanta-demo-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path socket = dir / "driver.sock";
    const auto runFolders = [] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            if (e.path().filename().string().starts_with("orvanta-demo.")) out.insert(e.path().string());
        return out;
    };
    const auto foldersBefore = runFolders();
    KitDriver d(socket);
    DemoProcess demo(socket, dir / "demo.log");
    ASSERT_TRUE(demo.started());

    // The login the demo shows.
    std::smatch login;
    std::string shown;
    ASSERT_TRUE(eventually([&] {
        shown = demo.output();
        static const std::regex pattern("演示账号：(\\S+)\\s+密码：(\\S+)");
        return std::regex_search(shown, login, pattern) || !demo.running();
    }, untilTestTimeout(), 20ms));
    ASSERT_FALSE(login.empty()) << "the demo showed no login:\n" << shown;
    const std::string user = login[1], password = login[2];
    EXPECT_NE(shown.find("脚本"), std::string::npos) << "the demo does not say its texts are scripted:\n" << shown;

    ASSERT_TRUE(d.connect([&] { return demo.running(); })) << d.lastError() << "\n" << demo.output();
    const auto userEntry = KitMatch::Placeholder("请输入用户名").inLayer("overlay");
    ASSERT_TRUE(d.waitFor([&] {
        auto w = d.one(kMainTitle, userEntry);
        return w && w->visible;
    })) << "no login overlay drawn\n" << demo.output();
    ASSERT_TRUE(d.type(kMainTitle, userEntry, user)) << d.lastError();
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入密码").inLayer("overlay"), password)) << d.lastError();
    const auto loginButton = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
    ASSERT_TRUE(d.waitSettled(kMainTitle, loginButton)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, loginButton)) << d.lastError();
    ASSERT_TRUE(d.waitForText(kMainTitle, KitMatch::Text("用户：" + user).ofKind("label"), "用户：" + user))
        << d.lastError() << "\n" << demo.output();

    // Recognition started as the user starts it: the meter moves with the demo's microphone.
    const auto start = KitMatch::Contains("启动").ofKind("button").inLayer("content");
    ASSERT_TRUE(d.waitSettled(kMainTitle, start)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, start)) << d.lastError();
    std::set<std::string> levels;
    EXPECT_TRUE(d.waitFor([&] {
        auto t = d.text(kMainTitle, KitMatch::Contains("拾音强度：").ofKind("label"));
        if (t && *t != "拾音强度：0%") levels.insert(*t);
        return levels.size() >= 2;
    })) << "the meter did not move";

    // The talk reaches every window: the speaker's in Chinese, each language window in its
    // language, a whole clause of the script's translation drawn.
    struct Window {
        std::vector<std::string> titles;
        int language;  // in kTalkLanguages; -1: the speaker's source
    };
    const auto index = [](const char* console) {
        for (std::size_t i = 0; i < kTalkLanguages.size(); ++i)
            if (std::string(kTalkLanguages[i].console) == console) return static_cast<int>(i);
        return -2;
    };
    const std::vector<Window> windows = {{{"原文窗口（流式）", "原文窗口"}, -1},
                                         {{"投屏翻译 - 英语"}, index("英语")},
                                         {{"投屏翻译 - 日语"}, index("日语")},
                                         {{"投屏翻译 - 泰语"}, index("泰语")},
                                         {{"投屏翻译 - 阿拉伯语"}, index("阿拉伯语")}};
    const std::vector<TalkSentence> talk = talkSentences();
    const auto strip = [](std::string s) {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n') out += c;
        return out;
    };
    std::map<std::string, std::string> reached;  // window: the clause it drew
    std::map<std::string, std::string> last;
    EXPECT_TRUE(d.waitFor([&] {
        for (const auto& w : windows) {
            const std::string& key = w.titles.front();
            if (reached.contains(key)) continue;
            for (const auto& title : w.titles) {
                auto shownText = d.text(title, KitMatch::ID("subtitle_stream"));
                if (!shownText) continue;
                last[key] = *shownText;
                const std::string drawn = strip(*shownText);
                for (const auto& sentence : talk)
                    for (const auto& clause : sentence) {
                        const std::string want = strip(w.language < 0 ? clause.source : clause.translations[w.language]);
                        if (want.size() > 6 && drawn.find(want) != std::string::npos) reached[key] = want;
                    }
            }
        }
        return reached.size() == windows.size();
    })) << [&] {
        std::string why;
        for (const auto& w : windows)
            if (!reached.contains(w.titles.front()))
                why += w.titles.front() + " shows " + last[w.titles.front()] + "\n";
        return why + demo.output();
    }();

    // Closing the console ends the demo, which removes its run folder.
    {
        X11Driver x;
        auto main = x.findWindow(kMainTitle);
        ASSERT_TRUE(main);
        x.sendDeleteWindow(*main);
    }
    EXPECT_EQ(demo.waitExit(), std::optional<int>(0)) << demo.output();
    EXPECT_EQ(runFolders(), foldersBefore) << "the demo left its run folder";
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvanta::testing
