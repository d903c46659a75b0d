/*
 * Checks the functions that supply the dialogs' texts and decisions, without a window or a server.
 * The expected texts are exact, so a change of wording has to be made here too. In the update
 * tests a version list goes through decideUpdate and updateDialogSpec, and confirmUpdate then acts
 * on the resulting spec.
 */
#include <gtest/gtest.h>

#include "console/account/account_dialogs.hpp"
#include "console/account/update_dialogs.hpp"

namespace orvanta::console {
namespace {

TEST(UsageRowSummary, Lines) {
    EXPECT_EQ(usageRowSummary("2026-01-02 10:00", "2026-01-02 10:30", "replaced_by_login", 2, 60, 100, 40),
              "开始：2026-01-02 10:00\n结束：2026-01-02 10:30（在其它设备重新登录）\n"
              "语言数：2\u3000消耗：60 元\u3000结束后余额：40 元");
    // An empty end time means the session is still open, so the row says 进行中 and leaves out the
    // reason, although "kicked" was passed.
    EXPECT_EQ(usageRowSummary("s", "", "kicked", 1, 0, 5, 5), "开始：s\n结束：进行中\n语言数：1\u3000消耗：0 元\u3000结束后余额：5 元");
    EXPECT_EQ(endReasonLabel("insufficient_balance"), "余额耗尽");
    // A reason without a label is shown as it came, so a new one from the server stays readable.
    EXPECT_EQ(endReasonLabel("mystery"), "mystery");
}

TEST(ChangePassword, ChecksAndResults) {
    EXPECT_EQ(changePasswordInputError("", "a", "a"), "请输入旧密码");
    // Two empty new passwords match each other, so the check for emptiness must not depend on the
    // comparison.
    EXPECT_EQ(changePasswordInputError("o", "", ""), "新密码不能为空");
    EXPECT_EQ(changePasswordInputError("o", "a", "b"), "两次输入的新密码不一致");
    EXPECT_EQ(changePasswordInputError("o", "a", "a"), "");
    EXPECT_EQ(changePasswordResultText({}), "密码已修改，其它设备上的登录已自动下线");
    // Only this code is blamed on the old password; the transport error below gives the network
    // text.
    EXPECT_EQ(changePasswordResultText(std::unexpected(billing::CallError(billing::APIError{400, "invalid_old_password"}))),
              "旧密码不正确");
    EXPECT_EQ(changePasswordResultText(std::unexpected(billing::CallError(core::Error("timeout")))),
              "修改失败，请检查网络后重试");
}

TEST(UsageHistory, Status) {
    using R = billing::CallResult<std::vector<billing::UsageSessionRow>>;
    EXPECT_EQ(usageHistoryStatus(R(std::unexpected(billing::CallError(core::Error("x"))))), "加载失败，请检查网络后重试");
    EXPECT_EQ(usageHistoryStatus(R(std::vector<billing::UsageSessionRow>{})), "暂无消费记录");
    // The rows are default-made, since only their number enters the text.
    EXPECT_EQ(usageHistoryStatus(R(std::vector<billing::UsageSessionRow>(3))), "最近 3 条使用区间（从新到旧）：");
}

TEST(UpdateDialog, OptionalAndForcedVariants) {
    // Two listed versions, 1.2.0 and 1.1.4, are newer than the running 1.1.3: the offer can be
    // declined. Notes of nothing but spaces add no text to the message.
    billing::LatestVersionInfo optional{"1.2.0", "  ", "", {"1.2.0", "1.1.4", "1.1.3"}};
    auto offer = billing::decideUpdate(optional);
    ASSERT_TRUE(offer);
    auto spec = updateDialogSpec(*offer);
    EXPECT_FALSE(spec.forced);
    EXPECT_EQ(spec.title, "发现新版本");
    EXPECT_EQ(spec.confirm, "去下载");
    EXPECT_EQ(spec.dismiss, "以后再说");
    EXPECT_EQ(spec.message, "发现新版本 v1.2.0（当前 v1.1.3）。");

    // All four listed versions are newer than 1.1.3, which gives the 4 in the message and forces
    // the update. An empty dismiss text leaves no way to decline.
    billing::LatestVersionInfo forced{"1.3.0", "修复", "", {"1.3.0", "1.2.1", "1.2.0", "1.1.9"}};
    auto f = updateDialogSpec(*billing::decideUpdate(forced));
    EXPECT_TRUE(f.forced);
    EXPECT_EQ(f.title, "必须更新");
    EXPECT_EQ(f.confirm, "前往更新并退出");
    EXPECT_TRUE(f.dismiss.empty());
    EXPECT_TRUE(f.message.ends_with("您已经落后 4 个版本没有更新，必须更新后才能继续使用。"));

    // The forced dialog quits even when the page cannot be opened.
    std::vector<std::string> opened;
    int quits = 0;
    // This address fails openableURL, so the opener is not called, yet the forced spec still
    // quits.
    UpdateDialogActions actions{[] { return std::string("not a url/download"); },
                                [&](const std::string& u) { opened.push_back(u); }, [&] { ++quits; }};
    confirmUpdate(f, actions);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(quits, 1);
    actions.downloadPageURL = [] { return std::string("http://127.0.0.1:8080/download"); };
    // The optional spec opens the page and goes on running: quits stays at 1 from the forced case.
    confirmUpdate(spec, actions);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:8080/download"}));
    EXPECT_EQ(quits, 1);
}

TEST(UpdateDialog, OpenableURLs) {
    // A link needs http or https, a host and no spaces. A bare path, a file link, an empty host
    // and text that looks like a command option are refused.
    EXPECT_TRUE(openableURL("https://example.test/download"));
    EXPECT_TRUE(openableURL("http://127.0.0.1:9/download"));
    EXPECT_FALSE(openableURL("/download"));
    EXPECT_FALSE(openableURL("file:///etc/passwd"));
    EXPECT_FALSE(openableURL("http:///download"));
    EXPECT_FALSE(openableURL("http://host/a b"));
    EXPECT_FALSE(openableURL("--help"));
}

}  // namespace
}  // namespace orvanta::console
