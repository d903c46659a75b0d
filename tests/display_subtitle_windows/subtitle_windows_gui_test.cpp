// The subtitle windows under Xvfb with openbox and picom: streamed text drawn in a language
// window, a drag with the real pointer that moves the window and saves where it ended, the
// window options and the pulse to the front, and the repair of a window hidden behind the
// program's back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/prefs.hpp"
#include "display/styles/app_font_theme.hpp"
#include "display/windows/drag_layer.hpp"
#include "display/stream/source_stream_model.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "display/windows/subtitle_windows.hpp"
#include "display/windows/visibility_repair.hpp"
#include "display/windows/window_options.hpp"
#include "display/windows/window_registry.hpp"
#include "kit/app.hpp"
#include "kit/gui_fixture.hpp"
#include "platform/window_control.hpp"
#include "platform/x11_window.hpp"

// Xlib last: its macros collide with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

class SubtitleWindowsGuiTest : public orvanta::testing::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        fontTheme = setCJKFontIfNeeded(app.get(), "");
        platform::ConfigureWindowControl({
            .postToUi = [this](std::function<void()> fn) { app->RunOnUI(std::move(fn)); },
            .colorKeyRenderer = platform::KitColorKeyRenderer(),
        });
        setDefaultDragLayerServices({.runOnUI = [this](std::function<void()> fn) { app->RunOnUI(std::move(fn)); }});
        probe = XOpenDisplay(nullptr);
        ASSERT_NE(probe, nullptr);
        geometry = std::make_unique<WindowGeometry>(WindowGeometryServices{
            .prefs = &prefs,
            .postUI = [this](std::string, std::function<void()> task) { app->RunOnUI(std::move(task)); },
            .safeGo = countedGo(),
        });
        styles = std::make_unique<SubtitleStyles>(SubtitleStyleSources{
            .settings = [this] {
                SubtitleStyleSettings s;
                s.opacity = opacity.load();
                return s;
            },
            .speakerLanguage = [] { return std::string("中文"); },
            .speaker = [this] {
                return SpeakerSubtitleParts{windows ? windows->speakerDisplay() : nullptr,
                                            windows ? windows->speakerBackground() : nullptr,
                                            windows ? windows->speakerWindow() : nullptr};
            },
            .registry = &registry,
        });
        options = std::make_unique<WindowOptions>(WindowOptionsServices{
            .geometry = geometry.get(),
            .safeGo = countedGo(),
            .postUI = [this](std::string, std::function<void()> task) { app->RunOnUI(std::move(task)); },
            .topMost = [this] { return topMost.load(); },
            .opacity = [this] { return opacity.load(); },
            .speakerWindow = [this] { return windows ? windows->speakerWindow() : nullptr; },
            .registry = &registry,
        });
        repair = std::make_unique<VisibilityRepair>(VisibilityRepairServices{
            .geometry = geometry.get(),
            .tracker = &tracker,
            .options = options.get(),
            .registry = &registry,
            .safeGo = countedGo(),
        });
        windows = std::make_unique<SubtitleWindows>(SubtitleWindowsServices{
            .newUndecoratedWindow = [this](std::string title) { return app->CreateUndecoratedWindow(std::move(title)); },
            .prefs = &prefs,
            .geometry = geometry.get(),
            .queue = &queue,
            .tracker = &tracker,
            .registry = &registry,
            .styles = styles.get(),
            .options = options.get(),
            .repair = repair.get(),
            .currentSourceLang = [] { return std::string("中文"); },
            .singleWindowMode = [] { return false; },
        });
    }
    // The display's named background tasks, counted so that a test can wait until the set-up
    // steps of a show (bounds, borderless, options, the pulse, the visibility watch) have ended.
    core::SafeGo countedGo() {
        return [this](std::string name, std::function<void()> fn) {
            ++setupTasks;
            core::safeGo(std::move(name), [this, fn = std::move(fn)] {
                fn();
                --setupTasks;
            });
        };
    }
    void TearDown() override {
        eventually([&] { return setupTasks.load() == 0; }, std::chrono::seconds(40));
        windows.reset();
        if (probe) XCloseDisplay(probe);
        GuiTest::TearDown();
    }
    static unsigned long xwindowOf(kit::Window* w) {
        std::promise<unsigned long> p;
        auto f = p.get_future();
        w->runNative([&](const kit::NativeHandle& h) { p.set_value(h.xwindow); },
                     [&](kit::NativeUnavailable) { p.set_value(0); });
        return f.wait_for(5s) == std::future_status::ready ? f.get() : 0;
    }
    int stackIndex(kit::Window* w) {
        auto xid = xwindowOf(w);
        auto top = platform::x11::topLevelAncestor(probe, xid);
        auto order = platform::x11::stackingOrder(probe);
        if (!top || !order) return -1;
        auto it = std::find(order->begin(), order->end(), *top);
        return it == order->end() ? -1 : static_cast<int>(it - order->begin());
    }
    bool hasState(kit::Window* w, const std::string& atom) {
        auto st = platform::x11::netWmState(probe, xwindowOf(w));
        return st && std::find(st->begin(), st->end(), atom) != st->end();
    }
    bool mapped(kit::Window* w) {
        auto s = platform::VisibilityState(w);
        return s && s->visible && !s->minimized && s->width > 0;
    }
    // Count of pixels in the window's image brighter than the subtitle background.
    int brightPixels(kit::Window* w) {
        // Read what the compositor put on the screen, not the window's own buffer.
        auto pos = platform::GetPosition(w);
        auto size = platform::GetOuterSize(w);
        if (!pos || !size) return -1;
        XImage* img = XGetImage(probe, DefaultRootWindow(probe), pos->x, pos->y, size->width, size->height, AllPlanes,
                                ZPixmap);
        if (!img) return -1;
        int bright = 0;
        for (int y = 0; y < size->height; ++y)
            for (int x = 0; x < size->width; ++x) {
                unsigned long px = XGetPixel(img, x, y);
                if (((px >> 16) & 0xff) > 128 && ((px >> 8) & 0xff) > 128) ++bright;
            }
        XDestroyImage(img);
        return bright;
    }

    std::shared_ptr<AppFontTheme> fontTheme;
    Display* probe = nullptr;
    core::MemoryPreferenceStore prefs;
    WindowRegistry registry;
    WindowVisibilityTracker tracker;
    WindowOpQueue queue;
    std::atomic<bool> topMost{false};
    std::atomic<double> opacity{1.0};
    std::atomic<int> setupTasks{0};
    std::unique_ptr<WindowGeometry> geometry;
    std::unique_ptr<SubtitleStyles> styles;
    std::unique_ptr<WindowOptions> options;
    std::unique_ptr<VisibilityRepair> repair;
    std::unique_ptr<SubtitleWindows> windows;
};

TEST_F(SubtitleWindowsGuiTest, LanguageWindowDrawsStreamedTextAndDragsToASavedPlace) {
    prefs.setInt("translate.window.en.width", 720);
    prefs.setInt("translate.window.en.height", 120);
    prefs.setInt("translate.window.en.pos_x", 300);
    prefs.setInt("translate.window.en.pos_y", 200);
    prefs.setBool("translate.window.en.pos_saved", true);
    runWith([&] {
        onUI([&] {
            windows->createSpeakerParts();
            windows->ensureTranslationWindow("英语");
            styles->applySubtitleStyles();  // white text on the dark subtitle background
        });
        auto w = registry.window("英语");
        ASSERT_NE(w, nullptr);
        registry.setProjectionVisible(true);
        queue.Do("proj_window_toggle", [&] { repair->showLanguageWindow(w, "英语", "toggle"); });
        ASSERT_TRUE(eventually([&] { return mapped(w.get()); }));
        ASSERT_TRUE(eventually([&] {
            auto p = platform::GetPosition(w.get());
            return p && p->x == 300 && p->y == 200;
        }));
        // The show's set-up steps move, restack and re-decorate the window: a drag that raced them
        // could lose the pointer to the window manager. They end before the operator's drag.
        ASSERT_TRUE(eventually([&] { return setupTasks.load() == 0; }, std::chrono::seconds(40)));
        const int before = brightPixels(w.get());
        onUI([&] { windows->languageDisplay("英语")->SetStreamingLockedCues({"HELLO WORLD"}, ""); });
        EXPECT_TRUE(eventually([&] { return brightPixels(w.get()) > before + 50; }))
            << "before=" << before << " now=" << brightPixels(w.get());

        // Press in the window, move the real pointer, release: the window follows and the end is saved.
        // The window manager may take the focus mid-drag (GLFW then releases the button and the drag
        // ends early): such an attempt is started again from where the window stands.
        bool followed = false;
        std::string where;
        for (int attempt = 0; attempt < 3 && !followed; ++attempt) {
            auto start = platform::GetPosition(w.get());
            ASSERT_TRUE(start);
            const int px = start->x + 200, py = start->y + 60;
            XTestFakeMotionEvent(probe, -1, px, py, 0);
            XFlush(probe);
            std::this_thread::sleep_for(150ms);
            XTestFakeButtonEvent(probe, 1, 1, 0);
            XFlush(probe);
            for (int i = 1; i <= 10; ++i) {
                XTestFakeMotionEvent(probe, -1, px + 8 * i, py + 5 * i, 0);
                XFlush(probe);
                std::this_thread::sleep_for(30ms);
            }
            // The window follows the pointer by the whole distance from the press.
            followed = eventually(
                [&] {
                    auto p = platform::GetPosition(w.get());
                    return p && p->x == start->x + 80 && p->y == start->y + 50;
                },
                5s);
            auto p = platform::GetPosition(w.get());
            where = p ? std::to_string(p->x) + "," + std::to_string(p->y) : std::string("no position");
            if (!followed) {
                XTestFakeButtonEvent(probe, 1, 0, 0);
                XFlush(probe);
                std::this_thread::sleep_for(200ms);
            }
        }
        EXPECT_TRUE(followed) << where;
        XTestFakeButtonEvent(probe, 1, 0, 0);
        XFlush(probe);
        // Releasing ends the drag and saves where the window stands.
        EXPECT_TRUE(eventually([&] {
            auto p = platform::GetPosition(w.get());
            return p && prefs.getInt("translate.window.en.pos_x") == p->x &&
                   prefs.getInt("translate.window.en.pos_y") == p->y && p->x >= 380;
        })) << "saved " << prefs.getInt("translate.window.en.pos_x") << "," << prefs.getInt("translate.window.en.pos_y");
        XTestFakeMotionEvent(probe, -1, 1800, 1000, 0);
        XFlush(probe);
    });
}

// The pointer resting on a language window shows its language as a caption over it, and the
// window then rests too: no layout and no frame while nothing changes.
TEST_F(SubtitleWindowsGuiTest, ACaptionShownUnderTheRestingPointerLeavesTheWindowIdle) {
    runWith([&] {
        onUI([&] {
            windows->createSpeakerParts();
            windows->ensureTranslationWindow("英语");
            styles->applySubtitleStyles();
        });
        auto w = registry.window("英语");
        ASSERT_NE(w, nullptr);
        XTestFakeMotionEvent(probe, -1, 1900, 1060, 0);
        XFlush(probe);
        w->SetPositionBeforeShow(300, 200);
        w->Show();
        ASSERT_TRUE(eventually([&] { return mapped(w.get()); }));
        ASSERT_TRUE(eventually([&] { return setupTasks.load() == 0; }, std::chrono::seconds(40)));
        waitInputTaken(w);
        const int before = brightPixels(w.get());
        auto pos = platform::GetPosition(w.get());
        auto size = platform::GetOuterSize(w.get());
        ASSERT_TRUE(pos && size);
        XTestFakeMotionEvent(probe, -1, pos->x + size->width / 2, pos->y + size->height / 2, 0);
        XFlush(probe);
        // The caption's white text stands on the screen.
        EXPECT_TRUE(eventually([&] { return brightPixels(w.get()) > before + 20; }))
            << "before=" << before << " now=" << brightPixels(w.get());
        waitInputTaken(w);
        auto& core = w->core();
        const std::uint64_t layouts = core.layoutGeneration.load(), frames = core.framesBuilt.load();
        // Each round trip through both threads runs any layout pass and frame queued before it.
        for (int i = 0; i < 5; ++i) {
            onUI([] {});
            onMain([] { return true; });
        }
        EXPECT_EQ(core.layoutGeneration.load(), layouts);
        EXPECT_EQ(core.framesBuilt.load(), frames);
        EXPECT_GT(brightPixels(w.get()), before + 20);
        XTestFakeMotionEvent(probe, -1, 1900, 1060, 0);
        XFlush(probe);
    });
}

TEST_F(SubtitleWindowsGuiTest, OptionsApplyAndThePulseLeavesTheWindowOnTop) {
    auto other = app->NewWindow("另一个窗口");
    other->SetContent(std::make_shared<kit::Rectangle>(core::Rgba{200, 200, 200, 255}));
    other->Resize({500, 300});
    other->SetPositionBeforeShow(100, 100);
    runWith([&] {
        onUI([&] {
            windows->createSpeakerParts();
            windows->ensureTranslationWindow("英语");
        });
        auto w = registry.window("英语");
        ASSERT_NE(w, nullptr);
        w->SetPositionBeforeShow(150, 150);
        w->Show();
        ASSERT_TRUE(eventually([&] { return mapped(w.get()); }));
        other->Show();
        ASSERT_TRUE(eventually([&] { return mapped(other.get()) && stackIndex(other.get()) > stackIndex(w.get()); }));

        // The pulse ends with the window in front of the other one, not at the bottom.
        options->pulseWindowToFrontLater(w);
        EXPECT_TRUE(eventually([&] { return stackIndex(w.get()) > stackIndex(other.get()); }));
        ASSERT_TRUE(eventually([&] { return !hasState(w.get(), "_NET_WM_STATE_ABOVE"); }));
        std::this_thread::sleep_for(300ms);
        EXPECT_GT(stackIndex(w.get()), stackIndex(other.get()));

        // Always on top and transparency.
        topMost = true;
        opacity = 0.2;
        ASSERT_TRUE(options->applyWindowOptions(w.get())) << options->applyWindowOptions(w.get()).error().text();
        EXPECT_TRUE(eventually([&] { return hasState(w.get(), "_NET_WM_STATE_ABOVE"); }));
        auto snap = platform::VisibilityState(w.get());
        ASSERT_TRUE(snap);
        EXPECT_TRUE(snap->flags & platform::kLayeredColorKey);
        EXPECT_EQ(snap->colorKey, 0x030201u);

        // The explicit toggle off drops ABOVE and lowers the window.
        topMost = false;
        opacity = 1.0;
        ASSERT_TRUE(options->applyWindowOptions(w.get()));
        EXPECT_TRUE(eventually([&] {
            return !hasState(w.get(), "_NET_WM_STATE_ABOVE") && stackIndex(w.get()) < stackIndex(other.get());
        }));
        snap = platform::VisibilityState(w.get());
        ASSERT_TRUE(snap);
        EXPECT_FALSE(snap->flags & platform::kLayeredColorKey);
    });
}

TEST_F(SubtitleWindowsGuiTest, RepairShowsAWindowHiddenBehindTheProgramsBack) {
    runWith([&] {
        onUI([&] {
            windows->createSpeakerParts();
            windows->ensureTranslationWindow("英语");
        });
        auto w = registry.window("英语");
        ASSERT_NE(w, nullptr);
        w->SetPositionBeforeShow(200, 300);
        w->Show();
        ASSERT_TRUE(eventually([&] { return mapped(w.get()); }));
        w->Hide();  // not through the program's hide: no generation bump
        ASSERT_TRUE(eventually([&] { return !mapped(w.get()); }));
        std::atomic<int> repaired{0};
        repair->healWindowVisibility(w, "translation_arrival", [] { return true; }, [&] { ++repaired; });
        EXPECT_GE(repaired.load(), 1);
        EXPECT_TRUE(eventually([&] { return mapped(w.get()); }));

        // A bumped generation: the repair leaves the hidden window alone.
        w->Hide();
        ASSERT_TRUE(eventually([&] { return !mapped(w.get()); }));
        std::thread bump([&] {
            std::this_thread::sleep_for(100ms);
            tracker.Bump(w.get());
        });
        repaired = 0;
        repair->healWindowVisibility(w, "translation_arrival", [] { return true; }, [&] { ++repaired; });
        bump.join();
        EXPECT_EQ(repaired.load(), 0);
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(mapped(w.get()));
    });
}

}  // namespace
}  // namespace orvanta::display
