// The console and the subtitle windows on the screen they open on: the real console started as the
// README says (from the repository's root, the shipped configs/), nothing saved but what a case
// names, every window's outer rectangle read from the X server. The console lies inside the work
// area with its status line in view; the subtitle windows, stacked or as the single window, lie
// inside it too, none narrower than 640 px (or the work area), apart where the screen has room,
// while the operator adds one language after another up to ten. The program runs on the shared
// 1920x1080 screen and again on a private 1280x720 one (ORVANTA_TEST_SCREEN).
#include <gtest/gtest.h>

#include <chrono>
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
    }

    std::optional<ScreenBox> boxOf(const std::string& title, const std::string& name) {
        auto w = x11Window(title);
        return w ? outerBox(x11().display(), *w, name) : std::nullopt;
    }
    ScreenBox workArea() { return workAreaBox(x11().display()); }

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
        return firstShowFaults(*console, windows, workArea());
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
            if (!languages.empty()) ASSERT_NO_FATAL_FAILURE(pickTarget(language));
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

    // The console inside the work area, its status line drawn whole in it.
    void expectTheConsoleInside() {
        KitDriver& d = driver();
        const ScreenBox area = workArea();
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
};

// Nothing saved: the console opens no larger than the work area, the scrolled body above the
// status line, the login overlay's button within reach.
TEST_F(ScreenFit, TheConsoleOpensInsideTheWorkAreaWithItsStatusLineInView) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectTheConsoleInside());
    ASSERT_NO_FATAL_FAILURE(login());
    expectTheConsoleInside();
    closeConsole();
}

// Saved where a larger screen had room for it: the console comes back inside the work area.
TEST_F(ScreenFit, AConsoleSavedPartlyOffTheScreenComesBackInside) {
    writePrefs({{"main.window.width", 1300}, {"main.window.height", 900}, {"main.window.pos_saved", true},
                {"main.window.pos_x", 700}, {"main.window.pos_y", 500}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expectTheConsoleInside());
    ASSERT_NO_FATAL_FAILURE(login());
    expectTheConsoleInside();
    closeConsole();
}

TEST_F(ScreenFit, StackedWindowsForOneToTenLanguagesAddedOneByOne) { addLanguagesOneByOne(false); }

TEST_F(ScreenFit, TheSingleWindowForOneToTenLanguagesAddedOneByOne) { addLanguagesOneByOne(true); }

}  // namespace
}  // namespace orvanta::testing
