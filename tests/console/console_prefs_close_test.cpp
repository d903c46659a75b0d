// The console's preferences across many starts and closes of the real program: the main window's
// geometry reaches preferences.json at every close, whatever the timing, with no temporary file
// left beside it; a preferences file that does not load is left as the operator had it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "core/files.hpp"
#include "kit/x11_driver.hpp"

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;
const char* kTitle = "Quellin - 主控制台";

class ConsolePrefsClose : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = fs::temp_directory_path() / ("console-prefs-" + std::to_string(::getpid()) + "-" + std::to_string(s_n++));
        fs::create_directories(folder());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    fs::path folder() const { return m_home / ".config" / "com.orvanta"; }
    fs::path prefsFile() const { return folder() / "preferences.json"; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Starts the console, waits for its window at its size, lets it stand for a while, closes it
    // through the window manager and returns the exit status; geometry gets the window's size before the close.
    int startAndClose(const std::string& logName, std::chrono::milliseconds standFor, X11Driver::Rect* geometry = nullptr) {
        ConsoleProcess proc(m_home, {.output = m_home / logName});
        EXPECT_TRUE(proc.started());
        std::optional<::Window> w;
        bool shown = proc.waitWhileRunning([&] {
            w = m_x.findWindow(kTitle, proc.pid());
            return w.has_value();
        });
        EXPECT_TRUE(shown) << "the console window never appeared\n" << proc.logTail();
        if (!shown) return -1;
        // 900 wide at first, then grown to the console's minimum (over 920): the size it saves.
        EXPECT_TRUE(waitFor([&] { return m_x.geometry(*w).width > 920; })) << m_x.geometry(*w).width;
        std::this_thread::sleep_for(standFor);
        if (geometry) *geometry = m_x.geometry(*w);
        m_x.sendDeleteWindow(*w);
        int status = proc.waitExit();
        if (status < 0) proc.printThreads();
        if (status != 0) ADD_FAILURE() << proc.logTail();
        return status;
    }

    X11Driver m_x;
    fs::path m_home;
    static inline int s_n = 0;
};

TEST_F(ConsolePrefsClose, EveryCloseSavesTheMainWindowGeometryWithNoTemporaryFileLeft) {
    ASSERT_TRUE(m_x.ok());
    constexpr int kRuns = 21;
    for (int run = 0; run < kRuns; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The geometry of the previous run is taken out, so this close must write it again; a key
        // the console never touches must stay.
        if (run > 0) {
            auto bytes = core::readFile(prefsFile());
            ASSERT_TRUE(bytes.has_value());
            auto prefs = nlohmann::json::parse(*bytes);
            for (const char* k : {"width", "height", "pos_x", "pos_y", "pos_saved"}) prefs.erase(std::string("main.window.") + k);
            prefs["test.run"] = run;
            std::ofstream(prefsFile()) << prefs.dump();
        }
        // Closed at once after the window appears up to a second later: the close meets the
        // start-up's own writes at different points.
        auto standFor = std::chrono::milliseconds((run % 6) * 200);
        X11Driver::Rect g;
        ASSERT_EQ(startAndClose("run-" + std::to_string(run) + ".log", standFor, &g), 0);
        auto bytes = core::readFile(prefsFile());
        ASSERT_TRUE(bytes.has_value()) << "no preferences written at close";
        auto saved = nlohmann::json::parse(*bytes, nullptr, false);
        ASSERT_TRUE(saved.is_object()) << *bytes;
        EXPECT_TRUE(saved.contains("main.window.width") && saved["main.window.width"].is_number_integer()) << *bytes;
        EXPECT_EQ(saved.value("main.window.width", 0), g.width) << *bytes;
        EXPECT_EQ(saved.value("main.window.height", 0), g.height) << *bytes;
        EXPECT_TRUE(saved.value("main.window.pos_saved", false)) << *bytes;
        EXPECT_TRUE(saved.contains("main.window.pos_x")) << *bytes;
        if (run > 0) { EXPECT_EQ(saved.value("test.run", -1), run) << *bytes; }
        EXPECT_EQ(entries(), std::vector<std::string>{"preferences.json"}) << "something left beside the preferences";
    }
}

TEST_F(ConsolePrefsClose, APreferencesFileThatDoesNotLoadIsLeftAsItWasAtClose) {
    ASSERT_TRUE(m_x.ok());
    // Cut off in the middle: the operator's languages, region and projection are in it.
    const std::string damaged =
        "{\"ui.target_langs\": \"英语,日语,韩语\", \"ui.dashscope_region\": \"intl\", \"ui.proj_window_visible\": tru";
    std::ofstream(prefsFile()) << damaged;
    ASSERT_EQ(startAndClose("damaged.log", std::chrono::milliseconds(500)), 0);
    EXPECT_EQ(core::readFile(prefsFile()).value_or("(unreadable)"), damaged);
    EXPECT_EQ(entries(), std::vector<std::string>{"preferences.json"});
    auto log = core::readFile(m_home / "damaged.log").value_or("");
    EXPECT_NE(log.find("preferences: " + prefsFile().string() + " did not load ("), std::string::npos) << log;
    EXPECT_EQ(log.find("英语,日语"), std::string::npos) << "the log quotes the file";
}

}  // namespace
}  // namespace orvanta::testing
