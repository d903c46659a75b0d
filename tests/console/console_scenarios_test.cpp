// Operator scenarios on the real console: the orvanta binary's own start-up, widgets and windows
// under Xvfb with openbox and picom, only the account server and the region probe stood in. Each
// scenario does what an operator does (types, taps, drags, closes windows through the window
// manager) and checks what the operator sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEnglish = "投屏翻译 - 英语";
constexpr const char* kThai = "投屏翻译 - 泰语";
constexpr const char* kSingle = "单窗口投屏";

class ConsoleScenarios : public ConsoleScenario {};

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
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("修改密码").ofKind("button").inLayer("popup"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "修改密码"); }));
    EXPECT_FALSE(d.window(kMainTitle)->hasLayer("popup")) << "the pop-up closes on its button";
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入当前正在使用的密码").inDialog("修改密码"), kOperatorPassword));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入新密码").inDialog("修改密码"), "pw-operator-2"));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请再输入一遍新密码").inDialog("修改密码"), "pw-operator-2"));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("提交").ofKind("button").inDialog("修改密码")));
    EXPECT_TRUE(d.waitFor([&] {
        return !d.find(kMainTitle, KitMatch::Text("密码已修改，其它设备上的登录已自动下线").inDialog("修改密码")).empty();
    })) << d.lastError();
    EXPECT_EQ(account.count("/api/v1/change-password"), 1u);
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("关闭").ofKind("button").inDialog("修改密码")));
    ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));

    // The usage history.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content")));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("消费记录").ofKind("button").inLayer("popup"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "消费记录"); }));
    EXPECT_TRUE(d.waitFor([&] {
        return !d.find(kMainTitle, KitMatch::Text("暂无消费记录").inDialog("消费记录")).empty();
    })) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("关闭").ofKind("button").inDialog("消费记录")));
    ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));

    // "关闭" only closes the pop-up.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content")));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("关闭").ofKind("button").inLayer("popup")));
    EXPECT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("popup"); }));
    EXPECT_FALSE(d.window(kMainTitle)->hasLayer("overlay"));

    // Logging out brings the overlay back; the new password logs in again.
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content")));
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("退出登录").ofKind("button").inLayer("popup"))) << d.lastError();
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

}  // namespace
}  // namespace orvanta::testing
