#pragma once
// A screen of a test program's own: an Xvfb server of the size asked for (Composite and XTEST on,
// as scripts/run-tests starts the shared one) with openbox and picom on it, and DISPLAY pointing at
// it for as long as it stands. Each step waits for its state while its process runs: the server
// for the display number it reports, openbox for _NET_SUPPORTING_WM_CHECK and _NET_WORKAREA on the
// root window, picom for the owner of _NET_WM_CM_S<screen>.
//
// A program registered with ORVANTA_TEST_SCREEN=<width>x<height> in its environment runs every
// test on such a screen (PrivateScreenEnvironment); without the variable it uses the display it
// was given. Include after every header that Xlib's macros collide with.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::testing {

class PrivateScreen {
public:
    PrivateScreen(int width, int height) {
        if (const char* d = std::getenv("DISPLAY")) m_previousDisplay = d;
        m_logs = std::filesystem::temp_directory_path() / ("screen-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_logs);
        if (!startServer(width, height)) return;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        m_dpy = XOpenDisplay(m_display.c_str());
        if (!m_dpy) {
            m_error = "cannot open the private display " + m_display;
            return;
        }
        m_wm = spawn({"openbox"}, "openbox.log");
        if (!waitWhileRunning(m_wm, [this] { return rootHas("_NET_SUPPORTING_WM_CHECK") && rootHas("_NET_WORKAREA"); })) {
            m_error = "openbox did not come up on " + m_display + "\n" + logOf("openbox.log");
            return;
        }
        m_compositor = spawn({"picom", "--backend", "xrender"}, "picom.log");
        const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(m_dpy));
        const Atom cm = XInternAtom(m_dpy, selection.c_str(), False);
        if (!waitWhileRunning(m_compositor, [this, cm] { return XGetSelectionOwner(m_dpy, cm) != 0; })) {
            m_error = "picom did not come up on " + m_display + "\n" + logOf("picom.log");
            return;
        }
        m_ok = true;
    }
    ~PrivateScreen() {
        if (m_dpy) XCloseDisplay(m_dpy);
        for (pid_t pid : {m_compositor, m_wm, m_server}) stop(pid);
        if (m_previousDisplay)
            ::setenv("DISPLAY", m_previousDisplay->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        std::error_code ec;
        std::filesystem::remove_all(m_logs, ec);
    }
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const std::string& display() const { return m_display; }

private:
    bool startServer(int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0) {
            m_error = "pipe failed";
            return false;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        m_server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "+extension", "Composite",
                          "+extension", "XTEST", "-nolisten", "tcp"},
                         "xvfb.log");
        ::close(fds[1]);
        // The server writes its display number once it accepts clients; the pipe ends when it
        // exits first.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (m_server <= 0 || number.empty()) {
            m_error = "Xvfb did not start\n" + logOf("xvfb.log");
            return false;
        }
        m_display = ":" + number;
        return true;
    }

    // The child ends with the test program, also when the program dies without its destructors.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log) const {
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        const std::string logPath = (m_logs / log).string();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY), out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    static bool running(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    template <class Done>
    static bool waitWhileRunning(pid_t pid, Done done) {
        for (;;) {
            if (done()) return true;
            if (!running(pid)) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    bool rootHas(const char* property) const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom prop = XInternAtom(m_dpy, property, False);
        const bool found = XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), prop, 0, 16, False, AnyPropertyType, &type,
                                              &format, &n, &after, &data) == Success &&
                           type != 0 && n > 0;
        if (data) XFree(data);
        return found;
    }
    std::string logOf(const std::string& log) const {
        std::string out;
        if (FILE* f = std::fopen((m_logs / log).c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, f)) out += buf;
            std::fclose(f);
        }
        return out;
    }

    std::optional<std::string> m_previousDisplay;
    std::filesystem::path m_logs;
    std::string m_display, m_error;
    Display* m_dpy = nullptr;
    pid_t m_server = -1, m_wm = -1, m_compositor = -1;
    bool m_ok = false;
};

// Runs the program's tests on a private screen when ORVANTA_TEST_SCREEN names its size.
class PrivateScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* size = std::getenv("ORVANTA_TEST_SCREEN");
        if (!size || !*size) return;
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(size, "%dx%d", &width, &height), 2) << "ORVANTA_TEST_SCREEN=" << size;
        m_screen = std::make_unique<PrivateScreen>(width, height);
        ASSERT_TRUE(m_screen->ok()) << m_screen->error();
    }
    void TearDown() override { m_screen.reset(); }

private:
    std::unique_ptr<PrivateScreen> m_screen;
};

inline ::testing::Environment* const kPrivateScreenEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateScreenEnvironment);

}  // namespace orvanta::testing
