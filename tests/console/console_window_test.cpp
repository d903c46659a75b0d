// The console binary under a real window manager: it opens "Quellin - 主控制台" with the saved
// geometry (within its limits) and ends with status 0 when the window manager closes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "console_process.hpp"
#include "core/files.hpp"
#include "kit/x11_driver.hpp"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
const char* kTitle = "Quellin - 主控制台";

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
        // 920 by 760, as wide as its widest row, and the account bar stands above it (0: that
        // minimum, whatever it is).
        {"lower limits", {{"main.window.width", 100}, {"main.window.height", 100}}, 0, 0, std::nullopt, false},
        {"saved position", {{"main.window.width", 1500}, {"main.window.height", 900}, {"main.window.pos_saved", true},
                            {"main.window.pos_x", 150}, {"main.window.pos_y", 120}}, 1500, 900, std::make_pair(150, 120), true},
        {"position out of range", {{"main.window.pos_saved", true}, {"main.window.pos_x", 40000}}, 0, 820, std::nullopt, false},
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
        ASSERT_TRUE(proc.waitWhileRunning([&] {
            w = x.findWindow(kTitle, proc.pid());
            return w.has_value();
        })) << "the console ended before its window appeared\n" << proc.logTail();
        // The window grows to the layout's minimum once its first frame is laid out.
        auto g = x.geometry(*w);
        auto widthOK = [&] { return c.wantW > 0 ? g.width == c.wantW : g.width > 920 && g.width < 1900; };
        auto heightOK = [&] { return c.wantH > 0 ? g.height == c.wantH : g.height > 760 && g.height < 820; };
        EXPECT_TRUE(waitFor([&] {
            g = x.geometry(*w);
            return widthOK() && heightOK();
        })) << g.width << "x" << g.height;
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
        // However long the close takes on a loaded machine (a start-up took up to 72 s there).
        const int status = proc.waitExit();
        if (status < 0) proc.printThreads();
        EXPECT_EQ(status, 0) << proc.logTail();
        auto saved = readPrefs(m_home);
        EXPECT_EQ(saved.value("main.window.width", 0), g.width);
        EXPECT_EQ(saved.value("main.window.height", 0), g.height);
        EXPECT_TRUE(saved.value("main.window.pos_saved", false)) << "the close saves the position";
    }
}

}  // namespace
}  // namespace orvanta::testing
