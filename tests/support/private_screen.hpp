#pragma once
// A screen of a test program's own: an Xvfb server of the size asked for (Composite and XTEST on,
// as scripts/run-tests starts the shared one) with openbox and picom on it, and DISPLAY pointing at
// it for as long as it stands. Each step waits for its state while its process runs: the server
// for the display number it reports, openbox for _NET_SUPPORTING_WM_CHECK and _NET_WORKAREA on the
// root window, picom for the owner of _NET_WM_CM_S<screen>.
//
// Two monitors side by side (a laptop's screen, the primary, and a projector beside it) come from
// Xorg's dummy driver instead, which Xvfb cannot stand in for: one virtual screen as wide as both,
// its output set to the first monitor's mode, and the second monitor added to RandR's monitor list
// with `xrandr --setmonitor`, as desktops list a projector; the window manager starts once RandR
// lists both. A desktop scale (Xft.dpi in the root's RESOURCE_MANAGER, which GLFW reads as every
// monitor's content scale) is set before any client connects.
//
// A program registered with ORVANTA_TEST_SCREEN=<spec> in its environment runs every test on such
// a screen (PrivateScreenEnvironment): "1920x1080" one monitor, "1280x720+1920x1080" two,
// "2560x1440@192" one at 192 dpi. Without the variable it uses the display it was given. Include
// after every header that Xlib's macros collide with.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/screen_layout.hpp"

namespace orvanta::testing {

// What ORVANTA_TEST_SCREEN asks for: the monitors left to right (the first one primary) and the
// desktop's dots per inch (0: the server's own).
struct ScreenSpec {
    struct Size {
        int width = 0, height = 0;
    };
    std::vector<Size> monitors;
    int dpi = 0;

    static std::optional<ScreenSpec> parse(const std::string& text) {
        ScreenSpec spec;
        std::string rest = text;
        if (auto at = rest.find('@'); at != std::string::npos) {
            spec.dpi = std::atoi(rest.c_str() + at + 1);
            if (spec.dpi <= 0) return std::nullopt;
            rest.resize(at);
        }
        std::size_t from = 0;
        while (from <= rest.size()) {
            const auto plus = rest.find('+', from);
            const std::string one = rest.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
            Size s;
            if (std::sscanf(one.c_str(), "%dx%d", &s.width, &s.height) != 2 || s.width <= 0 || s.height <= 0)
                return std::nullopt;
            spec.monitors.push_back(s);
            if (plus == std::string::npos) break;
            from = plus + 1;
        }
        if (spec.monitors.empty() || spec.monitors.size() > 2) return std::nullopt;
        return spec;
    }
    int width() const {
        int w = 0;
        for (const auto& m : monitors) w += m.width;
        return w;
    }
    int height() const {
        int h = 0;
        for (const auto& m : monitors) h = std::max(h, m.height);
        return h;
    }
};

class PrivateScreen {
public:
    PrivateScreen(int width, int height) : PrivateScreen(ScreenSpec{{{width, height}}, 0}) {}
    explicit PrivateScreen(const ScreenSpec& spec) {
        if (const char* d = std::getenv("DISPLAY")) m_previousDisplay = d;
        m_logs = std::filesystem::temp_directory_path() / ("screen-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_logs);
        if (!(spec.monitors.size() > 1 ? startDummyServer(spec) : startServer(spec.width(), spec.height()))) return;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        m_dpy = XOpenDisplay(m_display.c_str());
        if (!m_dpy) {
            m_error = "cannot open the private display " + m_display;
            return;
        }
        if (spec.monitors.size() > 1 && !setMonitors(spec)) return;
        if (spec.dpi > 0) setDesktopDpi(m_dpy, spec.dpi);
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
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        return startWith([&](const std::string& fd) {
            return std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "+extension", "Composite",
                                            "+extension", "XTEST", "-nolisten", "tcp"};
        }, "xvfb.log");
    }

    // Xorg with the dummy driver: a virtual screen as large as the monitors side by side.
    bool startDummyServer(const ScreenSpec& spec) {
        const auto config = m_logs / "xorg.conf";
        {
            std::FILE* f = std::fopen(config.c_str(), "w");
            if (!f) {
                m_error = "cannot write " + config.string();
                return false;
            }
            std::fprintf(f,
                         "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                         "  Option \"AutoEnableDevices\" \"false\"\n  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
                         "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
                         "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0 - 1000.0\n"
                         "  VertRefresh 5.0 - 200.0\nEndSection\n"
                         "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
                         "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual %d %d\n"
                         "  EndSubSection\nEndSection\n",
                         spec.width(), spec.height());
            std::fclose(f);
        }
        std::filesystem::create_directories(m_logs / "xorg.conf.d");
        return startWith([&](const std::string& fd) {
            return std::vector<std::string>{"Xorg", "-displayfd", fd, "-config", config.string(), "-configdir",
                                            (m_logs / "xorg.conf.d").string(), "-logfile", (m_logs / "xorg.log").string(),
                                            "-noreset", "-nolisten", "tcp", "+extension", "Composite"};
        }, "xorg.out");
    }

    // The output shows the first monitor; the second joins RandR's monitor list beside it. Done
    // once RandR lists both.
    bool setMonitors(const ScreenSpec& spec) {
        auto mm = [](int px) { return std::to_string(px * 254 / 960); };
        const auto& first = spec.monitors[0];
        const auto& second = spec.monitors[1];
        const std::string mode = std::to_string(first.width) + "x" + std::to_string(first.height);
        const std::string fb = std::to_string(spec.width()) + "x" + std::to_string(spec.height());
        if (!runToEnd({"xrandr", "--fb", fb, "--output", "DUMMY0", "--mode", mode, "--pos", "0x0", "--primary"},
                      "xrandr-output.log") ||
            !runToEnd({"xrandr", "--setmonitor", "projector",
                       std::to_string(second.width) + "/" + mm(second.width) + "x" + std::to_string(second.height) + "/" +
                           mm(second.height) + "+" + std::to_string(first.width) + "+0",
                       "none"},
                      "xrandr-monitor.log")) {
            m_error = "xrandr could not lay out the monitors\n" + logOf("xrandr-output.log") + logOf("xrandr-monitor.log");
            return false;
        }
        int n = 0;
        XRRMonitorInfo* info = XRRGetMonitors(m_dpy, DefaultRootWindow(m_dpy), True, &n);
        if (info) XRRFreeMonitors(info);
        if (n != 2) {
            m_error = "RandR lists " + std::to_string(n) + " monitors after xrandr --setmonitor";
            return false;
        }
        return true;
    }

    bool runToEnd(const std::vector<std::string>& argv, const std::string& log) const {
        const pid_t pid = spawn(argv, log);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    template <class Argv>
    bool startWith(Argv argv, const std::string& log) {
        int fds[2];
        if (::pipe(fds) != 0) {
            m_error = "pipe failed";
            return false;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        m_server = spawn(argv(std::to_string(fds[1])), log);
        ::close(fds[1]);
        // The server writes its display number once it accepts clients; the pipe ends when it
        // exits first.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (m_server <= 0 || number.empty()) {
            m_error = "the X server did not start\n" + logOf(log) + logOf("xorg.log");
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
        const auto spec = ScreenSpec::parse(size);
        ASSERT_TRUE(spec) << "ORVANTA_TEST_SCREEN=" << size;
        m_screen = std::make_unique<PrivateScreen>(*spec);
        ASSERT_TRUE(m_screen->ok()) << m_screen->error();
    }
    void TearDown() override { m_screen.reset(); }

private:
    std::unique_ptr<PrivateScreen> m_screen;
};

inline ::testing::Environment* const kPrivateScreenEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateScreenEnvironment);

}  // namespace orvanta::testing
