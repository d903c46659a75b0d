// The console and the subtitle windows on the screen they open on: the real console started as the
// README says (from the repository's root, the shipped configs/), nothing saved but what a case
// names, every window's outer rectangle read from the X server. The console lies inside the work
// area with its status line in view; the subtitle windows, stacked or as the single window, lie
// inside it too, none narrower than 640 px (or the work area), apart where the screen has room,
// while the operator adds one language after another up to ten. The program runs on a 1920x1080
// screen, on a 1280x720 one, and on a laptop's 1280x720 screen (the primary monitor) beside a
// 1920x1080 projector (ORVANTA_TEST_SCREEN): there the console opens on the laptop's screen and
// every subtitle window on the projector, none across the two.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"
#include "support/private_screen.hpp"
#include "support/screen_layout.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kTenLanguages{"英语", "日语", "韩语", "法语", "德语", "俄语", "泰语", "越南语", "阿拉伯语", "印尼语"};

std::string lines(const std::vector<std::string>& faults) {
    std::string out;
    for (const auto& f : faults) out += "\n" + f;
    return out;
}

class ScreenFit : public ConsoleScenario {
protected:
    void SetUp() override {
        ConsoleScenario::SetUp();
        useShippedConfigs();
        const char* screen = std::getenv("ORVANTA_TEST_SCREEN");
        if (screen && std::string_view(screen).find('+') != std::string_view::npos) {
            ASSERT_EQ(monitors().size(), 2u) << "the screen " << screen << " does not list two monitors";
        }
    }

    std::optional<ScreenBox> boxOf(const std::string& title, const std::string& name) {
        auto w = x11Window(title);
        return w ? outerBox(x11().display(), *w, name) : std::nullopt;
    }
    std::vector<MonitorBox> monitors() { return monitorBoxes(x11().display()); }
    bool twoMonitors() { return monitors().size() > 1; }
    // Where the console opens with nothing saved: the work area, the primary monitor's part of it
    // on two monitors.
    ScreenBox workArea() {
        for (const auto& m : monitors())
            if (m.primary && monitors().size() > 1) return m.workArea;
        return workAreaBox(x11().display());
    }

    // What is wrong with where the console and the subtitle windows of the languages lie; the
    // windows not on the screen count as faults.
    std::vector<std::string> layoutFaults(const std::vector<std::string>& languages, bool single) {
        std::vector<std::string> missing;
        auto need = [&](std::optional<ScreenBox> b, const std::string& name) {
            if (!b) missing.push_back(name + " is not on the screen");
            return b;
        };
        auto console = need(boxOf(kMainTitle, "the console"), "the console");
        std::vector<ScreenBox> windows;
        if (single) {
            if (auto b = need(boxOf("单窗口投屏", "the single window"), "the single window")) windows.push_back(*b);
        } else {
            auto speaker = boxOf("原文窗口（流式）", "the speaker window");
            if (!speaker) speaker = boxOf("原文窗口", "the speaker window");
            if (auto b = need(speaker, "the speaker window")) windows.push_back(*b);
            for (const auto& l : languages)
                if (auto b = need(boxOf("投屏翻译 - " + l, "the " + l + " window"), "the " + l + " window"))
                    windows.push_back(*b);
        }
        if (!missing.empty()) return missing;
        std::vector<std::string> faults;
        if (single) {
            ScreenBox area = workArea();
            if (twoMonitors())
                if (auto on = monitorOfBox(windows.front(), monitors())) area = on->workArea;
            windows.front() = tallSingleWindowCut(windows.front(), area, faults);
        }
        for (auto& f : twoMonitors() ? twoMonitorFaults(*console, windows, monitors())
                                     : firstShowFaults(*console, windows, workArea()))
            faults.push_back(f);
        return faults;
    }

    // The console with the projection on and the first language selected, logged in; then the
    // operator adds the others one at a time through the target-language dialog. After each, the
    // language's window (or row) is up and every window lies as it should.
    void addLanguagesOneByOne(bool single) {
        writePrefs({{"ui.proj_window_visible", true},
                    {"ui.dashscope_region", "singapore"},
                    {"ui.target_langs", kTenLanguages.front()},
                    {"single_window_mode_enabled", single}});
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(login());
        KitDriver& d = driver();
        std::vector<std::string> languages;
        for (const auto& language : kTenLanguages) {
            SCOPED_TRACE(std::to_string(languages.size() + 1) + " languages");
            if (!languages.empty()) { ASSERT_NO_FATAL_FAILURE(pickTarget(language)); }
            languages.push_back(language);
            if (single) {
                // A row for the speaker and one for each language, drawn.
                ASSERT_TRUE(d.waitFor([&] {
                    return shown("单窗口投屏") &&
                           d.find("单窗口投屏", KitMatch::ID("subtitle_stream")).size() == languages.size() + 1;
                })) << "the single window has no row for " << language;
                ASSERT_TRUE(d.sync("单窗口投屏")) << d.lastError();
            } else {
                ASSERT_TRUE(waitShown("投屏翻译 - " + language, true)) << "no window for " << language;
            }
            std::vector<std::string> faults;
            EXPECT_TRUE(d.waitFor([&] { return (faults = layoutFaults(languages, single)).empty(); })) << lines(faults);
        }
        // The console follows the desktop's scale; the subtitle windows keep the operator's sizes
        // in pixels, chosen for the projector.
        EXPECT_EQ(d.window(kMainTitle)->scale, desktopDpi(x11().display()) / 96.0);
        std::vector<std::string> titles{"单窗口投屏"};
        if (!single) {
            titles = {"原文窗口（流式）"};
            for (const auto& l : languages) titles.push_back("投屏翻译 - " + l);
        }
        for (const auto& title : titles) {
            auto w = d.window(title);
            if (!w && title == "原文窗口（流式）") w = d.window("原文窗口");
            ASSERT_TRUE(w) << d.lastError();
            EXPECT_EQ(w->scale, 1) << title;
        }
        closeConsole();
    }

    void pickTarget(const std::string& language) {
        KitDriver& d = driver();
        ASSERT_TRUE(tapButton("多选")) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "选择目标语言"); }));
        const auto box = KitMatch::Text(language).ofKind("check").inDialog("选择目标语言");
        ASSERT_TRUE(d.tap(kMainTitle, box)) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] {
            auto b = d.one(kMainTitle, box);
            return b && b->raw.value("checked", false);
        })) << "the box did not take the tap";
        ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("确定").ofKind("button").inDialog("选择目标语言"))) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));
    }

    // The console inside the work area (by default the one it opens on with nothing saved), its
    // status line drawn whole in it.
    void expectTheConsoleInside(std::optional<ScreenBox> in = std::nullopt) {
        KitDriver& d = driver();
        const ScreenBox area = in.value_or(workArea());
        std::optional<ScreenBox> console;
        auto inside = [&] {
            console = boxOf(kMainTitle, "the console");
            return console && console->x >= area.x && console->y >= area.y && console->right() <= area.right() &&
                   console->bottom() <= area.bottom();
        };
        EXPECT_TRUE(d.waitFor(inside)) << (console ? console->name + " at " + std::to_string(console->x) + "," +
                                                         std::to_string(console->y) + " " + std::to_string(console->width) +
                                                         "x" + std::to_string(console->height)
                                                   : std::string("no console"))
                                       << " is not inside the work area " << area.width << "x" << area.height;
        const auto status = d.one(kMainTitle, KitMatch::ID("status_line"), true);
        ASSERT_TRUE(status) << d.lastError();
        EXPECT_TRUE(status->visible) << "the status line is not in view";
        ASSERT_TRUE(status->rect && status->visibleRect);
        EXPECT_EQ(status->visibleRect->height, status->rect->height) << "the status line is cut off";
        EXPECT_LE(status->rect->y + status->rect->height, area.bottom());
    }

    // The console's canvas (its X window) as large as wanted (in the console's units, scale
    // pixels each), as far as the area leaves room beside its frame (in whole units there).
    void expectTheSize(std::pair<int, int> wanted, const ScreenBox& area) {
        std::optional<ScreenBox> outer;
        XWindowAttributes a{};
        const int scale = static_cast<int>(driver().window(kMainTitle).value_or(KitWindow{}).scale);
        auto fits = [scale](int got, int want, int room) {
            const int most = std::min(want * scale, room);
            return got <= most && got > most - scale;
        };
        auto sized = [&] {
            auto w = x11Window(kMainTitle);
            outer = boxOf(kMainTitle, "the console");
            if (!w || !outer || !XGetWindowAttributes(x11().display(), *w, &a)) return false;
            return fits(a.width, wanted.first, area.width - (outer->width - a.width)) &&
                   fits(a.height, wanted.second, area.height - (outer->height - a.height));
        };
        EXPECT_TRUE(driver().waitFor(sized)) << "the console's canvas is " << a.width << "x" << a.height << ", wanted "
                                             << wanted.first << "x" << wanted.second << " in a work area of "
                                             << area.width << "x" << area.height;
    }

    // The console has taken the size the X server gave its canvas and drawn a frame at it: what
    // the driver reads next (the place of a widget to tap) is laid out at that size, not at the
    // one the window manager first mapped it at.
    void untilDrawnAtItsSize() {
        KitDriver& d = driver();
        XWindowAttributes a{};
        std::optional<KitWindow> k;
        EXPECT_TRUE(d.waitFor([&] {
            auto w = x11Window(kMainTitle);
            k = d.window(kMainTitle);
            return w && XGetWindowAttributes(x11().display(), *w, &a) && k && k->rect && k->rect->width == a.width &&
                   k->rect->height == a.height;
        })) << "the console never took its canvas's size " << a.width << "x" << a.height;
        EXPECT_TRUE(d.sync(kMainTitle)) << d.lastError();
    }

    // Every control of the console's content that is shown (not folded away), kind by kind in
    // the order of the content, each as a match that names it alone.
    std::vector<KitMatch> consoleControls() {
        std::vector<KitMatch> out;
        for (const char* kind : {"button", "select", "entry", "check", "slider"}) {
            const auto all = driver().find(kMainTitle, KitMatch::Kind(kind).inLayer("content"), true);
            for (std::size_t i = 0; i < all.size(); ++i)
                if (all[i].shown) out.push_back(KitMatch::Kind(kind).inLayer("content").at(static_cast<int>(i)));
        }
        return out;
    }

    // The console unfolded whole ("显示样式" too), its scroll area wheeled back to the top.
    void unfoldTheConsole() {
        KitDriver& d = driver();
        ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("fold:显示样式"))) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] {
            auto b = d.one(kMainTitle, KitMatch::ID("pick_text_color"), true);
            return b && b->shown;
        })) << "the style rows did not unfold";
        auto window = d.window(kMainTitle);
        ASSERT_TRUE(window && window->rect) << d.lastError();
        // Over the cards, as far up as the wheel goes.
        const double x = window->rect->centerX(), y = window->rect->centerY();
        ASSERT_TRUE(d.request({{"op", "scroll"}, {"window", kMainTitle}, {"screen", {{"x", x}, {"y", y}}}, {"dy", 200}}))
            << d.lastError();
    }
};

// Ink of a picture: the box of the pixels that differ from its top-left one (its background).
std::optional<ScreenBox> inkBox(const std::vector<std::uint32_t>& px, int width, int height) {
    if (px.empty() || width <= 0) return std::nullopt;
    const std::uint32_t bg = px.front();
    auto differs = [bg](std::uint32_t p) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((bg >> shift) & 0xFF)) > 48) return true;
        return false;
    };
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (differs(px[static_cast<std::size_t>(y) * width + x])) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return std::nullopt;
    return ScreenBox{"ink", x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}


// Nothing saved: the console opens no larger than the work area, the scrolled body above the
// status line, the login overlay's button within reach.
TEST_F(ScreenFit, TheConsoleOpensInsideTheWorkAreaWithItsStatusLineInView) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectTheConsoleInside());
    ASSERT_NO_FATAL_FAILURE(login());
    expectTheConsoleInside();
    closeConsole();
}

// Saved where a larger screen had room for it: the console comes back inside the work area of
// the monitor it was saved on, at its saved size as far as that area has room for it (the window
// manager maps a new window on the primary monitor and cuts it to that one first).
TEST_F(ScreenFit, AConsoleSavedPartlyOffTheScreenComesBackInside) {
    writePrefs({{"main.window.width", 1300}, {"main.window.height", 900}, {"main.window.pos_saved", true},
                {"main.window.pos_x", 700}, {"main.window.pos_y", 500}});
    const auto savedOn = monitorOfBox({"the saved console", 700, 500, 1300, 900}, monitors());
    const std::optional<ScreenBox> area = twoMonitors() && savedOn ? std::optional(savedOn->workArea) : std::nullopt;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectTheConsoleInside(area));
    expectTheSize({1300, 900}, area.value_or(workArea()));
    untilDrawnAtItsSize();
    ASSERT_NO_FATAL_FAILURE(login());
    expectTheConsoleInside(area);
    expectTheSize({1300, 900}, area.value_or(workArea()));
    closeConsole();
}

// Saved on a projector that is not there now: the console opens as with nothing saved.
TEST_F(ScreenFit, AConsoleSavedOnAMonitorThatIsGoneOpensOnTheScreen) {
    writePrefs({{"main.window.pos_saved", true}, {"main.window.pos_x", 5000}, {"main.window.pos_y", 100}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectTheConsoleInside());
    closeConsole();
}

// Language windows the operator put somewhere: one saved on a monitor that is there comes back
// where it was, at its size (on two monitors, a place on the projector); one saved on a monitor
// that is gone (the projector of another day) opens as with nothing saved, inside the work area the
// subtitle windows open in (the projector's on two monitors).
TEST_F(ScreenFit, ALanguageWindowComesBackWhereItWasSavedWhileItsMonitorIsThere) {
    ScreenBox projection = workArea();
    for (const auto& m : monitors())
        if (twoMonitors() && !m.primary) projection = m.workArea;
    const ScreenBox saved{"the saved English window", projection.x + 150, projection.y + 120, 700, 200};
    writePrefs({{"ui.proj_window_visible", true},
                {"ui.dashscope_region", "singapore"},
                {"ui.target_langs", "英语\n日语"},
                {"translate.window.en.width", saved.width},
                {"translate.window.en.height", saved.height},
                {"translate.window.en.pos_x", saved.x},
                {"translate.window.en.pos_y", saved.y},
                {"translate.window.en.pos_saved", true},
                {"translate.window.ja.width", 700},
                {"translate.window.ja.height", 200},
                {"translate.window.ja.pos_x", 9000},
                {"translate.window.ja.pos_y", 200},
                {"translate.window.ja.pos_saved", true}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    std::optional<ScreenBox> english, japanese;
    auto text = [](const std::optional<ScreenBox>& b) {
        return b ? std::to_string(b->x) + "," + std::to_string(b->y) + " " + std::to_string(b->width) + "x" +
                       std::to_string(b->height)
                 : std::string("not on the screen");
    };
    EXPECT_TRUE(d.waitFor([&] {
        english = boxOf("投屏翻译 - 英语", "the English window");
        return english && english->x == saved.x && english->y == saved.y && english->width == saved.width &&
               english->height == saved.height;
    })) << "the English window is at " << text(english) << ", saved at " << text(saved);
    EXPECT_TRUE(d.waitFor([&] {
        japanese = boxOf("投屏翻译 - 日语", "the Japanese window");
        return japanese && japanese->x >= projection.x && japanese->y >= projection.y &&
               japanese->right() <= projection.right() && japanese->bottom() <= projection.bottom();
    })) << "the Japanese window is at " << text(japanese) << ", not inside the work area at " << text(projection);
    closeConsole();
}

// A desktop that scales by two (Xft.dpi 192, on a 2560x1440 screen: console_hidpi_fit_test): the
// console is drawn twice as large as at 96 dpi. Each control of the unfolded console stands at
// twice its place and size, a label's text is twice as wide and high in the X server's pixels,
// and the console's least width is twice as wide. The console keeps one size in its own units at
// both scales (its least height gives way on this screen at two, as on a small screen).
TEST_F(ScreenFit, AtTwiceTheDesktopScaleTheConsoleIsDrawnTwiceAsLarge) {
    Display* dpy = x11().display();
    if (desktopDpi(dpy) != 192) GTEST_SKIP() << "the desktop is not set to 192 dpi";
    struct Look {
        double scale = 0;
        std::vector<std::pair<std::string, KitRect>> controls;  // kind and text; canvas-relative, pixels
        std::optional<ScreenBox> ink;
        long leastWidth = 0;
    };
    const auto label = KitMatch::Text("麦克风输入设备").ofKind("label").inLayer("content");
    auto look = [&](int dpi, Look& out) {
        setDesktopDpi(dpy, dpi);
        writePrefs({{"main.window.width", 1000}, {"main.window.height", 680}});
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(login());
        ASSERT_NO_FATAL_FAILURE(unfoldTheConsole());
        KitDriver& d = driver();
        auto window = d.window(kMainTitle);
        ASSERT_TRUE(window && window->rect) << d.lastError();
        out.scale = window->scale;
        for (const auto& m : consoleControls()) {
            auto w = d.one(kMainTitle, m);
            ASSERT_TRUE(w && w->rect) << d.lastError();
            KitRect r = *w->rect;
            r.x -= window->rect->x;
            r.y -= window->rect->y;
            out.controls.emplace_back(w->kind + " " + (w->id.empty() ? w->text : "#" + w->id), r);
        }
        auto text = d.one(kMainTitle, label, true);
        auto client = x11Window(kMainTitle);
        ASSERT_TRUE(text && text->visibleRect && client) << d.lastError();
        const int x = static_cast<int>(text->visibleRect->x - window->rect->x), y = static_cast<int>(text->visibleRect->y - window->rect->y);
        const int w = static_cast<int>(text->visibleRect->width), h = static_cast<int>(text->visibleRect->height);
        out.ink = inkBox(x11().capture(*client, x, y, w, h), w, h);
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(dpy, *client, &hints, &supplied) && (hints.flags & PMinSize)) out.leastWidth = hints.min_width;
        closeConsole();
    };
    struct Restore {
        Display* dpy;
        ~Restore() { setDesktopDpi(dpy, 192); }
    } restore{dpy};
    Look one, two;
    ASSERT_NO_FATAL_FAILURE(look(96, one));
    ASSERT_NO_FATAL_FAILURE(look(192, two));
    EXPECT_EQ(one.scale, 1);
    EXPECT_EQ(two.scale, 2);
    ASSERT_EQ(one.controls.size(), two.controls.size());
    ASSERT_GT(one.controls.size(), 30u) << "the unfolded console shows fewer controls than it has";
    // Text measured from faces rasterised at twice the pixels takes a little less room (their
    // advances are rounded up to whole pixels of a finer grid): the console's least width, and
    // with it the columns of its rows, ends up to 3 % short of twice as wide.
    auto near = [](double twice, double at2) { return std::abs(at2 - twice) <= 2 + 0.04 * twice; };
    double worst = 0;
    for (std::size_t i = 0; i < one.controls.size(); ++i) {
        const auto& [name, a] = one.controls[i];
        const auto& b = two.controls[i].second;
        SCOPED_TRACE(name);
        EXPECT_EQ(name, two.controls[i].first);
        for (auto [at1, at2] : {std::pair{a.x, b.x}, {a.y, b.y}, {a.width, b.width}, {a.height, b.height}}) {
            if (at1 >= 50) worst = std::max(worst, std::abs(at2 - 2 * at1) / (2 * at1));
            EXPECT_TRUE(near(2 * at1, at2)) << "at 96 dpi " << a.x << "," << a.y << " " << a.width << "x" << a.height
                                              << ", at 192 " << b.x << "," << b.y << " " << b.width << "x" << b.height;
        }
    }
    std::printf("controls compared: %zu, worst difference from twice: %.1f %%\n", one.controls.size(), worst * 100);
    ASSERT_TRUE(one.ink && two.ink) << "the label's text is not drawn";
    std::printf("the label's ink: %dx%d at 96 dpi, %dx%d at 192\n", one.ink->width, one.ink->height, two.ink->width,
                two.ink->height);
    EXPECT_TRUE(near(2.0 * one.ink->height, two.ink->height) && near(2.0 * one.ink->width, two.ink->width))
        << "the label's text is " << one.ink->width << "x" << one.ink->height << " then " << two.ink->width << "x"
        << two.ink->height << " px";
    ASSERT_GT(one.leastWidth, 900);
    EXPECT_TRUE(near(2.0 * one.leastWidth, two.leastWidth)) << one.leastWidth << " then " << two.leastWidth;
}

// At twice the desktop scale on a 2560x1440 screen with nothing saved, every control of the
// console, the folded section unfolded, can be brought into view whole inside the work area, and
// the last of them takes a click there.
TEST_F(ScreenFit, AtTwiceTheDesktopScaleEveryControlOfTheConsoleIsInReach) {
    if (desktopDpi(x11().display()) != 192) GTEST_SKIP() << "the desktop is not set to 192 dpi";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectTheConsoleInside());
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(unfoldTheConsole());
    KitDriver& d = driver();
    const ScreenBox area = workArea();
    const auto controls = consoleControls();
    ASSERT_GT(controls.size(), 30u);
    for (const auto& m : controls) {
        SCOPED_TRACE(m.toJson().dump());
        ASSERT_TRUE(d.reveal(kMainTitle, m)) << d.lastError();
        auto w = d.one(kMainTitle, m, true);
        ASSERT_TRUE(w && w->rect) << d.lastError();
        SCOPED_TRACE(w->kind + " " + w->text);
        ASSERT_TRUE(w->visible && w->visibleRect) << "not in view";
        EXPECT_EQ(w->visibleRect->height, w->rect->height) << "cut off";
        EXPECT_EQ(w->visibleRect->width, w->rect->width) << "cut off at the side";
        EXPECT_TRUE(w->rect->x >= area.x && w->rect->y >= area.y && w->rect->x + w->rect->width <= area.right() &&
                    w->rect->y + w->rect->height <= area.bottom())
            << "at " << w->rect->x << "," << w->rect->y << " outside the work area";
    }
    // The shadow switch, last in the style rows: a click there switches it.
    const auto shadow = KitMatch::Contains("阴影：").ofKind("button").inLayer("content");
    auto before = d.one(kMainTitle, shadow, true);
    ASSERT_TRUE(before) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, shadow)) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] {
        auto after = d.one(kMainTitle, shadow, true);
        return after && after->text != before->text;
    })) << "the shadow switch did not take the click: " << before->text;
    closeConsole();
}

TEST_F(ScreenFit, StackedWindowsForOneToTenLanguagesAddedOneByOne) { addLanguagesOneByOne(false); }

TEST_F(ScreenFit, TheSingleWindowForOneToTenLanguagesAddedOneByOne) { addLanguagesOneByOne(true); }

}  // namespace
}  // namespace orvanta::testing
