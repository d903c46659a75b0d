#pragma once
// Runs a kit application on the test's main thread while a driver thread acts as the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/app.hpp"
#include "kit/detail/core.hpp"
#include "support/eventually.hpp"
#include "support/gl_driver.hpp"

namespace orvanta::testing {

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("kit-gui-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(s_counter++));
        std::filesystem::create_directories(m_dir);
        ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        app = kit::App::New("com.orvanta.kit-test");
    }
    void TearDown() override {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // The test's own folder, set as XDG_CONFIG_HOME.
    const std::filesystem::path& tempDir() const { return m_dir; }

    // A title no other test process on the display uses.
    static std::string uniqueTitle(const std::string& base) {
        return base + " " + std::to_string(::getpid()) + "-" + std::to_string(s_counter++);
    }

    // Runs the event loop here; driver runs on its own thread once the loop runs (however long a
    // loaded machine takes to get there; not at all when Run failed), and the app quits when it
    // returns.
    void runWith(const std::function<void()>& driver) {
        std::atomic<bool> ended{false};
        std::thread t([&] {
            eventually([&] { return app->core().running.load() || ended.load(); });
            if (!app->core().running.load()) return;
            keepGlDriverLoaded();
            driver();
            app->Quit();
        });
        auto st = app->Run();
        ended = true;
        t.join();
        ASSERT_TRUE(st) << st.error().text();
    }

    // Runs fn on the UI thread and waits for it.
    void onUI(std::function<void()> fn) {
        auto done = std::make_shared<std::promise<void>>();
        auto fut = done->get_future();
        app->RunOnUI([fn = std::move(fn), done] {
            fn();
            done->set_value();
        });
        ASSERT_EQ(fut.wait_for(untilTestTimeout()), std::future_status::ready);
    }

    // Runs fn on the main thread, where the windows' frame state lives, and returns its answer.
    bool onMain(std::function<bool()> fn) {
        auto answer = std::make_shared<std::promise<bool>>();
        auto got = answer->get_future();
        app->core().postMain([fn = std::move(fn), answer] { answer->set_value(fn()); },
                             [answer] { answer->set_value(false); });
        return got.wait_for(untilTestTimeout()) == std::future_status::ready && got.get();
    }

    // Until the window has taken in all the input the X server passed on so far (the test syncs
    // with the server first; X11Driver's click and key do): the main thread has read it (a task posted there after it has run), has
    // no frame left to draw for it, and the UI thread has run what those frames posted. A click
    // that did not press a widget is then known to be lost, and can be sent again without the
    // risk of a second press.
    void waitInputTaken(const kit::WindowPtr& w) {
        auto& core = w->core();
        onMain([] { return true; });
        EXPECT_TRUE(eventually([&] { return onMain([&core] { return !core.wantsFrame() && !core.layoutQueued.load(); }); }))
            << "the window never went idle";
        onUI([] {});
    }

    // Polls pred until it holds or the limit passes (by default: a state that must come, bounded
    // only by the program's time-out); the last answer counts.
    template <class Pred>
    static bool eventually(Pred pred, std::chrono::milliseconds limit = untilTestTimeout()) {
        return orvanta::testing::eventually(pred, limit, std::chrono::milliseconds(10));
    }

    std::shared_ptr<kit::App> app;

private:
    std::filesystem::path m_dir;
    static inline int s_counter = 0;
};

// The same, with the application serving the test driver on a socket of the test's own folder.
class DriverGuiTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_socket = tempDir() / "driver.sock";
        ::setenv("ORVANTA_TEST_DRIVER", m_socket.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ORVANTA_TEST_DRIVER");
        GuiTest::TearDown();
    }

    std::filesystem::path m_socket;
};

}  // namespace orvanta::testing
