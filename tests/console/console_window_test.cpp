// The console binary under a real window manager: it opens "Quellin - 主控制台" with the saved
// geometry (within its limits) and ends with status 0 when the window manager closes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "kit/x11_driver.hpp"

extern char** environ;

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
const char* kTitle = "Quellin - 主控制台";

class ConsoleProcess {
public:
    explicit ConsoleProcess(const fs::path& home) {
        std::vector<std::string> env;
        for (char** e = environ; *e; e++) {
            std::string v = *e;
            if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("ORVANTA_BILLING_"))
                continue;
            env.push_back(v);
        }
        // Nothing listens there: account calls fail at once instead of leaving the machine.
        env.push_back("ORVANTA_BILLING_URL=http://127.0.0.1:9");
        env.push_back("ORVANTA_BILLING_BACKUP_URL=http://127.0.0.1:9");
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string bin = ORVANTA_BINARY;
        char* argv[] = {bin.data(), nullptr};
        m_ok = posix_spawn(&m_pid, bin.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
    }
    ~ConsoleProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_ok; }
    pid_t pid() const { return m_pid; }
    // The exit status, or -1 when the process did not end in time.
    int waitExit(std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    bool running() {
        int status = 0;
        return waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    pid_t m_pid = -1;
    bool m_ok = false, m_exited = false;
};

nlohmann::json readPrefs(const fs::path& home) {
    auto bytes = core::readFile(home / ".config" / "com.orvanta" / "preferences.json");
    if (!bytes) return nlohmann::json::object();
    return nlohmann::json::parse(*bytes, nullptr, false);
}

class ConsoleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = fs::temp_directory_path() / ("console-window-" + std::to_string(::getpid()) + "-" + std::to_string(s_n++));
        fs::create_directories(m_home / ".config" / "com.orvanta");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    void savePrefs(const nlohmann::json& prefs) {
        std::ofstream(m_home / ".config" / "com.orvanta" / "preferences.json") << prefs.dump();
    }
    fs::path m_home;
    static inline int s_n = 0;
};

// Several console processes may share the display (tests run in parallel): each one is told
// apart by its own process, so the test only ever looks at windows that appeared after it started
// and closes the one it found.
TEST_F(ConsoleWindow, OpensWithTheSavedGeometryWithinItsLimitsAndClosesWithStatusZero) {
    struct Case {
        const char* name;
        nlohmann::json prefs;
        int wantW, wantH;  // after the limits and the console's own minimum
        std::optional<std::pair<int, int>> wantOuterPos;
        bool posSavedWhileRunning;
    };
    std::vector<Case> cases = {
        // The upper limits exceed this display (the window manager would shrink the window); the
        // unit table covers them.
        // Limited to 640 by 600, then grown to the console's minimum: the scroll area is at least
        // 920 by 760 and the account bar stands above it (height 0: that minimum, whatever it is).
        {"lower limits", {{"main.window.width", 100}, {"main.window.height", 100}}, 920, 0, std::nullopt, false},
        {"saved position", {{"main.window.width", 1000}, {"main.window.height", 900}, {"main.window.pos_saved", true},
                            {"main.window.pos_x", 150}, {"main.window.pos_y", 120}}, 1000, 900, std::make_pair(150, 120), true},
        {"position out of range", {{"main.window.pos_saved", true}, {"main.window.pos_x", 40000}}, 920, 820, std::nullopt, false},
    };
    X11Driver x;
    ASSERT_TRUE(x.ok());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        savePrefs(c.prefs);
        ConsoleProcess proc(m_home);
        ASSERT_TRUE(proc.started());
        std::optional<::Window> w;
        ASSERT_TRUE(waitFor([&] {
            w = x.findWindow(kTitle, proc.pid());
            return w.has_value();
        }, std::chrono::seconds(20))) << "the console window never appeared";
        auto g = x.geometry(*w);
        EXPECT_EQ(g.width, c.wantW);
        if (c.wantH > 0) {
            EXPECT_EQ(g.height, c.wantH);
        } else {
            EXPECT_GT(g.height, 760);
            EXPECT_LT(g.height, 820);
        }
        EXPECT_EQ(x.windowName(*w), kTitle);
        if (c.wantOuterPos) {
            EXPECT_TRUE(waitFor([&] {
                auto now = x.geometry(*w);
                auto f = x.frameExtents(*w);
                return now.x - f[0] == c.wantOuterPos->first && now.y - f[2] == c.wantOuterPos->second;
            })) << "at " << x.geometry(*w).x << "," << x.geometry(*w).y;
        }
        // Written soon after the start-up changed it, not only at close.
        EXPECT_TRUE(waitFor([&] {
            auto p = readPrefs(m_home);
            return p.value("main.window.pos_saved", !c.posSavedWhileRunning) == c.posSavedWhileRunning ||
                   (!c.posSavedWhileRunning && !p.contains("main.window.pos_saved"));
        }));
        x.sendDeleteWindow(*w);
        EXPECT_EQ(proc.waitExit(std::chrono::seconds(20)), 0);
        auto saved = readPrefs(m_home);
        EXPECT_EQ(saved.value("main.window.width", 0), c.wantW);
        EXPECT_EQ(saved.value("main.window.height", 0), g.height);
        EXPECT_TRUE(saved.value("main.window.pos_saved", false)) << "the close saves the position";
    }
}

}  // namespace
}  // namespace orvanta::testing
