// The console as an operator first meets it: the main window with the login overlay over its
// content, closed by the window manager through the shutdown path with exit status 0 and the
// geometry saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console_process.hpp"
#include "support/http_stub_server.hpp"
#include "core/files.hpp"
#include "kit/x11_driver.hpp"

#include <X11/Xutil.h>

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
const char* kTitle = "Quellin - 主控制台";

// The login button is the only wide button in the theme's primary colour on the first frame.
constexpr int kPrimaryR = 41, kPrimaryG = 111, kPrimaryB = 246, kTolerance = 24;
constexpr int kLoginButtonMinRun = 150;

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
    const fs::path output = home / "console.log";
    ConsoleProcess proc(home, {.output = output});
    ASSERT_TRUE(proc.started());
    std::optional<::Window> w;
    ASSERT_TRUE(proc.waitWhileRunning([&] {
        w = x.findWindow(kTitle, proc.pid());
        return w.has_value();
    })) << "the console ended before its window appeared\n" << proc.logTail();
    EXPECT_EQ(x.windowName(*w), kTitle);
    int run = 0;
    EXPECT_TRUE(proc.waitWhileRunning([&] {
        run = longestPrimaryRun(x.display(), *w);
        return run >= kLoginButtonMinRun;
    })) << "no login button drawn; longest run " << run;
    // 900 wide by default, grown to the console's minimum: at least the scroll area's 920.
    int width = 0;
    EXPECT_TRUE(waitFor([&] { return (width = x.geometry(*w).width) > 920; })) << width;

    x.sendDeleteWindow(*w);
    int status = proc.waitExit();
    if (status < 0) proc.printThreads();
    EXPECT_EQ(status, 0);
    // The display mode applied once at start-up: the silence of the selected Qwen engine, then the
    // profile and the active mode, in that order.
    auto log = core::readFile(output);
    ASSERT_TRUE(log.has_value());
    auto silence = log->find("[display_mode] asr silence_ms= ");
    auto applied = log->find("[display_mode] profile applied mode= follow_read label= 跟读");
    auto active = log->find("[display_mode] active= follow_read label= 跟读 parallel= false max_parallel= ");
    EXPECT_NE(silence, std::string::npos) << *log;
    EXPECT_LT(silence, applied) << *log;
    EXPECT_LT(applied, active) << *log;
    auto bytes = core::readFile(home / ".config" / "com.orvanta" / "preferences.json");
    ASSERT_TRUE(bytes.has_value()) << "no preferences written at close";
    auto saved = nlohmann::json::parse(*bytes, nullptr, false);
    EXPECT_EQ(saved.value("main.window.width", 0), width);
    EXPECT_EQ(saved.value("main.window.height", 0), 820);
    EXPECT_TRUE(saved.value("main.window.pos_saved", false));
    std::error_code ec;
    fs::remove_all(home, ec);
}

// The start-up joins every late binding (it names any it left empty) and probes both regions in
// the background: a probe host that does not answer keeps neither the first frame nor the login
// overlay waiting.
TEST(ConsoleClose, StartUpWiresEveryBindingAndProbesTheRegionsWithoutDelayingTheFirstFrame) {
    fs::path home = fs::temp_directory_path() / ("console-wiring-" + std::to_string(::getpid()));
    fs::create_directories(home / ".config" / "com.orvanta");
    HttpStubServer probe;
    for (const char* region : {"/probe/singapore", "/probe/beijing"})
        probe.route("GET", region, [&probe](const ReceivedRequest&, httplib::Response& res) {
            probe.stallUntilReleased();
            res.status = 200;
            res.set_content(R"({"data":[]})", "application/json");
        });
    X11Driver x;
    ASSERT_TRUE(x.ok());
    const fs::path output = home / "console.log";
    ConsoleProcess proc(home, {.output = output, .regionProbeURL = probe.url("/probe/{region}")});
    ASSERT_TRUE(proc.started());
    // Both regions are asked at once while the console comes up.
    ASSERT_TRUE(proc.waitWhileRunning([&] { return probe.stallingHandlers() == 2; })) << proc.logTail();
    std::optional<::Window> w;
    ASSERT_TRUE(proc.waitWhileRunning([&] {
        w = x.findWindow(kTitle, proc.pid());
        return w.has_value();
    })) << "the console ended before its window appeared\n" << proc.logTail();
    int run = 0;
    EXPECT_TRUE(proc.waitWhileRunning([&] {
        run = longestPrimaryRun(x.display(), *w);
        return run >= kLoginButtonMinRun;
    })) << "the login overlay waited for the probe; longest run " << run;
    EXPECT_EQ(probe.stallingHandlers(), 2) << "the probes were still out when the first frame stood";
    probe.release();
    auto paths = [&] {
        std::vector<std::string> out;
        for (const auto& r : probe.requests()) out.push_back(r.path);
        std::sort(out.begin(), out.end());
        return out;
    }();
    EXPECT_EQ(paths, (std::vector<std::string>{"/probe/beijing", "/probe/singapore"}));
    x.sendDeleteWindow(*w);
    EXPECT_EQ(proc.waitExit(), 0);
    auto log = core::readFile(output);
    ASSERT_TRUE(log.has_value());
    // The late bindings that remain (slots handed out before their owner exists, and the joins of
    // the subsystem objects) are all joined once the start-up ends.
    std::size_t wired = log->find("startup_wired bindings=");
    ASSERT_NE(wired, std::string::npos) << *log;
    EXPECT_GT(std::stoi(log->substr(wired + std::string_view("startup_wired bindings=").size())), 0) << *log;
    EXPECT_EQ(log->find("startup_unwired"), std::string::npos) << *log;
    std::error_code ec;
    fs::remove_all(home, ec);
}

// Translation settings that exist but cannot be read stop the start-up: one fatal line, status 1,
// and no console window.
TEST(ConsoleClose, DamagedTranslationSettingsEndTheStartUpWithStatusOne) {
    // The start-up cannot go on without its translation settings: it ends with status 1 and one log
    // line naming the file, never with an uncaught exception, and never quoting the file (it holds
    // the operator's keys).
    const std::string secret = "sk-SECRET-4d2f9a";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"cut off", "{\"provider\": \"dashscope\", "},
        {"a number out of range", "{\"provider\": \"deepl\", \"deepl\": {\"api_key\": \"" + secret +
                                      "\", \"timeout_ms\": 1e400}}"},
        {"a syntax error beside a key", "{\"deepl\": {\"api_key\": \"" + secret + "\",, }}"},
    };
    X11Driver x;
    ASSERT_TRUE(x.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path home = fs::temp_directory_path() / ("console-damaged-" + std::to_string(::getpid()));
        fs::create_directories(home / ".orvanta");
        fs::create_directories(home / ".config" / "com.orvanta");
        {
            std::ofstream f(home / ".orvanta" / "translator.json");
            f << c.body;
        }
        const fs::path output = home / "console.log";
        ConsoleProcess proc(home, {.output = output});
        ASSERT_TRUE(proc.started());
        int status = proc.waitExit();
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(x.findWindow(kTitle, proc.pid()).has_value());
        auto log = core::readFile(output);
        ASSERT_TRUE(log.has_value());
        std::size_t lines = std::count(log->begin(), log->end(), '\n');
        EXPECT_EQ(lines, 1u) << *log;
        EXPECT_NE(log->find("translator.json"), std::string::npos) << *log;
        EXPECT_EQ(log->find(secret), std::string::npos) << *log;
        EXPECT_EQ(core::readFile(home / ".orvanta" / "translator.json").value_or(""), c.body) << "the file was changed";
        std::error_code ec;
        fs::remove_all(home, ec);
    }
}

}  // namespace
}  // namespace orvanta::testing
