// The single combined window as a real borderless window under Xvfb with a window manager:
// sized to its rows, placed where it was hidden after a restart of its manager, and its settings
// window opened beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "../display/font_fixture.hpp"
#include "core/prefs.hpp"
#include "display/styles/language_styles.hpp"
#include "display/windows/single_window.hpp"
#include "display/stream/source_stream_model.hpp"
#include "display/windows/single_window_settings.hpp"
#include "display/windows/visibility_repair.hpp"
#include "display/windows/window_roots.hpp"
#include "kit/app.hpp"
#include "kit/gui_fixture.hpp"
#include "platform/window_control.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

class SingleWindowGuiTest : public orvanta::testing::GuiTest {
protected:
    void SetUp() override {
        REQUIRE_FONT(testfonts::kCJK);
        GuiTest::SetUp();
        ::setenv("HOME", tempDir().c_str(), 1);
        platform::ConfigureWindowControl({.colorKeyRenderer = platform::KitColorKeyRenderer()});
    }
    void TearDown() override {
        joinRetries();
        GuiTest::TearDown();
    }

    SingleWindowManagerPtr make() {
        SingleWindowCallbacks cb;
        cb.styleFor = [this](std::string_view key) {
            SourceStreamStyle s;
            s.fontPath = testfonts::kCJK;
            s.textSize = key.empty() ? 30 : 24;
            s.visibleLines = visibleLines.load();
            return s;
        };
        if (repair) {
            // The console's watch of a show: on a thread of its own, the end told after it.
            cb.ensureVisible = [this](const kit::WindowPtr& w, std::string reason, std::function<bool()> wanted,
                                      std::function<void()> repaired, std::function<void()> ended) {
                retries.emplace_back([this, w, reason, wanted, repaired, ended] {
                    repair->healWindowVisibility(w, reason, wanted, repaired);
                    if (ended) ended();
                    watchEnded = true;
                });
            };
        }
        cb.alwaysOnTop = [] { return true; };
        // The retried layout step of the console: on a thread of its own, again until the native
        // window takes the size.
        cb.retryLayout = [this](const kit::WindowPtr&, std::function<bool()> step) {
            retries.emplace_back([this, step = std::move(step)] {
                auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!step() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
                ++retriesDone;
            });
        };
        // The widget work goes to the UI thread, as in the console.
        SingleWindowEnvironment env;
        // The console's root over the rows, whose least size does not hold the window to the
        // rows' height: only the manager's own size requests do.
        if (consoleRoot)
            env.buildRoot = [](const kit::WindowPtr&, kit::ObjectPtr rowsBox, std::function<void()>) -> kit::ObjectPtr {
                return newImageWindowRoot(std::move(rowsBox), nullptr);
            };
        env.runOnUI = [this](std::function<void()> fn) { app->RunOnUI(std::move(fn)); };
        env.onUIThread = [this] { return app->OnUIThread(); };
        return newSingleWindowManager(app.get(), nullptr, &prefs, cb, env);
    }
    // After the event loop (the UI thread has ended).
    void joinRetries() {
        for (auto& t : retries) t.join();
        retries.clear();
    }

    static bool at(kit::Window* w, int x, int y) {
        auto p = platform::GetPosition(w);
        return p && p->x == x && p->y == y;
    }
    static bool sized(kit::Window* w, int width, int height) {
        auto s = platform::GetOuterSize(w);
        return s && s->width == width && s->height == height;
    }

    core::MemoryPreferenceStore prefs;
    std::vector<std::thread> retries;  // started on the UI thread, joined once it has ended
    std::atomic<int> retriesDone{0};
    std::atomic<int> visibleLines{2};
    // Set before make(): the shows are watched by it, as in the console.
    WindowVisibilityTracker tracker;
    std::unique_ptr<VisibilityRepair> repair;
    std::atomic<bool> watchEnded{false};
    bool consoleRoot = false;
};

TEST_F(SingleWindowGuiTest, WindowTakesItsRowsHeightAndReturnsWhereItWasHiddenAfterARestart) {
    auto first = make();
    first->SetEnabled(true);
    first->Rebuild({"英语", "日语"});
    runWith([&] {
        first->Show();  // from the driver's thread: the show runs on the UI thread
        ASSERT_TRUE(eventually([&] { return first->window() != nullptr; }));
        auto handle = first->window();
        ASSERT_TRUE(handle);
        kit::Window* w = handle->kitWindow().get();
        // The window is there before the show has laid out its rows (it asks where the window
        // stands first): the rows' height is read once that layout is done.
        int height = 0;
        ASSERT_TRUE(eventually([&] { return (height = static_cast<int>(first->layoutHeight() + 0.5f)) > 0; }));
        EXPECT_TRUE(eventually([&] { return sized(w, 640, height); }))
            << "outer " << (platform::GetOuterSize(w) ? platform::GetOuterSize(w)->height : -1) << " want " << height;
        EXPECT_EQ(handle->kitWindow()->Title(), "单窗口投屏");
        // The show's own sizing is done before the operator resizes.
        ASSERT_TRUE(eventually([&] { return retriesDone.load() == 1; }));

        // The operator narrows the window: the new width is kept and the height follows the rows.
        ASSERT_TRUE(platform::SetOuterSize(w, 500, height + 40));
        ASSERT_TRUE(eventually([&] { return sized(w, 500, height + 40); }));
        onUI([&] { first->handleManualResize(); });
        EXPECT_EQ(prefs.getInt("single_window_width"), 500);
        EXPECT_TRUE(eventually([&] { return sized(w, 500, height); }));
        // And widens it back.
        ASSERT_TRUE(platform::SetOuterSize(w, 640, height));
        ASSERT_TRUE(eventually([&] { return sized(w, 640, height); }));
        onUI([&] { first->handleManualResize(); });
        EXPECT_EQ(prefs.getInt("single_window_width"), 640);

        // The stream widgets belong to the UI thread: their feeds are UI tasks.
        onUI([&] {
            first->UpdateSource("大家好", "今天", pipeline::JoinSpacing::ByScript);
            first->UpdateLang("英语", {"Hello everyone."}, "Today");
            EXPECT_EQ(first->rowDisplay("英语")->model().cueTexts().size(), 1u);
            first->SetTransparentBackground(true);
        });
        EXPECT_TRUE(prefs.getBool("single_window_background_transparent"));

        ASSERT_TRUE(platform::SetPosition(w, 300, 200));
        ASSERT_TRUE(eventually([&] { return at(w, 300, 200); }));
        first->Hide();
        EXPECT_EQ(prefs.getInt("single_window_pos_x"), 300);
        EXPECT_EQ(prefs.getInt("single_window_pos_y"), 200);
        EXPECT_TRUE(eventually([&] { return !handle->kitWindow()->Visible(); }));

        // A new manager over the same store, as after a restart of the console.
        auto second = make();
        EXPECT_TRUE(second->Enabled());
        EXPECT_TRUE(second->TransparentBackground());
        EXPECT_EQ(second->Order(), (std::vector<std::string>{"", "英语", "日语"}));
        second->Rebuild({"英语", "日语"});
        second->Show();
        ASSERT_TRUE(eventually([&] { return second->window() != nullptr; }));
        kit::Window* w2 = second->window()->kitWindow().get();
        EXPECT_TRUE(eventually([&] { return at(w2, 300, 200) && sized(w2, 640, height); }))
            << "at " << (platform::GetPosition(w2) ? platform::GetPosition(w2)->x : -1);
        // The second show's native steps are done before the window is hidden and the loop ends:
        // a show still waiting on the main thread when it stops would outlive the test.
        ASSERT_TRUE(eventually([&] { return retriesDone.load() == 2; }));
        second->Hide();
    });
}

TEST_F(SingleWindowGuiTest, ARestyleDuringTheShowsRepaintNudgeStillSizesTheWindow) {
    // The watch's nudge reads the outer size, grows it a pixel and, after its hold, puts the size
    // it read back. A restyle whose layout asks for its size during that hold must still end with
    // the window at the new rows' height.
    std::atomic<kit::Window*> shown{nullptr};
    std::atomic<int> twoLines{0};
    std::shared_ptr<SingleWindowManager> manager;
    std::atomic<bool> restyled{false};
    VisibilityRepairServices services;
    services.tracker = &tracker;
    services.sleep = [&](core::Duration d) {
        if (d != VisibilityRepair::kNudgeHold) {
            // The look at the window: once it stands at the size of its show.
            EXPECT_TRUE(eventually([&] {
                twoLines = static_cast<int>(manager->layoutHeight() + 0.5f);
                return shown && twoLines > 0 && sized(shown, 640, twoLines);
            }));
            return;
        }
        visibleLines = 3;
        onUI([&] { manager->RefreshStyles(); });  // its native size is asked for before this returns
        restyled = true;
    };
    repair = std::make_unique<VisibilityRepair>(services);
    consoleRoot = true;
    manager = make();
    manager->SetEnabled(true);
    manager->Rebuild({"英语"});
    runWith([&] {
        ASSERT_TRUE(eventually([&] { return manager->rowDisplay("英语") != nullptr; }));
        manager->Show();
        ASSERT_TRUE(eventually([&] { return manager->window() != nullptr; }));
        shown = manager->window()->kitWindow().get();
        ASSERT_TRUE(eventually([&] { return watchEnded.load(); }));
        EXPECT_GT(twoLines.load(), 0);
        ASSERT_TRUE(restyled.load()) << "the watch never nudged the window";
        const int threeLines = static_cast<int>(manager->layoutHeight() + 0.5f);
        EXPECT_GT(threeLines, twoLines.load() + 20);
        // The window manager answers requests in their order: once a move asked for now is seen,
        // every size asked for before it has been answered, and the size seen is the one that stands.
        auto pos = platform::GetPosition(shown);
        ASSERT_TRUE(pos);
        ASSERT_TRUE(platform::SetPosition(shown, pos->x + 30, pos->y + 20));
        ASSERT_TRUE(eventually([&] { return at(shown, pos->x + 30, pos->y + 20); }));
        EXPECT_TRUE(sized(shown, 640, threeLines))
            << "the window stayed " << (platform::GetOuterSize(shown) ? platform::GetOuterSize(shown.load())->height : -1)
            << " high, its rows want " << threeLines;
        ASSERT_TRUE(eventually([&] { return retriesDone.load() == 1; }));
        manager->Hide();
    });
    repair.reset();
}

TEST_F(SingleWindowGuiTest, SettingsWindowsOpenAndClose) {
    auto manager = make();
    manager->SetEnabled(true);
    manager->Rebuild({"英语"});
    kit::WindowPtr settings;
    runWith([&] {
        ASSERT_TRUE(eventually([&] { return manager->rowDisplay("英语") != nullptr; }));
        settings = showSingleWindowSettings(*app, nullptr, manager);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->Title(), "单窗口模式设置");
        settings->Show();
        EXPECT_TRUE(eventually([&] { return settings->nativeReady(); }));
        settings->Close();
        EXPECT_TRUE(eventually([&] { return settings->Closed(); }));

        LangStyleOverrides overrides(nullptr, &prefs);
        auto styles = createLangStyleConfigWindow(
            *app, overrides, [] { return 36.0f; }, [] { return 3; },
            [] { return std::vector<std::string>{"中文", "英语"}; }, [] {}, nullptr);
        EXPECT_EQ(styles->Title(), "语言字幕样式配置");
        styles->Show();
        EXPECT_TRUE(eventually([&] { return styles->nativeReady(); }));
        styles->Close();
        EXPECT_TRUE(eventually([&] { return styles->Closed(); }));
    });
}

}  // namespace
}  // namespace orvanta::display
