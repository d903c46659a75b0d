// The audience display as the console builds it, with real windows under Xvfb, openbox and picom:
// the projection shown, hidden and shown again through the window-operation worker with the
// registry's flag as the only projection state, the single window switched in while the
// projection is up (its rows built on the UI thread, named after the speaker language and
// restyled with every style change), the transparent mode's top strip and the arrival show of a
// window nobody wants. The test runs with the UI-thread checks aborting on a violation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/prefs.hpp"
#include "display/styles/app_font_theme.hpp"
#include "display/audience_display.hpp"
#include "display/windows/drag_layer.hpp"
#include "display/windows/window_diag_labels.hpp"
#include "display/stream/source_stream_display.hpp"
#include "display/windows/window_roots.hpp"
#include "kit/app.hpp"
#include "kit/gui_fixture.hpp"
#include "platform/window_control.hpp"

// Xlib last: its macros collide with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "kit/x11_driver.hpp"
#include "support/private_screen.hpp"
#include "support/screen_layout.hpp"
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

// The console's UI-task sink, straight to the UI thread.
class AppSink final : public core::TaskSink {
public:
    explicit AppSink(kit::App& app) : m_app(app) {}
    void post(std::string_view, std::function<void()> fn, core::TaskKind) override { m_app.RunOnUI(std::move(fn)); }

private:
    kit::App& m_app;
};

class AudienceDisplayGuiTest : public orvanta::testing::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        auto post = [this](std::function<void()> fn) { app->RunOnUI(std::move(fn)); };
        platform::ConfigureWindowControl({.postToUi = post, .colorKeyRenderer = platform::KitColorKeyRenderer()});
        setDefaultDragLayerServices({.runOnUI = post});
        fontTheme = setCJKFontIfNeeded(app.get(), "");
        sink = std::make_unique<AppSink>(*app);
        mainTitle = uniqueTitle("Quellin - 主控制台");
        mainWindow = app->NewWindow(mainTitle);
        audience = std::make_unique<AudienceDisplay>(AudienceDisplayDeps{
            .app = *app,
            .prefs = prefs,
            .ui = *sink,
            .safeGo = [this](std::string name, std::function<void()> fn) {
                ++running;
                if (name == "heal_window_visibility") ++watches;
                core::safeGo(std::move(name), [this, fn = std::move(fn)] {
                    fn();
                    --running;
                });
            },
            .clock = core::systemClock(),
            .mainWindow = mainWindow,
            .sources =
                {
                    .currentSourceLang =
                        [this] {
                            std::lock_guard lock(mu);
                            return speaker;
                        },
                    .targetsExceptSource =
                        [this](std::string_view) {
                            std::lock_guard lock(mu);
                            return targets;
                        },
                    .styleSettings =
                        [this] {
                            std::lock_guard lock(mu);
                            return settings;
                        },
                    .opacity =
                        [this] {
                            std::lock_guard lock(mu);
                            return settings.opacity;
                        },
                    .topMost = [] { return false; },
                },
        });
        audience->connectPipeline({
            .refreshSourceStreamDisplay = [] {},
            .clearTranslationDisplay = [](std::string_view) {},
            .clearLastRequestSignature = [this] { ++signatureClears; },
        });
        audience->connectConsole({.projectionChanged = [] {}, .backgroundVisibilityChanged = [] {}});
    }
    void TearDown() override {
        // The display goes only once the tasks it started have ended, and the UI callbacks too: they
        // use it to the last. A UI thread that the application's end left behind in a long callback
        // (a loaded machine) still runs the display's work and may start another task, so the count
        // is read once that thread has ended: from then on only a running task starts one, counted
        // before it ends itself. On a loaded machine the tasks still retrying a step on a window of
        // the ended application take a while, so the wait is the test's own time-out.
        auto uiEnded = [&] {
            return app->core().uiThreadId.load() == std::thread::id{} || !app->core().uiThreadRunning();
        };
        EXPECT_TRUE(eventually([&] { return uiEnded() && running.load() == 0; }))
            << (uiEnded() ? "" : "the UI thread never ended; ") << running.load() << " tasks still running";
        audience.reset();
        GuiTest::TearDown();
    }

    // The share of the window's top strip (its first 20 rows, as the compositor put them on the
    // screen) painted in the opaque subtitle background.
    static double opaqueTopShare(const kit::WindowPtr& w) {
        auto pos = platform::GetPosition(w.get());
        auto size = platform::GetOuterSize(w.get());
        if (!pos || !size || size->width <= 0) return -1;
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return -1;
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), pos->x, pos->y, size->width, 20, AllPlanes, ZPixmap);
        double share = -1;
        if (img) {
            int opaque = 0;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < size->width; ++x) {
                    unsigned long px = XGetPixel(img, x, y);
                    auto near = [](unsigned long v, int want) { return std::abs(static_cast<int>(v & 0xff) - want) <= 3; };
                    if (near(px >> 16, 12) && near(px >> 8, 12) && near(px, 12)) ++opaque;
                }
            share = static_cast<double>(opaque) / (20.0 * size->width);
            XDestroyImage(img);
        }
        XCloseDisplay(dpy);
        return share;
    }
    static bool mapped(const kit::WindowPtr& w) {
        if (!w) return false;
        auto s = platform::VisibilityState(w.get());
        return s && s->visible && !s->minimized && s->width > 0;
    }
    void setTargets(std::vector<std::string> t) {
        std::lock_guard lock(mu);
        targets = std::move(t);
    }
    // The console's projection toggle, shown: the windows made on the UI side, then the show.
    void showProjection(const std::string& reason) {
        const bool single = audience->singleWindowMode();
        onUI([&] { audience->prepareProjectionWindows(single); });
        audience->queue().Do("proj_window_toggle", [&] { audience->repair().showProjectionWindows(reason); });
    }
    // The show's set-up tasks end while their windows are up; a hide before would leave them
        // retrying for their whole time.
    void settle() { ASSERT_TRUE(eventually([&] { return running.load() == 0; })); }
    void hideProjection() {
        settle();
        audience->queue().Do("proj_window_toggle", [&] {
            if (audience->singleWindowMode())
                audience->single()->Hide();
            else
                audience->repair().hideSpeakerAndLanguageWindows(true);
            audience->setProjectionVisible(false);
        });
    }

    std::shared_ptr<AppFontTheme> fontTheme;
    std::string mainTitle;
    core::MemoryPreferenceStore prefs;
    std::unique_ptr<AppSink> sink;
    kit::WindowPtr mainWindow;
    std::unique_ptr<AudienceDisplay> audience;
    std::mutex mu;
    std::vector<std::string> targets{"英语"};
    std::string speaker{"中文"};
    SubtitleStyleSettings settings;
    std::atomic<int> running{0}, watches{0}, signatureClears{0};
};

TEST_F(AudienceDisplayGuiTest, ProjectionOnOffOnWithTheRegistryFlagAsTheOnlyState) {
    runWith([&] {
        auto speaker = audience->windows().speakerWindow();
        ASSERT_TRUE(speaker);
        showProjection("toggle");
        // The show returned before the windows' watches ended: they run on their own.
        EXPECT_GE(watches.load(), 2);
        auto english = audience->registry().window("英语");
        ASSERT_TRUE(english);
        EXPECT_TRUE(eventually([&] { return mapped(speaker) && mapped(english); }));
        EXPECT_TRUE(audience->projectionVisible());
        EXPECT_EQ(windowDiagLabel(english.get()), "proj_trans_英语");
        EXPECT_EQ(windowDiagLabel(speaker.get()), "speaker");

        hideProjection();
        EXPECT_TRUE(eventually([&] { return !mapped(speaker) && !mapped(english); }));
        EXPECT_FALSE(audience->registry().shown("英语"));
        // A target added while hidden brings no window back.
        setTargets({"英语", "日语"});
        audience->queue().Do("sync_language_windows:target_lang_dialog_confirm",
                             [&] { audience->repair().syncLanguageWindows(); });
        EXPECT_FALSE(eventually([&] { return mapped(speaker) || mapped(english); }, 1500ms));
        EXPECT_FALSE(audience->registry().window("日语")) << "no window is made while the projection is off";
        EXPECT_GE(signatureClears.load(), 1);

        showProjection("toggle");
        EXPECT_TRUE(eventually([&] {
            return mapped(speaker) && mapped(english) && mapped(audience->registry().window("日语"));
        }));
        // A target added while shown, synchronised on the worker alone: its window is made on the
        // UI thread and shown through the queue.
        setTargets({"英语", "日语", "泰语"});
        audience->queue().Do("sync_language_windows:target_lang_dialog_confirm",
                             [&] { audience->repair().syncLanguageWindows(); });
        EXPECT_TRUE(eventually([&] { return mapped(audience->registry().window("泰语")); }));
        EXPECT_TRUE(audience->registry().shown("泰语"));
        hideProjection();
        EXPECT_TRUE(eventually([&] { return !mapped(speaker); }));
    });
}

// The first show with nothing saved but one language window's place: that window stands where it
// was saved, at its saved size; the speaker window and the other language windows come up inside
// the screen, clear of the console, of it and of each other, and the speaker window is as tall as
// its lines at its text size need.
TEST_F(AudienceDisplayGuiTest, FirstShowPlacesTheWindowsApartAndASavedOneWhereItWas) {
    prefs.setInt("translate.window.en.width", 700);
    prefs.setInt("translate.window.en.height", 200);
    prefs.setInt("translate.window.en.pos_x", 1100);
    prefs.setInt("translate.window.en.pos_y", 40);
    prefs.setBool("translate.window.en.pos_saved", true);
    setTargets({"英语", "日语", "泰语", "韩语"});
    runWith([&] {
        mainWindow->Resize({900, 700});
        mainWindow->SetPositionBeforeShow(0, 0);
        mainWindow->Show();
        ASSERT_TRUE(eventually([&] { return mapped(mainWindow); }));
        showProjection("toggle");
        auto speaker = audience->windows().speakerWindow();
        std::vector<std::pair<std::string, kit::WindowPtr>> windows{{"console", mainWindow}, {"speaker", speaker}};
        for (const char* lang : {"英语", "日语", "泰语", "韩语"}) windows.emplace_back(lang, audience->registry().window(lang));
        ASSERT_TRUE(eventually([&] {
            return std::all_of(windows.begin(), windows.end(), [](const auto& w) { return mapped(w.second); });
        }));
        settle();
        struct Box {
            std::string name;
            int x, y, w, h;
        };
        std::vector<Box> boxes;
        for (const auto& [name, w] : windows) {
            auto pos = platform::GetPosition(w.get());
            auto size = platform::GetOuterSize(w.get());
            ASSERT_TRUE(pos && size) << name;
            boxes.push_back({name, pos->x, pos->y, size->width, size->height});
        }
        EXPECT_EQ(boxes[2].x, 1100);
        EXPECT_EQ(boxes[2].y, 40);
        EXPECT_EQ(boxes[2].w, 700);
        EXPECT_EQ(boxes[2].h, 200);
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_TRUE(dpy);
        const int screenW = DisplayWidth(dpy, DefaultScreen(dpy)), screenH = DisplayHeight(dpy, DefaultScreen(dpy));
        XCloseDisplay(dpy);
        for (std::size_t i = 1; i < boxes.size(); ++i) {
            const auto& a = boxes[i];
            SCOPED_TRACE(a.name + " at " + std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.w) +
                         "x" + std::to_string(a.h));
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= screenW && a.y + a.h <= screenH) << "off the screen";
            for (std::size_t j = 0; j < i; ++j) {
                const auto& b = boxes[j];
                const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
                EXPECT_TRUE(apart) << "covers " << b.name << " at " << b.x << "," << b.y << " " << b.w << "x" << b.h;
            }
        }
        SourceStreamStyle style;
        float lineHeight = 0;
        onUI([&] {
            style = audience->windows().speakerDisplay()->GetStyle();
            lineHeight = audience->windows().speakerDisplay()->model().lineHeight();
        });
        EXPECT_GE(boxes[1].h, 2 * style.padding + lineHeight * static_cast<float>(style.visibleLines));
        EXPECT_GT(boxes[1].h, 96);
        hideProjection();
    });
}

// The speaker language switched from 中文 to 英语 with 中文 kept among the targets: the 中文
// window's stored place is the one the speaker window saved under the key both share
// (translate.window.zh.*) right before the switch, where the speaker window still stands, as
// English has no place of its own. The 中文 window opens clear of it, and the stored entries stay.
TEST_F(AudienceDisplayGuiTest, AfterASpeakerSwitchTheOldLanguagesWindowOpensClearOfTheSpeakerWindow) {
    setTargets({"泰语"});
    runWith([&] {
        auto speakerWindow = audience->windows().speakerWindow();
        showProjection("toggle");
        ASSERT_TRUE(eventually([&] { return mapped(speakerWindow) && mapped(audience->registry().window("泰语")); }));
        settle();
        // The switch: the speaker window's state saved under the old language, then the languages
        // synchronised and the speaker window restored for the new one, on the worker.
        audience->geometry().saveWindowState(kitGeometryWindow(speakerWindow), "中文");
        const long long savedX = prefs.getInt("translate.window.zh.pos_x", -1), savedY = prefs.getInt("translate.window.zh.pos_y", -1);
        ASSERT_TRUE(prefs.getBool("translate.window.zh.pos_saved", false));
        {
            std::lock_guard lock(mu);
            speaker = "英语";
            targets = {"中文", "泰语"};
        }
        audience->queue().Do("sync_language_windows:source_lang_changed", [&] {
            audience->repair().syncLanguageWindows();
            audience->geometry().restoreWindowForKey(kitGeometryWindow(speakerWindow), "英语", true);
        });
        // Its window is made on the UI thread and shown through the queue.
        kit::WindowPtr chinese;
        ASSERT_TRUE(eventually([&] { return mapped(chinese = audience->registry().window("中文")); }));
        settle();
        auto rectOf = [](const kit::WindowPtr& w) {
            auto pos = platform::GetPosition(w.get());
            auto size = platform::GetOuterSize(w.get());
            return pos && size ? std::optional<ScreenRect>(ScreenRect{pos->x, pos->y, size->width, size->height}) : std::nullopt;
        };
        auto speakerAt = rectOf(speakerWindow), chineseAt = rectOf(chinese);
        ASSERT_TRUE(speakerAt && chineseAt);
        EXPECT_EQ(speakerAt->x, savedX);
        EXPECT_EQ(speakerAt->y, savedY);
        EXPECT_EQ(overlapArea(*speakerAt, *chineseAt), 0)
            << "the 中文 window at " << chineseAt->x << "," << chineseAt->y << " covers the speaker window at "
            << speakerAt->x << "," << speakerAt->y;
        // What is stored under the shared key stays the speaker window's until the 中文 window
        // saves its own.
        EXPECT_EQ(prefs.getInt("translate.window.zh.pos_x", -1), savedX);
        EXPECT_EQ(prefs.getInt("translate.window.zh.pos_y", -1), savedY);
        hideProjection();
        EXPECT_EQ(prefs.getInt("translate.window.zh.pos_x", -1), chineseAt->x);
        EXPECT_EQ(prefs.getInt("translate.window.zh.pos_y", -1), chineseAt->y);
    });
}

TEST_F(AudienceDisplayGuiTest, SingleWindowSwitchedInWhileShownIsBuiltOnTheUiThreadAndFollowsTheStyles) {
    runWith([&] {
        auto speaker = audience->windows().speakerWindow();
        showProjection("toggle");
        // Both windows up and their set-up ended before the switch: a window still setting itself up
        // when it is hidden retries its steps until their time-out, which a slow (sanitizer) build
        // or a loaded machine reaches.
        ASSERT_TRUE(eventually([&] { return mapped(speaker) && mapped(audience->registry().window("英语")); }));
        settle();

        // The single-window toggle with the projection up: hide in the old mode, show in the new.
        audience->queue().Do("single_window_mode_toggle", [&] {
            audience->repair().hideSpeakerAndLanguageWindows(false);
            audience->setProjectionVisible(false);
            audience->single()->SetEnabled(true);
            audience->repair().showProjectionWindows("single_window_mode_toggle");
        });
        ASSERT_TRUE(eventually([&] { return audience->single()->window() != nullptr; }));
        auto single = audience->single()->window()->kitWindow();
        EXPECT_TRUE(eventually([&] { return mapped(single) && !mapped(speaker); }));
        EXPECT_EQ(audience->single()->Order(), (std::vector<std::string>{"", "英语"}));
        EXPECT_EQ(audience->single()->DisplayLabel(""), "原文 - 中文");
        // The single window can be dragged: its root carries the drag layer.
        auto root = std::dynamic_pointer_cast<ImageWindowRoot>(single->Content());
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->dragLayer());

        // A target change synchronised on the worker rebuilds the rows on the UI thread.
        setTargets({"英语", "泰语"});
        audience->queue().Do("sync_language_windows:target_lang_dialog_confirm",
                             [&] { audience->repair().syncLanguageWindows(); });
        EXPECT_TRUE(eventually([&] { return audience->single()->rowDisplay("泰语") != nullptr; }));

        // A style change reaches the rows.
        {
            std::lock_guard lock(mu);
            settings.textSize = 48;
            settings.visibleLines = 2;
        }
        onUI([&] { audience->styles().applySubtitleStyles(); });
        EXPECT_FLOAT_EQ(audience->single()->rowDisplay("英语")->GetStyle().textSize, 48);
        EXPECT_EQ(audience->single()->rowDisplay("")->GetStyle().visibleLines, 2);
        hideProjection();
        EXPECT_TRUE(eventually([&] { return !mapped(single); }));
    });
}

TEST_F(AudienceDisplayGuiTest, TransparentModeRecoloursTheTopStripAndAnUnwantedArrivalShowsNothing) {
    runWith([&] {
        showProjection("toggle");
        auto speaker = audience->windows().speakerWindow();
        ASSERT_TRUE(eventually([&] { return mapped(speaker); }));
        auto root = std::dynamic_pointer_cast<OverlayWindowRoot>(speaker->Content());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->topCover()->FillColor(), (core::Rgba{12, 12, 12, 255}));
        EXPECT_TRUE(eventually([&] { return opaqueTopShare(speaker) > 0.9; })) << opaqueTopShare(speaker);
        {
            std::lock_guard lock(mu);
            settings.opacity = 0.2;
        }
        onUI([&] { audience->styles().applySubtitleStyles(); });
        // The strip over the stream's first rows takes the key colour with the background.
        EXPECT_EQ(root->background()->FillColor(), transparentColorKey);
        EXPECT_EQ(root->topCover()->FillColor(), transparentColorKey);
        auto english = audience->registry().window("英语");
        ASSERT_TRUE(english);
        auto englishRoot = std::dynamic_pointer_cast<OverlayWindowRoot>(english->Content());
        ASSERT_TRUE(englishRoot);
        EXPECT_EQ(englishRoot->topCover()->FillColor(), transparentColorKey);
        // On the screen: no opaque strip is left over the window's first rows.
        EXPECT_TRUE(eventually([&] { return opaqueTopShare(speaker) < 0.05; })) << opaqueTopShare(speaker);

        hideProjection();
        ASSERT_TRUE(eventually([&] { return !mapped(english); }));
        // A translation arriving for a window nobody wants: the show does nothing.
        audience->registry().setShown("英语", true);
        onUI([&] { audience->windows().enqueueArrivalShow("英语"); });
        audience->queue().Do("barrier", [] {});
        EXPECT_FALSE(eventually([&] { return mapped(english); }, 1500ms));
    });
}

// The first show of every window, read from the X server: n languages (one to ten) in stacked or
// single-window mode beside a console an operator made smaller, and again with one language more
// added while they are up. The program runs on the shared 1920x1080 screen and, a second time, on a
// private 1280x720 one (ORVANTA_TEST_SCREEN).
struct ScreenFit {
    std::size_t languages;
    bool single;
};

class AudienceScreenFitTest : public AudienceDisplayGuiTest, public ::testing::WithParamInterface<ScreenFit> {
protected:
    // What is wrong with the layout on the screen now; empty when a window is not on it yet.
    std::vector<std::string> layoutFaults(const std::vector<std::string>& languages, bool single) {
        orvanta::testing::X11Driver x;
        std::vector<std::string> missing;
        auto box = [&](const std::string& title, const std::string& name) -> std::optional<orvanta::testing::ScreenBox> {
            auto w = x.findWindow(title, ::getpid());
            auto b = w ? orvanta::testing::outerBox(x.display(), *w, name) : std::nullopt;
            if (!b) missing.push_back(name + " is not on the screen");
            return b;
        };
        auto console = box(mainTitle, "the console");
        std::vector<orvanta::testing::ScreenBox> windows;
        if (single) {
            if (auto b = box("单窗口投屏", "the single window")) windows.push_back(*b);
        } else {
            if (auto b = box("原文窗口（流式）", "the speaker window")) windows.push_back(*b);
            for (const auto& lang : languages)
                if (auto b = box("投屏翻译 - " + lang, "the " + lang + " window")) windows.push_back(*b);
        }
        if (!missing.empty() || !console) return missing;
        const auto area = orvanta::testing::workAreaBox(x.display());
        std::vector<std::string> faults;
        if (single) windows.front() = orvanta::testing::tallSingleWindowCut(windows.front(), area, faults);
        for (auto& f : orvanta::testing::firstShowFaults(*console, windows, area)) faults.push_back(f);
        return faults;
    }
    bool allMapped(const std::vector<std::string>& languages, bool single) {
        if (single) return audience->single()->window() && mapped(audience->single()->window()->kitWindow());
        if (!mapped(audience->windows().speakerWindow())) return false;
        return std::all_of(languages.begin(), languages.end(),
                           [&](const std::string& l) { return mapped(audience->registry().window(l)); });
    }
    static std::string lines(const std::vector<std::string>& faults) {
        std::string out;
        for (const auto& f : faults) out += "\n" + f;
        return out;
    }
    // Every window up and its set-up done; then the layout stands.
    void expectLaidOut(const std::vector<std::string>& languages, bool single) {
        ASSERT_TRUE(eventually([&] { return allMapped(languages, single); })) << "not every window came up";
        settle();
        std::vector<std::string> faults;
        EXPECT_TRUE(eventually([&] { return (faults = layoutFaults(languages, single)).empty(); })) << lines(faults);
    }
};

TEST_P(AudienceScreenFitTest, EveryWindowInsideTheWorkAreaWideEnoughAndApartWhereThereIsRoom) {
    static const std::vector<std::string> kTen{"英语", "日语", "韩语", "法语", "德语", "俄语", "泰语", "越南语", "阿拉伯语", "印尼语"};
    const auto [n, single] = GetParam();
    std::vector<std::string> languages(kTen.begin(), kTen.begin() + static_cast<std::ptrdiff_t>(n));
    setTargets(languages);
    runWith([&] {
        mainWindow->Resize({900, 600});
        mainWindow->SetPositionBeforeShow(0, 0);
        mainWindow->Show();
        ASSERT_TRUE(eventually([&] { return mapped(mainWindow); }));
        if (single) audience->single()->SetEnabled(true);
        showProjection("toggle");
        ASSERT_NO_FATAL_FAILURE(expectLaidOut(languages, single));
        if (n < kTen.size()) {
            languages.push_back(kTen[n]);
            setTargets(languages);
            audience->queue().Do("sync_language_windows:target_lang_dialog_confirm",
                                 [&] { audience->repair().syncLanguageWindows(); });
            ASSERT_NO_FATAL_FAILURE(expectLaidOut(languages, single));
        }
        hideProjection();
    });
}

std::vector<ScreenFit> screenFits() {
    std::vector<ScreenFit> out;
    for (bool single : {false, true})
        for (std::size_t n = 1; n <= 10; ++n) out.push_back({n, single});
    return out;
}

INSTANTIATE_TEST_SUITE_P(OneToTenLanguages, AudienceScreenFitTest, ::testing::ValuesIn(screenFits()),
                         [](const ::testing::TestParamInfo<ScreenFit>& p) {
                             return std::string(p.param.single ? "Single" : "Stacked") +
                                    std::to_string(p.param.languages);
                         });

}  // namespace
}  // namespace orvanta::display
