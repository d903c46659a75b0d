// Real windows under Xvfb with a window manager: geometry restored before and after the first
// show, saved from the native frame, and a settings window toggled over its parent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/windows/toggle_window_manager.hpp"
#include "display/windows/window_geometry.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/gui_fixture.hpp"
#include "platform/window_control.hpp"
#include "platform/window_placement.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

// The helpers return false while the platform has no answer for a window, so they can be polled
// before its native window exists.
class WindowsGuiTest : public orvanta::testing::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        platform::ConfigureWindowControl({});
    }
    static bool at(kit::Window* w, int x, int y) {
        auto p = platform::GetPosition(w);
        return p && p->x == x && p->y == y;
    }
    static bool sized(kit::Window* w, int width, int height) {
        auto s = platform::GetOuterSize(w);
        return s && s->width == width && s->height == height;
    }
};

// Follows one window through restore, move, save and a save while hidden. The stored keys use "en"
// while the calls pass "proj_trans_英语", so the mapping between the two is covered as well.
TEST_F(WindowsGuiTest, LanguageWindowGetsItsSavedBoundsOnceShownAndSavesItsNativeFrame) {
    core::MemoryPreferenceStore prefs;
    prefs.setInt("translate.window.en.width", 640);
    prefs.setInt("translate.window.en.height", 120);
    prefs.setInt("translate.window.en.pos_x", 210);
    prefs.setInt("translate.window.en.pos_y", 170);
    prefs.setBool("translate.window.en.pos_saved", true);
    // The geometry's background tasks hold it: they end before it goes (the joiner, declared
    // after it, goes first).
    std::unique_ptr<WindowGeometry> geometry;
    struct Joiner {
        // Tasks may be started from a thread other than the one collecting them, so the list is
        // locked on both sides.
        std::mutex mu;
        std::vector<std::thread> threads;
        ~Joiner() {
            for (auto& t : threads) t.join();
        }
    } tasks;
    geometry = std::make_unique<WindowGeometry>(WindowGeometryServices{
        .prefs = &prefs,
        .clock = nullptr,
        .sleep = nullptr,
        .postUI = [this](std::string, std::function<void()> task) { app->RunOnUI(std::move(task)); },
        .safeGo =
            [&tasks](std::string, std::function<void()> fn) {
                std::lock_guard lock(tasks.mu);
                // Threads are kept rather than detached, so the test can wait for the restore to
                // end and none outlives the geometry.
                tasks.threads.emplace_back(std::move(fn));
            },
    });
    WindowGeometry& geo = *geometry;
    // As in the application, the console window exists before any subtitle window.
    auto console = app->NewWindow("Quellin - 主控制台");
    auto w = app->CreateUndecoratedWindow("投屏翻译 - 英语");
    w->SetContent(std::make_shared<kit::Rectangle>(core::Rgba{12, 12, 12, 255}));
    auto gw = kitGeometryWindow(w);

    runWith([&] {
        // Asked for before the native window exists: the retries carry it over the first show.
        EXPECT_FALSE(WindowGeometry::nativeWindowPosition(gw));
        geo.restoreWindowBoundsLater(gw, "proj_trans_英语");
        // Leaves the restore running against a window not yet shown, so that Show happens in the
        // middle of its retries.
        std::this_thread::sleep_for(100ms);
        w->Show();
        // Position and size are tested in the same poll, so both must hold together.
        EXPECT_TRUE(eventually([&] { return at(w.get(), 210, 170) && sized(w.get(), 640, 120); }))
            << "position " << (platform::GetPosition(w.get()) ? platform::GetPosition(w.get())->x : -1);
        // The restore ends once the window answered ready, while the UI thread still runs.
        std::vector<std::thread> started;
        {
            // Swapped out under the lock and joined outside it, so a task that starts another is
            // not blocked on the mutex. The emptied list also keeps the Joiner from joining these
            // threads twice.
            std::lock_guard lock(tasks.mu);
            started.swap(tasks.threads);
        }
        for (auto& t : started) t.join();

        ASSERT_TRUE(platform::SetOuterBounds(w.get(), 330, 260, 700, 110));
        // The save below reads the native frame, so the move must have taken effect first. Each
        // new value differs from the stored one, such as x 330 against 210, so a save that wrote
        // nothing would show.
        ASSERT_TRUE(eventually([&] { return at(w.get(), 330, 260) && sized(w.get(), 700, 110); }));
        geo.saveWindowState(gw, "proj_trans_英语");
        EXPECT_EQ(prefs.getInt("translate.window.en.pos_x"), 330);
        EXPECT_EQ(prefs.getInt("translate.window.en.pos_y"), 260);
        EXPECT_EQ(prefs.getInt("translate.window.en.width"), 700);
        EXPECT_EQ(prefs.getInt("translate.window.en.height"), 110);

        // A save while hidden keeps the stored geometry where it was.
        w->Hide();
        std::this_thread::sleep_for(100ms);
        geo.saveWindowState(gw, "proj_trans_英语");
        EXPECT_EQ(prefs.getInt("translate.window.en.pos_x"), 330);
        EXPECT_EQ(prefs.getInt("translate.window.en.width"), 700);
    });
}

// Toggles four times: open, close, open, close. Calls to the manager go through onUI, while this
// body polls from outside the UI thread.
TEST_F(WindowsGuiTest, ToggleOpensOneSettingsWindowOverTheConsoleAndClosesIt) {
    auto parent = app->NewWindow("Quellin - 主控制台");
    parent->SetContent(std::make_shared<kit::Rectangle>(core::Rgba{240, 240, 240, 255}));
    parent->Resize({800, 600});
    parent->SetPositionBeforeShow(100, 80);
    ToggleWindowManager mgr(parent);
    kit::WindowPtr settings;
    int built = 0;
    auto build = std::function<kit::WindowPtr()>([&] {
        ++built;
        // Each build replaces settings, so the variable names the newest window; a closing toggle
        // leaves it alone.
        settings = app->NewWindow("语言字幕样式配置");
        settings->SetContent(std::make_shared<kit::Rectangle>(core::Rgba{255, 255, 255, 255}));
        settings->Resize({320, 240});
        return settings;
    });

    runWith([&] {
        parent->Show();
        // The child is placed from the parent's native frame, so the parent must have one before
        // the first toggle.
        ASSERT_TRUE(eventually([&] { return platform::GetPosition(parent.get()).has_value(); }));
        onUI([&] { mgr.Toggle(build); });
        // Read straight after onUI, so this relies on the task having finished when onUI returns.
        ASSERT_TRUE(settings);
        EXPECT_TRUE(mgr.shown());
        // Centred over the console once both frames are known.
        EXPECT_TRUE(eventually([&] {
            auto pp = platform::GetPosition(parent.get());
            auto ps = platform::GetOuterSize(parent.get());
            auto cp = platform::GetPosition(settings.get());
            auto cs = platform::GetOuterSize(settings.get());
            // A frame not yet known counts as a miss and is polled again.
            if (!pp || !ps || !cp || !cs) return false;
            // Computed from the frames really in place, not the requested sizes. Plain centring
            // without borders would give x = 100 + (800 - 320) / 2 = 340 and y = 80 + (600 - 240)
            // / 2 = 260.
            auto want = platform::childPositionOverParent(*pp, *ps, *cs);
            return std::abs(cp->x - want.x) <= 2 && std::abs(cp->y - want.y) <= 2;
        }));

        // Holding the first window keeps its address in use, so the later comparison with the
        // second cannot match by reuse.
        auto first = settings;
        onUI([&] { mgr.Toggle(build); });
        EXPECT_FALSE(mgr.shown());
        // shown() turns false at once, but the window's own closing is polled for.
        EXPECT_TRUE(eventually([&] { return first->Closed(); }));
        onUI([&] { mgr.Toggle(build); });
        // Two builds after three toggles: the closing one did not call build, and reopening made a
        // new window instead of reviving the old.
        EXPECT_EQ(built, 2);
        EXPECT_NE(settings, first);
        // The second window must be native before the last toggle, so that a fully opened window
        // is what gets closed.
        EXPECT_TRUE(eventually([&] { return settings->nativeReady(); }));
        onUI([&] { mgr.Toggle(build); });
        EXPECT_TRUE(eventually([&] { return settings->Closed(); }));
    });
}

}  // namespace
}  // namespace orvanta::display
