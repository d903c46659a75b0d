// The console as an operator first meets it: the main window with the login overlay over its
// content, closed by the window manager through the shutdown path with exit status 0 and the
// geometry saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files.hpp"
#include "kit/x11_driver.hpp"

#include <X11/Xutil.h>

extern char** environ;

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
const char* kTitle = "Quellin - 主控制台";

// The login button is the only wide button in the theme's primary colour on the first frame.
constexpr int kPrimaryR = 41, kPrimaryG = 111, kPrimaryB = 246, kTolerance = 24;
constexpr int kLoginButtonMinRun = 150;

pid_t spawnConsole(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("ORVANTA_BILLING_"))
            continue;
        env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    // Nothing listens there: account calls fail at once instead of leaving the machine.
    env.push_back("ORVANTA_BILLING_URL=http://127.0.0.1:9");
    env.push_back("ORVANTA_BILLING_BACKUP_URL=http://127.0.0.1:9");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string bin = ORVANTA_BINARY;
    char* argv[] = {bin.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

int waitExit(pid_t pid, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The longest horizontal run of primary-coloured pixels in the window.
int longestPrimaryRun(Display* dpy, ::Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
    XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    auto near = [](long v, int want) { return std::abs(static_cast<int>(v) - want) <= kTolerance; };
    int best = 0;
    for (int y = 0; y < a.height; y += 2) {
        int run = 0;
        for (int x = 0; x < a.width; x++) {
            unsigned long p = XGetPixel(img, x, y);
            long r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            run = near(r, kPrimaryR) && near(g, kPrimaryG) && near(b, kPrimaryB) ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    XDestroyImage(img);
    return best;
}

TEST(ConsoleClose, ShowsTheLoginOverlayThenClosesThroughTheShutdownWithStatusZero) {
    fs::path home = fs::temp_directory_path() / ("console-close-" + std::to_string(::getpid()));
    fs::create_directories(home / ".config" / "com.orvanta");
    X11Driver x;
    ASSERT_TRUE(x.ok());
    pid_t pid = spawnConsole(home);
    ASSERT_GT(pid, 0);
    std::optional<::Window> w;
    bool appeared = waitFor([&] {
        w = x.findWindow(kTitle, pid);
        return w.has_value();
    }, std::chrono::seconds(20));
    if (!appeared) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the console window never appeared";
    }
    EXPECT_EQ(x.windowName(*w), kTitle);
    int run = 0;
    EXPECT_TRUE(waitFor([&] {
        run = longestPrimaryRun(x.display(), *w);
        return run >= kLoginButtonMinRun;
    }, std::chrono::seconds(10))) << "no login button drawn; longest run " << run;

    x.sendDeleteWindow(*w);
    int status = waitExit(pid, std::chrono::seconds(10));
    if (status < 0) {
        // Where every thread of the hung console stands, for the test log.
        std::string cmd = "gdb -p " + std::to_string(pid) +
                          " -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' | head -n 300";
        (void)!std::system(cmd.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(status, 0);
    auto bytes = core::readFile(home / ".config" / "com.orvanta" / "preferences.json");
    ASSERT_TRUE(bytes.has_value()) << "no preferences written at close";
    auto saved = nlohmann::json::parse(*bytes, nullptr, false);
    // 900 wide by default, grown to the 920 that the console's scroll area needs at least.
    EXPECT_EQ(saved.value("main.window.width", 0), 920);
    EXPECT_EQ(saved.value("main.window.height", 0), 820);
    EXPECT_TRUE(saved.value("main.window.pos_saved", false));
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
}  // namespace orvanta::testing
