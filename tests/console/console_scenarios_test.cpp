// Operator scenarios on the real console: the orvanta binary's own start-up, widgets and windows
// under Xvfb with openbox and picom, only the servers stood in (the account server, the region
// probe and, for a talk, the recogniser and the translator, with a private sound server). Each
// scenario does what an operator does (types, taps, drags, closes windows through the window
// manager) and checks what the operator sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/sound_variables.hpp"
#include "support/ws_standin_server.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEnglish = "投屏翻译 - 英语";
constexpr const char* kThai = "投屏翻译 - 泰语";
constexpr const char* kSingle = "单窗口投屏";

class ConsoleScenarios : public ConsoleScenario {
protected:
    // What the compositor put on the screen over a window's rectangle (root coordinates).
    std::vector<std::uint32_t> screenPixels(const KitRect& r, int rows = -1) {
        const int h = rows < 0 ? static_cast<int>(r.height) : rows;
        return x11().capture(DefaultRootWindow(x11().display()), static_cast<int>(r.x), static_cast<int>(r.y),
                             static_cast<int>(r.width), h);
    }
    static double share(const std::vector<std::uint32_t>& px, int red, int green, int blue, int tolerance = 6) {
        if (px.empty()) return -1;
        std::size_t n = 0;
        for (auto p : px) {
            int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (std::abs(r - red) <= tolerance && std::abs(g - green) <= tolerance && std::abs(b - blue) <= tolerance) ++n;
        }
        return static_cast<double>(n) / static_cast<double>(px.size());
    }
    // Through "多选": sets the language's box (a box already so is left alone) and confirms.
    void pickTarget(const std::string& language, bool checked) {
        KitDriver& d = driver();
        ASSERT_TRUE(tapButton("多选")) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "选择目标语言"); }));
        auto box = d.one(kMainTitle, KitMatch::Text(language).ofKind("check").inDialog("选择目标语言"));
        ASSERT_TRUE(box) << d.lastError();
        if (box->raw.value("checked", false) != checked) {
            ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text(language).ofKind("check").inDialog("选择目标语言")))
                << d.lastError();
            ASSERT_TRUE(d.waitFor([&] {
                auto again = d.one(kMainTitle, KitMatch::Text(language).ofKind("check").inDialog("选择目标语言"));
                return again && again->raw.value("checked", !checked) == checked;
            })) << "the box did not take the tap";
        }
        ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("确定").ofKind("button").inDialog("选择目标语言")));
        ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));
    }
    std::optional<KitRect> rectOf(const std::string& title) {
        auto w = driver().window(title);
        if (!w || !w->visible) return std::nullopt;
        return w->rect;
    }
    // Drags a window by its middle with the real pointer (the drag layer follows the real cursor),
    // by (dx, dy) in steps; true once the window stands moved by that much.
    bool dragWindow(const std::string& title, int dx, int dy) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto start = rectOf(title);
            if (!start) return false;
            const int px = static_cast<int>(start->x + start->width / 2), py = static_cast<int>(start->y + start->height / 2);
            x11().moveTo(px, py);
            std::this_thread::sleep_for(100ms);
            x11().button(true);
            for (int i = 1; i <= 10; ++i) {
                x11().moveTo(px + dx * i / 10, py + dy * i / 10);
                std::this_thread::sleep_for(30ms);
            }
            // Until the window stands moved, or stands still short of it with everything the console
            // was sent taken in (the window manager took the pointer mid-drag).
            bool moved = false;
            std::optional<KitRect> last;
            driver().waitFor([&] {
                auto now = rectOf(title);
                moved = now && std::abs(now->x - (start->x + dx)) <= 1 && std::abs(now->y - (start->y + dy)) <= 1;
                if (moved) return true;
                const bool still = now && last && now->x == last->x && now->y == last->y;
                last = now;
                return still && driver().sync(title).ok;
            });
            x11().button(false);
            if (moved) return true;
            // Again from where the window stands, once the release is taken in.
            driver().sync(title);
        }
        return false;
    }
};

TEST_F(ConsoleScenarios, LogInChangeThePasswordSeeTheUsageAndLogOutThroughTheAccountPopUp) {
    ASSERT_NO_FATAL_FAILURE(start());
    KitDriver& d = driver();
    // A wrong password keeps the overlay and says why.
    ASSERT_TRUE(drawn(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay")));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay"), kOperator));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入密码").inLayer("overlay"), "wrong-password"));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("登录").ofKind("button").inLayer("overlay")));
    EXPECT_TRUE(d.waitFor([&] {
        return !d.find(kMainTitle, KitMatch::Contains("密码").ofKind("label").inLayer("overlay")).empty() &&
               account.count("/api/v1/login") >= 1;
    }));
    EXPECT_TRUE(d.window(kMainTitle)->hasLayer("overlay"));
    ASSERT_NO_FATAL_FAILURE(login());
    EXPECT_EQ(d.text(kMainTitle, KitMatch::Contains("等级：").ofKind("label")).value_or(""), "等级：旗舰用户（最多无限制个翻译语言）");

    // The account pop-up: change the password.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("popup"); }));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("修改密码").ofKind("button").inLayer("popup"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "修改密码"); }));
    EXPECT_FALSE(d.window(kMainTitle)->hasLayer("popup")) << "the pop-up closes on its button";
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入当前正在使用的密码").inDialog("修改密码"), kOperatorPassword));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入新密码").inDialog("修改密码"), "pw-operator-2"));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请再输入一遍新密码").inDialog("修改密码"), "pw-operator-2"));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("提交").ofKind("button").inDialog("修改密码")));
    EXPECT_TRUE(d.waitFor([&] {
        return !d.find(kMainTitle, KitMatch::Text("密码已修改，其它设备上的登录已自动下线").inDialog("修改密码")).empty();
    })) << d.lastError();
    EXPECT_EQ(account.count("/api/v1/change-password"), 1u);
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("关闭").ofKind("button").inDialog("修改密码")));
    ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));

    // The usage history.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content")));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("消费记录").ofKind("button").inLayer("popup"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "消费记录"); }));
    EXPECT_TRUE(d.waitFor([&] {
        return !d.find(kMainTitle, KitMatch::Text("暂无消费记录").inDialog("消费记录")).empty();
    })) << d.lastError();
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("关闭").ofKind("button").inDialog("消费记录")));
    ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));

    // "关闭" only closes the pop-up.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content")));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("关闭").ofKind("button").inLayer("popup")));
    EXPECT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("popup"); }));
    EXPECT_FALSE(d.window(kMainTitle)->hasLayer("overlay"));

    // Logging out brings the overlay back; the new password logs in again.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content")));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("退出登录").ofKind("button").inLayer("popup"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("overlay"); })) << "no overlay after the logout";
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Text("请先登录后再使用").inLayer("overlay"), "请先登录后再使用"))
        << d.lastError();
    ASSERT_NO_FATAL_FAILURE(login("pw-operator-2"));
    closeConsole();
}

TEST_F(ConsoleScenarios, ProjectionOnOffOnAndTheSingleWindowModeWithTheProjectionShownAndHidden) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(button("投屏窗口：隐藏")) << d.lastError();
    EXPECT_FALSE(speakerShown());

    ASSERT_TRUE(tapButton("投屏窗口：隐藏"));
    EXPECT_TRUE(d.waitFor([&] { return speakerShown() && shown(kEnglish) && shown(kThai); })) << "the projection did not come up";
    EXPECT_TRUE(button("投屏窗口：显示"));
    EXPECT_TRUE(waitForPref("ui.proj_window_visible", true));

    ASSERT_TRUE(tapButton("投屏窗口：显示"));
    EXPECT_TRUE(d.waitFor([&] { return !speakerShown() && !shown(kEnglish) && !shown(kThai); })) << "the projection stayed up";
    EXPECT_TRUE(button("投屏窗口：隐藏"));
    EXPECT_TRUE(waitForPref("ui.proj_window_visible", false));

    ASSERT_TRUE(tapButton("投屏窗口：隐藏"));
    EXPECT_TRUE(d.waitFor([&] { return speakerShown() && shown(kEnglish) && shown(kThai); })) << "shown again";
    EXPECT_TRUE(button("投屏窗口：显示"));

    // Single-window mode while the projection is up: the speaker and language windows give way to
    // the single window, and back.
    ASSERT_TRUE(tapButton("单窗口模式：关闭"));
    EXPECT_TRUE(d.waitFor([&] { return shown(kSingle) && !speakerShown() && !shown(kEnglish) && !shown(kThai); }))
        << "the single window did not replace the projection windows";
    EXPECT_TRUE(button("单窗口模式：开启"));
    EXPECT_TRUE(button("投屏窗口：显示")) << "the projection stays on across the switch";
    EXPECT_TRUE(waitForPref("single_window_mode_enabled", true));
    ASSERT_TRUE(tapButton("单窗口模式：开启"));
    EXPECT_TRUE(d.waitFor([&] { return !shown(kSingle) && speakerShown() && shown(kEnglish) && shown(kThai); }));

    // With the projection hidden the switch only changes the mode.
    ASSERT_TRUE(tapButton("投屏窗口：显示"));
    ASSERT_TRUE(d.waitFor([&] { return !speakerShown(); }));
    ASSERT_TRUE(tapButton("单窗口模式：关闭"));
    EXPECT_TRUE(button("单窗口模式：开启"));
    EXPECT_FALSE(d.waitFor([&] { return shown(kSingle) || speakerShown(); }, 1500ms)) << "a window came up while hidden";
    // The projection toggle now shows the single window only.
    ASSERT_TRUE(tapButton("投屏窗口：隐藏"));
    EXPECT_TRUE(d.waitFor([&] { return shown(kSingle); }));
    EXPECT_FALSE(speakerShown());
    ASSERT_TRUE(tapButton("投屏窗口：显示"));
    EXPECT_TRUE(d.waitFor([&] { return !shown(kSingle); }));
    closeConsole();
}

TEST_F(ConsoleScenarios, TheSingleWindowDraggedStaysWhereItWasLeftAfterARestart) {
    writePrefs({{"single_window_mode_enabled", true}, {"ui.proj_window_visible", true}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    // The projection was on: the login brings the single window back.
    ASSERT_TRUE(waitShown(kSingle, true)) << "the single window did not come back after the login";
    EXPECT_FALSE(speakerShown());
    // Its settings window names the rows after the speaker language and the targets.
    ASSERT_TRUE(tapButton("单窗口设置"));
    ASSERT_TRUE(waitShown("单窗口模式设置", true));
    EXPECT_TRUE(drawn("单窗口模式设置", KitMatch::Text("第 1 行：原文 - 中文").ofKind("label")));
    EXPECT_TRUE(drawn("单窗口模式设置", KitMatch::Text("第 2 行：英语").ofKind("label")));
    ASSERT_TRUE(tapButton("单窗口设置"));
    ASSERT_TRUE(waitShown("单窗口模式设置", false));
    auto before = rectOf(kSingle);
    ASSERT_TRUE(before);
    // Up and to the left: its first place lies against the work area's right and bottom edges.
    ASSERT_TRUE(dragWindow(kSingle, -120, -70)) << "the single window did not follow the drag";
    auto after = rectOf(kSingle);
    ASSERT_TRUE(after);
    // The end of the drag stores where the window stands.
    EXPECT_TRUE(waitForPref("single_window_pos_x", static_cast<int>(after->x))) << prefs().dump();
    EXPECT_TRUE(waitForPref("single_window_pos_y", static_cast<int>(after->y))) << prefs().dump();
    ASSERT_NO_FATAL_FAILURE(closeConsole());

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_TRUE(waitShown(kSingle, true));
    EXPECT_TRUE(driver().waitFor([&] {
        auto again = rectOf(kSingle);
        return again && std::abs(again->x - after->x) <= 1 && std::abs(again->y - after->y) <= 1;
    })) << "the single window opened elsewhere after the restart";
    closeConsole();
}

TEST_F(ConsoleScenarios, TransparentModeLeavesNoOpaqueStripOverTheSubtitleWindows) {
    // The console against the screen's left edge leaves the subtitle windows room beside it: what
    // is read off the screen is theirs, whichever window the taps raise.
    writePrefs({{"ui.proj_window_visible", true},
                {"main.window.pos_saved", true},
                {"main.window.pos_x", 0},
                {"main.window.pos_y", 0}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(d.waitFor([&] { return speakerShown() && shown(kEnglish); }));
    auto speaker = speakerWindow();
    ASSERT_TRUE(speaker && speaker->rect);
    // Opaque: the speaker window's top rows are the dark subtitle background.
    EXPECT_TRUE(d.waitFor([&] { return share(screenPixels(*speakerWindow()->rect, 20), 12, 12, 12) > 0.9; }));
    ASSERT_TRUE(tapButton("窗口透明：关闭"));
    EXPECT_TRUE(button("窗口透明：开启"));
    EXPECT_TRUE(waitForPref("ui.overlay_opacity", 0.2));
    // Transparent: neither the background nor a strip of it stays, over the whole window.
    for (const char* title : {"speaker", kEnglish}) {
        SCOPED_TRACE(title);
        EXPECT_TRUE(d.waitFor([&] {
            auto r = std::string(title) == "speaker" ? speakerWindow()->rect : rectOf(kEnglish);
            if (!r) return false;
            return share(screenPixels(*r, 26), 12, 12, 12) < 0.02 && share(screenPixels(*r), 12, 12, 12) < 0.02;
        })) << [&] {
            auto r = std::string(title) == "speaker" ? speakerWindow()->rect : rectOf(kEnglish);
            if (!r) return std::string("the window has no rectangle");
            std::string windows;
            for (const auto& w : d.windows())
                if (w.visible && w.mapped && w.rect)
                    windows += "\n  " + w.title + " at " + std::to_string(w.rect->x) + "," + std::to_string(w.rect->y) + " " +
                               std::to_string(w.rect->width) + "x" + std::to_string(w.rect->height);
            return "opaque pixels left: top " + std::to_string(share(screenPixels(*r, 26), 12, 12, 12)) + ", whole " +
                   std::to_string(share(screenPixels(*r), 12, 12, 12)) + "; windows:" + windows;
        }();
    }
    ASSERT_TRUE(tapButton("窗口透明：开启"));
    EXPECT_TRUE(d.waitFor([&] { return share(screenPixels(*speakerWindow()->rect, 20), 12, 12, 12) > 0.9; }));
    closeConsole();
}

// A 2 x 2 BMP of one colour.
void writeBmp(const std::filesystem::path& file, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::string bmp = std::string("BM") + std::string("\x46\x00\x00\x00", 4) + std::string(4, '\0') +
                      std::string("\x36\x00\x00\x00", 4) + std::string("\x28\x00\x00\x00", 4) +
                      std::string("\x02\x00\x00\x00", 4) + std::string("\x02\x00\x00\x00", 4) +
                      std::string("\x01\x00\x18\x00", 4) + std::string(4, '\0') + std::string("\x10\x00\x00\x00", 4) +
                      std::string(16, '\0');
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) bmp += std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
        bmp += std::string(2, '\0');  // rows padded to 4 bytes
    }
    std::ofstream(file, std::ios::binary) << bmp;
}

TEST_F(ConsoleScenarios, TheBackgroundWindowClosedByTheWindowManagerTogglesBack) {
    const auto picture = home() / "stage.bmp";
    writeBmp(picture, 30, 160, 90);
    writePrefs({{"ui.background_image_window_path", picture.string()}, {"ui.background_image_window_visible", true}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(waitShown("背景图窗口", true)) << "the background window did not come back after the login";
    EXPECT_TRUE(button("背景图窗口：显示"));
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Contains("背景图窗口图片：").ofKind("label"),
                              "背景图窗口图片：" + picture.string()));

    auto w = x11Window("背景图窗口");
    ASSERT_TRUE(w);
    x11().sendDeleteWindow(*w);
    EXPECT_TRUE(waitShown("背景图窗口", false)) << "closing only hides it, and it must hide";
    EXPECT_TRUE(d.waitFor([&] { return button("背景图窗口：隐藏").has_value(); })) << "the toggle kept its old text";
    EXPECT_TRUE(waitForPref("ui.background_image_window_visible", false));

    ASSERT_TRUE(tapButton("背景图窗口：隐藏"));
    EXPECT_TRUE(waitShown("背景图窗口", true)) << "the toggle did not bring it back";
    EXPECT_TRUE(button("背景图窗口：显示"));
    EXPECT_TRUE(waitForPref("ui.background_image_window_visible", true));
    closeConsole();
}

TEST_F(ConsoleScenarios, ALanguageDeselectedLosesItsWindowAndComesBackWhenSelectedAgain) {
    writePrefs({{"ui.proj_window_visible", true}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(d.waitFor([&] { return speakerShown() && shown(kEnglish) && shown(kThai); }));
    ASSERT_NO_FATAL_FAILURE(pickTarget("泰语", false));
    EXPECT_TRUE(waitShown(kThai, false)) << "the de-selected language kept its window";
    EXPECT_TRUE(shown(kEnglish));
    EXPECT_TRUE(d.waitFor([&] {
        auto t = d.text(kMainTitle, KitMatch::Contains("目前选择翻译语言：").ofKind("richtext"));
        return t && t->find("泰语") == std::string::npos;
    })) << d.text(kMainTitle, KitMatch::Contains("目前选择翻译语言：")).value_or("(no line)");
    EXPECT_TRUE(d.waitFor([&] { return prefs().value("ui.target_langs", std::string()).find("泰语") == std::string::npos; }));

    ASSERT_NO_FATAL_FAILURE(pickTarget("泰语", true));
    EXPECT_TRUE(waitShown(kThai, true)) << "the re-selected language did not get its window back";
    EXPECT_TRUE(shown(kEnglish));
    closeConsole();
}

// What the speaker says, and the chat translator's answer for each target. A subtitle window shows
// the newest lines that fit (one, at its first size): two answers together fit on one line.
struct Sentence {
    const char* spoken;
    const char* key;  // a part of it that the translation prompt carries
    const char* english;
    const char* thai;
};
constexpr Sentence kWelcome{"大家好，欢迎来到发布会。", "欢迎来到发布会", "Welcome.", "ยินดีต้อนรับ"};
constexpr Sentence kProduct{"下面请看我们的新产品。", "我们的新产品", "New products.", "สินค้าใหม่"};

// What the speaker says, as the recognition stand-in hears it: each sentence goes out as a final
// result with the next audio frame the console sends.
struct Speaker {
    std::mutex mu;
    std::deque<std::string> pending;
    void say(const Sentence& s) {
        std::lock_guard lock(mu);
        pending.emplace_back(s.spoken);
    }
    std::optional<std::string> next() {
        std::lock_guard lock(mu);
        if (pending.empty()) return std::nullopt;
        std::string s = std::move(pending.front());
        pending.pop_front();
        return s;
    }
};

// Holds back the translator's answers into one language until the test lets them go.
struct AnswerGate {
    std::mutex mu;
    std::condition_variable cv;
    std::string held;
    void hold(std::string language) {
        std::lock_guard lock(mu);
        held = std::move(language);
    }
    void release() {
        {
            std::lock_guard lock(mu);
            held.clear();
        }
        cv.notify_all();
    }
    void passIfOpen(const std::string& language) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, untilTestTimeout(), [&] { return held != language; });
    }
};

TEST_F(ConsoleScenarios, ALanguageSelectedAgainShowsNoTextFromBeforeAndTheSameTargetsConfirmedTranslateAgain) {
    // A microphone of the test's own, on a sound server of its own, with a tone to hear.
    SoundVariablesRestored soundServer;
    audio::testing::PrivateDaemon daemon((home() / "pulse").string());
    ASSERT_TRUE(daemon.start()) << daemon.log();
    audio::testing::ToneSource mic("orvanta_scn_mic", 48000, 1, "Scenario_Microphone");
    ASSERT_TRUE(mic.ok()) << mic.sinkModule.error() << " " << mic.sourceModule.error();
    const std::string tone = audio::testing::writeTone(home().string(), 440, 0.6, 10);
    audio::testing::ChildProcess player;
    auto speak = std::make_shared<Speaker>();
    auto say = [&](const Sentence& s) {
        player = audio::testing::playRaw(mic.sink, tone);
        speak->say(s);
    };

    WsStandinServer qwen([speak](WsPeer& p) {
        p.sendText(qwen_realtime::sessionCreated());
        while (auto f = p.read()) {
            if (!qwen_realtime::appendedAudio(*f)) continue;
            while (auto s = speak->next())
                p.sendText(qwen_realtime::transcriptionCompleted(*s));
        }
    });
    ChatStubServer chat("sk-scenario-chat");
    auto gate = std::make_shared<AnswerGate>();
    struct ReleasedAtTheEnd {
        AnswerGate& gate;
        ~ReleasedAtTheEnd() { gate.release(); }
    } releasedAtTheEnd{*gate};  // before the stand-in stops: no answer waits then
    // The system prompt names the target language, the user message carries the text.
    auto message = [](const json& body, std::size_t i) {
        const json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
        if (!m || !m->is_array() || m->size() <= i || !(*m)[i].is_object()) return std::string();
        return (*m)[i].value("content", std::string());
    };
    auto languageOf = [message](const json& body) {
        const std::string system = message(body, 0);
        return system.find("翻译为 Thai") != std::string::npos     ? std::string("Thai")
               : system.find("翻译为 English") != std::string::npos ? std::string("English")
                                                                       : std::string();
    };
    auto sentenceOf = [message](const json& body) -> const Sentence* {
        const std::string user = message(body, 1);
        if (user.find(kProduct.key) != std::string::npos) return &kProduct;
        if (user.find(kWelcome.key) != std::string::npos) return &kWelcome;
        return nullptr;
    };
    chat.answerWith([gate, languageOf, sentenceOf](const json& body) {
        const std::string language = languageOf(body);
        const Sentence* s = sentenceOf(body);
        if (language.empty() || !s) return ChatReply::plain(400, "unknown language or sentence");
        gate->passIfOpen(language);
        return ChatReply::sse({chatDelta(language == "Thai" ? s->thai : s->english), "data: [DONE]\n\n"});
    });
    // The translation requests so far into the language that carry the sentence.
    auto requests = [&](const std::string& language, const Sentence& s) {
        std::size_t n = 0;
        for (const auto& b : chat.bodies())
            if (languageOf(b) == language && sentenceOf(b) == &s) ++n;
        return n;
    };

    // The keys and endpoints come with the login.
    account.setProviders(kOperator, json::array({qwenRealtimeProviderRow(qwen.url("/api-ws/v1/realtime"), "qwen-scenario-key"),
                                                 chatTranslatorProviderRow(chat.endpoint(), "sk-scenario-chat", "gpt-scenario")}));
    // The stand-in's URL names no region: the console's must be the one the probe finds.
    writePrefs({{"ui.proj_window_visible", true},
                {"ui.dashscope_region", "singapore"},
                {"ui.translator_provider", "chat_completions"}});

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(d.waitFor([&] { return speakerShown() && shown(kEnglish) && shown(kThai); }));
    auto subtitle = [&](const char* window) {
        return d.text(window, KitMatch::ID("subtitle_stream")).value_or("(no subtitle: " + d.lastError() + ")");
    };
    // A window narrower than a sentence breaks it over lines: what ends the window is compared
    // without the breaks and spaces.
    auto flat = [](std::string s) {
        std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
        return s;
    };
    auto endsWith = [&](const char* window, const std::string& sentence) {
        return flat(subtitle(window)).ends_with(flat(sentence));
    };
    const auto asrButton = KitMatch::Contains("启动").ofKind("button").inLayer("content");
    ASSERT_TRUE(settled(kMainTitle, asrButton)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, asrButton)) << d.lastError();
    ASSERT_TRUE(qwen.waitForConnections(1)) << "the recognition never dialled its stand-in";

    // The first sentence in both windows.
    say(kWelcome);
    EXPECT_TRUE(d.waitFor([&] { return subtitle(kEnglish) == kWelcome.english && subtitle(kThai) == kWelcome.thai; }))
        << "English: " << subtitle(kEnglish) << "\nThai: " << subtitle(kThai);

    // Thai de-selected; the next sentence goes to English alone.
    ASSERT_NO_FATAL_FAILURE(pickTarget("泰语", false));
    EXPECT_TRUE(waitShown(kThai, false));
    say(kProduct);
    EXPECT_TRUE(d.waitFor([&] { return endsWith(kEnglish, kProduct.english); })) << subtitle(kEnglish);
    EXPECT_EQ(requests("Thai", kProduct), 0u) << "the de-selected language was translated";

    // Thai selected again: its window comes back empty, and stays so while its translation of the
    // second sentence is on its way; that translation is then its newest line (the lines before
    // it are the language's earlier sentences, as in every window).
    gate->hold("Thai");
    ASSERT_NO_FATAL_FAILURE(pickTarget("泰语", true));
    EXPECT_TRUE(waitShown(kThai, true));
    EXPECT_TRUE(d.waitFor([&] { return requests("Thai", kProduct) == 1; })) << "the language selected again was not translated";
    ASSERT_TRUE(d.sync(kThai)) << d.lastError();
    EXPECT_EQ(subtitle(kThai), "") << "the window shows text from before it was de-selected";
    gate->release();
    EXPECT_TRUE(d.waitFor([&] { return endsWith(kThai, kProduct.thai); })) << subtitle(kThai);

    // The same targets confirmed again: a new request for each of them.
    const std::size_t english = requests("English", kProduct), thai = requests("Thai", kProduct);
    ASSERT_NO_FATAL_FAILURE(pickTarget("泰语", true));
    EXPECT_TRUE(d.waitFor([&] { return requests("English", kProduct) > english && requests("Thai", kProduct) > thai; }))
        << "English requests " << english << " -> " << requests("English", kProduct) << ", Thai requests " << thai
        << " -> " << requests("Thai", kProduct);
    EXPECT_TRUE(d.waitFor([&] { return endsWith(kThai, kProduct.thai); })) << subtitle(kThai);
    EXPECT_TRUE(chat.problems().empty()) << (chat.problems().empty() ? "" : chat.problems().front());
    closeConsole();
}

TEST_F(ConsoleScenarios, PickingARegionSwitchesAndTheProbeRelabelsBothOptions) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    auto options = [&] {
        auto sel = d.one(kMainTitle, KitMatch::ID("server_region"));
        return sel ? sel->raw.value("options", json::array()) : json::array();
    };
    // The start-up's probe: Singapore answered, Beijing refused the key.
    auto labelled = [&](const json& o) {
        return o.size() == 2 && o[0].get<std::string>().starts_with("新加坡 (") &&
               o[0].get<std::string>().ends_with("ms)") && o[1].get<std::string>().starts_with("北京 (") &&
               o[1].get<std::string>().ends_with("ms·密钥无效)");
    };
    EXPECT_TRUE(d.waitFor([&] { return labelled(options()); })) << options().dump();
    const std::size_t probesBefore = probe.requestCount();
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("server_region"))) << d.lastError();
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Contains("北京").ofKind("option"))) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return statusLine() == "状态：翻译服务器区域已切换至 北京"; })) << statusLine();
    EXPECT_TRUE(waitForPref("ui.dashscope_region", std::string("beijing")));
    // A new probe after the choice, and the second option stays the selected one.
    EXPECT_TRUE(probe.waitForRequests(probesBefore + 2));
    EXPECT_TRUE(d.waitFor([&] {
        auto sel = d.one(kMainTitle, KitMatch::ID("server_region"));
        return sel && labelled(sel->raw["options"]) && sel->raw.value("selected", std::string()).starts_with("北京");
    }));
    closeConsole();

    // Without a network (the probe's hosts refuse the connection) both regions read unavailable,
    // and the choice made before stays.
    ASSERT_NO_FATAL_FAILURE(start("http://127.0.0.1:9/{region}"));
    KitDriver& again = driver();  // the driver of the new console
    json seen;
    EXPECT_TRUE(again.waitFor([&] {
        auto sel = again.one(kMainTitle, KitMatch::ID("server_region"));
        if (!sel) return false;
        seen = sel->raw;
        return seen.value("options", json::array()) == json::array({"新加坡 (不可用)", "北京 (不可用)"}) &&
               seen.value("selected", std::string()).starts_with("北京");
    })) << seen.dump();
    closeConsole();
}

TEST_F(ConsoleScenarios, StyleControlsReachTheSpeakerTheLanguageWindowsAndTheSingleWindow) {
    // One target, and the single window at the top of the screen, so that it stays within the
    // screen while its rows grow wherever the window manager would have placed it: a window
    // manager keeps a window on the screen and refuses a growth past its bottom.
    writePrefs({{"ui.proj_window_visible", true}, {"ui.target_langs", "英语"}, {"single_window_pos_x", 200},
                {"single_window_pos_y", 40}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(d.waitFor([&] { return speakerShown() && shown(kEnglish); }));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("fold:显示样式"))) << d.lastError();

    // A background swatch: the speaker window and the language windows take the colour.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("swatch_background_1"))) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return statusLine() == "状态：背景颜色已更新"; })) << statusLine();
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Contains("背景色：").ofKind("label"), "背景色：#E63946"));
    EXPECT_TRUE(waitForPref("ui.proj_bg_color", std::string("#E63946")));
    for (const char* title : {"speaker", kEnglish}) {
        SCOPED_TRACE(title);
        EXPECT_TRUE(d.waitFor([&] {
            auto r = std::string(title) == "speaker" ? (speakerWindow() ? speakerWindow()->rect : std::nullopt) : rectOf(title);
            return r && share(screenPixels(*r), 230, 57, 70) > 0.8;
        })) << "the window kept its old background";
    }
    // A text colour swatch is stored and shown on its row.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("swatch_text_3")));
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Contains("定稿文字色：").ofKind("label"), "定稿文字色：#F5C400"));
    EXPECT_TRUE(waitForPref("ui.proj_text_color", std::string("#F5C400")));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("swatch_live_4")));
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Contains("进行中文字色：").ofKind("label"), "进行中文字色：#42A560"));
    EXPECT_TRUE(waitForPref("ui.proj_live_color", std::string("#42A560")));
    // The colour picker says what it picks, in the console's language.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("pick_text_color")));
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "定稿文字颜色"); }));
    EXPECT_FALSE(d.find(kMainTitle, KitMatch::Text("选择已定稿/已确认文字颜色（原文投屏与翻译窗口共用）").inDialog("定稿文字颜色")).empty());
    EXPECT_FALSE(d.find(kMainTitle, KitMatch::Text("取消").ofKind("button").inDialog("定稿文字颜色")).empty());
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("确定").ofKind("button").inDialog("定稿文字颜色")));
    EXPECT_TRUE(d.waitFor([&] { return statusLine() == "状态：定稿文字颜色已更新"; })) << statusLine();
    EXPECT_TRUE(waitForPref("ui.proj_text_color", std::string("#F5C400"))) << "the preset came back unchanged";
    // The per-language style window reports through the status line.
    ASSERT_TRUE(tapButton("语言单独样式配置"));
    ASSERT_TRUE(waitShown("语言字幕样式配置", true));
    // Opened, then placed over the console: the tap waits until the window stands in its place.
    ASSERT_TRUE(settled("语言字幕样式配置", KitMatch::Text("恢复全局").ofKind("button").at(0)));
    ASSERT_TRUE(d.tap("语言字幕样式配置", KitMatch::Text("恢复全局").ofKind("button").at(0))) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] { return statusLine() == "状态：中文 已恢复为全局默认样式"; })) << statusLine();
    ASSERT_TRUE(tapButton("语言单独样式配置"));  // the second press closes it
    EXPECT_TRUE(waitShown("语言字幕样式配置", false));
    // The display mode.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("display_mode")));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("投屏").ofKind("option")));
    EXPECT_TRUE(waitForPref("ui.display_mode", std::string("projection")));

    // The single window: its rows follow the visible lines and the text size at once.
    ASSERT_TRUE(tapButton("单窗口模式：关闭"));
    ASSERT_TRUE(waitShown(kSingle, true));
    auto heightNow = [&] {
        auto r = rectOf(kSingle);
        return r ? r->height : -1.0;
    };
    ASSERT_TRUE(d.waitFor([&] { return heightNow() > 0; }));
    const double threeLines = heightNow();
    const double topAtThree = rectOf(kSingle) ? rectOf(kSingle)->y : -1;
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("visible_lines")));  // the middle of 1..8
    auto lines = d.one(kMainTitle, KitMatch::ID("visible_lines"));
    ASSERT_TRUE(lines);
    const int n = static_cast<int>(lines->raw.value("value", 3.0));
    ASSERT_NE(n, 3);
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Contains("显示行数：").ofKind("label"), "显示行数：" + std::to_string(n)));
    EXPECT_TRUE(waitForPref("ui.proj_visible_lines", n));
    EXPECT_TRUE(d.waitFor([&] { return n > 3 ? heightNow() > threeLines + 20 : heightNow() < threeLines - 20; }))
        << "the single window kept its height: " << threeLines << " -> " << heightNow() << ", its top at "
        << topAtThree;
    const double afterLines = heightNow();
    auto size = d.one(kMainTitle, KitMatch::ID("text_size"));
    ASSERT_TRUE(size && size->rect);
    auto main = d.window(kMainTitle);
    ASSERT_TRUE(main && main->rect);
    // A third of the way along 18..96: a size a little larger than the stored 36.
    ASSERT_TRUE(d.tapAt(kMainTitle, size->rect->x - main->rect->x + size->rect->width / 3,
                        size->rect->centerY() - main->rect->y));
    size = d.one(kMainTitle, KitMatch::ID("text_size"));
    ASSERT_TRUE(size);
    const int px = static_cast<int>(size->raw.value("value", 36.0));
    EXPECT_TRUE(d.waitForText(kMainTitle, KitMatch::Contains("字号：").ofKind("label"), "字号：" + std::to_string(px)));
    EXPECT_TRUE(d.waitFor([&] { return std::abs(heightNow() - afterLines) > 10; }))
        << "the single window did not follow the text size " << px;

    // The shadow toggle.
    ASSERT_TRUE(tapButton("阴影：开"));
    EXPECT_TRUE(button("阴影：关"));
    EXPECT_TRUE(waitForPref("ui.shadow_enabled", false));
    EXPECT_EQ(statusLine(), "状态：字幕阴影已关闭");
    closeConsole();
}

TEST_F(ConsoleScenarios, SettingsFilesThatDidNotLoadAreNamedOnTheStatusLineAndKeptAsTheyAre) {
    // Damaged (cut short, a wrong type, another value than an object) and unreadable (a folder)
    // settings files: in the operator's settings folder, under ORVANTA_CONFIG_DIR and in the
    // console's working folder, which it inherits from the test.
    struct Damaged {
        std::filesystem::path path;
        std::string content;  // empty: a folder in its place
        bool keptAfterLogin = true;
        // Named on the status line (the recognition files as engines that are off).
        bool named = true;
    };
    const std::filesystem::path settings = home() / ".orvanta";
    const std::filesystem::path working = home() / "working";
    const std::filesystem::path configs = working / "configs";
    const std::vector<Damaged> files = {
        {settings / "asr_qwen.json", "{\"enabled\": true, \"api_key\": \"sk-operator\"", true},
        {configDir() / "configs" / "language_fonts.json", "{\"version\": 1, \"languages\": {\"th\": "},
        {settings / "asr_dashscope.json", "{\"enabled\": \"yes\", \"api_key\": \"sk-operator\"}", true},
        // The login made below saves the account on purpose.
        {settings / "billing_session.json", "[\"operator\"]", false},
        {configs / "display_profiles.json", "{\"projection\": 5}"},
        {configs / "sentence_cutoff.json", "{\"enabled\": \"yes\"}"},
        {configs / "sentence_start_guard.json", ""},
    };
    for (const auto& f : files) {
        std::filesystem::create_directories(f.path.parent_path());
        if (f.content.empty())
            std::filesystem::create_directories(f.path);
        else
            std::ofstream(f.path) << f.content;
    }
    {
        struct WorkingFolder {
            std::filesystem::path old = std::filesystem::current_path();
            explicit WorkingFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
            ~WorkingFolder() { std::filesystem::current_path(old); }
        } workingFolder(working);
        ASSERT_NO_FATAL_FAILURE(start());
    }
    KitDriver& d = driver();
    EXPECT_TRUE(d.waitFor([&] {
        auto s = statusLine();
        if (!s.starts_with("状态：以下设置文件未能读取，已使用默认设置：")) return false;
        return std::all_of(files.begin(), files.end(), [&](const Damaged& f) {
            return (s.find(f.path.filename().string()) != std::string::npos) == f.named;
        });
    })) << statusLine();
    ASSERT_NO_FATAL_FAILURE(login());
    // A target confirmed with a font choice: the damaged font file is not written over.
    ASSERT_TRUE(tapButton("多选"));
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "选择目标语言"); }));
    ASSERT_TRUE(tapSettled(kMainTitle, KitMatch::Text("确定").ofKind("button").inDialog("选择目标语言"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));
    ASSERT_NO_FATAL_FAILURE(closeConsole());
    for (const auto& f : files) {
        if (!f.keptAfterLogin) continue;
        SCOPED_TRACE(f.path.string());
        if (f.content.empty())
            EXPECT_TRUE(std::filesystem::is_directory(f.path));
        else
            EXPECT_EQ(core::readFile(f.path).value_or(""), f.content);
    }
}

// Each button of the console shows its picture of the shipped assets/app_icon; a copy of the
// console started where no asset folder can be found (outside the repository, from a folder of
// its own) shows the theme icon of each button's kind instead.
enum class Pictures { Shipped, Missing };
class ConsoleIcons : public ConsoleScenarios, public ::testing::WithParamInterface<Pictures> {};

TEST_P(ConsoleIcons, EveryConsoleButtonHasItsIcon) {
    const bool shipped = GetParam() == Pictures::Shipped;
    if (!shipped) {
        std::filesystem::create_directories(home() / "bin");
        std::filesystem::create_directories(home() / "elsewhere");
        std::filesystem::copy_file(ORVANTA_BINARY, home() / "bin" / "orvanta");
        std::filesystem::permissions(home() / "bin" / "orvanta", std::filesystem::perms::owner_all);
        useProgram(home() / "bin" / "orvanta", home() / "elsewhere");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("fold:显示样式"))) << d.lastError();  // unfold the style section
    struct Want {
        KitMatch match;
        const char* picture;  // in assets/app_icon
        const char* icon;     // of the theme
    };
    std::vector<Want> wants = {
        {KitMatch::Text("多选").ofKind("button"), "emoji_layers.svg", "content-add"},
        {KitMatch::Text("切换识别语言").ofKind("button"), "emoji_cycle_blue_button.svg", "view-refresh"},
        {KitMatch::Contains("投屏窗口：").ofKind("button"), "emoji_screen.svg", "visibility"},
        {KitMatch::Contains("背景图窗口：").ofKind("button"), "emoji_image.svg", "file-image"},
        {KitMatch::Contains("窗口置顶：").ofKind("button"), "emoji_pin.svg", "media-record"},
        {KitMatch::Text("选择背景图").ofKind("button"), "emoji_image.svg", "content-add"},
        {KitMatch::Text("清除背景图").ofKind("button"), "emoji_broom.svg", "content-remove"},
        {KitMatch::ID("pick_shadow_color"), "emoji_palette.svg", "colour-chromatic"},
        {KitMatch::Contains("窗口透明：").ofKind("button"), "emoji_transparency.svg", "visibility-off"},
        {KitMatch::ID("pick_text_color"), "emoji_palette.svg", "colour-chromatic"},
        {KitMatch::ID("pick_live_color"), "emoji_palette.svg", "colour-chromatic"},
        {KitMatch::ID("pick_background_color"), "emoji_palette.svg", "colour-chromatic"},
        {KitMatch::Contains("翻译：").ofKind("button"), "emoji_globe_original_style.svg", "mail-send"},
        {KitMatch::Text("清空输入").ofKind("button"), "emoji_input_clear_alt.svg", "delete"},
        {KitMatch::Text("敏感词配置").ofKind("button"), "emoji_alert_red.svg", "warning"},
        {KitMatch::Text("重置翻译框").ofKind("button"), "emoji_reset_loop_alt.svg", "view-refresh"},
        {KitMatch::Text("热词识别优化").ofKind("button"), "hotword_fire.svg", "warning"},
        {KitMatch::Text("语言单独样式配置").ofKind("button"), "gear.svg", "settings"},
        {KitMatch::Text("替换词配置").ofKind("button"), "gear.svg", "settings"},
        {KitMatch::Text("ASR识别配置").ofKind("button"), "gear.svg", "settings"},
        {KitMatch::Text("账户").ofKind("button"), "account", "account"},
    };
    for (auto& w : wants) {
        w.match.inLayer("content");
        SCOPED_TRACE(w.match.toJson().dump());
        auto b = d.one(kMainTitle, w.match, true);
        ASSERT_TRUE(b) << d.lastError();
        EXPECT_EQ(b->raw.value("icon", std::string()), shipped ? w.picture : w.icon);
        ASSERT_TRUE(d.reveal(kMainTitle, w.match)) << d.lastError();
        EXPECT_TRUE(d.waitFor([&] {
            auto again = d.one(kMainTitle, w.match);
            return again && again->raw.value("icon_drawn", false);
        })) << "the icon is not drawn";
    }
    closeConsole();
}

INSTANTIATE_TEST_SUITE_P(Pictures, ConsoleIcons, ::testing::Values(Pictures::Shipped, Pictures::Missing),
                         [](const ::testing::TestParamInfo<Pictures>& info) {
                             return info.param == Pictures::Shipped ? std::string("Shipped") : std::string("Missing");
                         });

}  // namespace
}  // namespace orvanta::testing
