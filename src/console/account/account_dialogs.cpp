/*
 * Builds the account pop-up, the change-password dialog and the usage history, together with the
 * plain functions that word their messages. The pop-up's buttons close it first and then open one
 * of the dialogs or log out. Both dialogs follow one path: the client call runs in a task given to
 * go, and its result is posted to postUI, where the widgets are updated. Handlers and tasks keep
 * postUI by reference, so the sink must outlive them; widgets and the client are held by shared or
 * weak pointers.
 */
#include "console/account/account_dialogs.hpp"

#include <fmt/format.h>

#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

std::string endReasonLabel(std::string_view reason) {
    if (reason == "kicked") return "被管理员踢下线";
    if (reason == "app_closed") return "关闭软件";
    if (reason == "disconnected") return "异常断线";
    if (reason == "user_stopped") return "手动停止";
    if (reason == "replaced_by_login") return "在其它设备重新登录";
    // A reason with no label here is shown as it came, so a new one from the server still appears
    // in the history.
    if (reason == "insufficient_balance") return "余额耗尽";
    return std::string(reason);
}

std::string usageRowSummary(std::string_view startedAt, std::string_view endedAt, std::string_view endReason,
                            int languageCount, std::int64_t totalCharged, std::int64_t balanceBefore,
                            std::int64_t balanceAfter) {
    (void)balanceBefore;  // part of the row, not of its summary
    std::string out = fmt::format("开始：{}\n", startedAt);
    // An empty end time marks a session still in progress, and its end reason is then left out.
    if (!endedAt.empty()) {
        out += fmt::format("结束：{}（{}）\n", endedAt, endReasonLabel(endReason));
    } else {
        out += "结束：进行中\n";
    }
    out += fmt::format("语言数：{}\u3000消耗：{} 元\u3000结束后余额：{} 元", languageCount, totalCharged, balanceAfter);
    return out;
}

std::string usageHistoryStatus(const billing::CallResult<std::vector<billing::UsageSessionRow>>& result) {
    // Failure is tested first, since the result has rows to look at only when the call succeeded.
    // An empty list is a success with its own message.
    if (!result) return "加载失败，请检查网络后重试";
    if (result->empty()) return "暂无消费记录";
    return fmt::format("最近 {} 条使用区间（从新到旧）：", result->size());
}

// Returns the message for the first check that fails, or an empty string when the input may be
// sent. The order matters: with both new fields empty they would match, so the empty test has to
// come before the comparison.
std::string changePasswordInputError(std::string_view oldPassword, std::string_view newPassword,
                                     std::string_view confirm) {
    if (oldPassword.empty()) return "请输入旧密码";
    if (newPassword.empty()) return "新密码不能为空";
    if (newPassword != confirm) return "两次输入的新密码不一致";
    return {};
}

std::string changePasswordResultText(const billing::CallStatus& status) {
    if (status) return "密码已修改，其它设备上的登录已自动下线";
    // Only the wrong-old-password code has its own message; any other error, whether or not it
    // came from the network, gets the general one.
    if (status.error().hasCode(billing::codes::kInvalidOldPassword)) return "旧密码不正确";
    return "修改失败，请检查网络后重试";
}

namespace {

core::Rgba themeBackground() {
    auto* app = kit::App::Current();
    // Opaque white stands in when there is no running application or it has no theme, so the
    // pop-up still has a background.
    if (!app || !app->GetTheme()) return {255, 255, 255, 255};
    return app->GetTheme()->Color("background", app->Variant());
}

std::shared_ptr<kit::Label> centredBold(std::string text) {
    auto l = std::make_shared<kit::Label>(std::move(text));
    l->SetAlignment(kit::TextAlign::Center);
    l->SetBold(true);
    return l;
}

std::shared_ptr<kit::Entry> password(std::string placeholder) {
    auto e = std::make_shared<kit::Entry>(kit::EntryKind::Password);
    e->SetPlaceholder(std::move(placeholder));
    return e;
}

}  // namespace

void ShowAccountDialog(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                       core::TaskSink& postUI, LogoutFn logout, const std::shared_ptr<kit::CanvasObject>& anchor,
                       core::SafeGo go) {
    // The buttons live in the pop-up: they close it through a hider that does not own it, so the
    // pop-up, its widgets and what their handlers hold are freed once it is closed.
    auto hide = std::make_shared<std::function<void()>>();
    // The hider is stored only after the pop-up has been built from these buttons. The lambda
    // shares the holder, so it sees the function put there later, and does nothing while it is
    // empty.
    auto close = [hide] {
        if (*hide) (*hide)();
    };
    auto cell = [](std::shared_ptr<kit::Button> b) { return kit::NewFixedCell(200, 0, std::move(b)); };
    // Held weakly so that the pop-up's handlers don't keep the window alive. If the window is
    // gone, a tap closes the pop-up and opens no dialog.
    std::weak_ptr<kit::Window> weakWindow = window;
    auto change = std::make_shared<kit::Button>("修改密码", [=, &postUI] {
        close();
        if (auto w = weakWindow.lock()) ShowChangePasswordDialog(w, client, postUI, go);
    });
    auto history = std::make_shared<kit::Button>("消费记录", [=, &postUI] {
        close();
        if (auto w = weakWindow.lock()) ShowUsageHistoryDialog(w, client, postUI, go);
    });
    auto logoutButton = std::make_shared<kit::Button>("退出登录", [close, logout] {
        // Closed before the logout runs, so the pop-up doesn't stay over whatever the logout
        // shows. An empty logout function is allowed.
        close();
        if (logout) logout();
    });
    logoutButton->SetImportance(kit::Importance::Danger);
    auto closeButton = std::make_shared<kit::Button>("关闭", close);
    auto column = kit::NewVBox({centredBold("账户"), std::make_shared<kit::Separator>(), cell(change), cell(history),
                                std::make_shared<kit::Separator>(), cell(logoutButton), cell(closeButton)});
    // The rectangle comes first in the stack so that it lies behind the padded column.
    auto content = kit::NewStack({std::make_shared<kit::Rectangle>(themeBackground()), kit::NewPadded(column)});
    kit::PopUp popup(content, window);
    *hide = popup.Hider();
    kit::PointF at{};
    // Places the pop-up below the anchor and shifted to the left: an anchor at (500, 10) with
    // height 30 gives (340, 46). Without an anchor, the default point is used.
    if (anchor) {
        at = window->Canvas().AbsolutePositionOf(*anchor);
        at.x -= 160;
        at.y += anchor->Size().height + 6;
    }
    popup.ShowAtPosition(at);
}

void ShowChangePasswordDialog(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                              core::TaskSink& postUI, core::SafeGo go) {
    auto oldEntry = password("请输入当前正在使用的密码");
    auto newEntry = password("请输入新密码");
    auto confirmEntry = password("请再输入一遍新密码");
    auto result = std::make_shared<kit::Label>();
    result->SetWrapping(kit::Wrapping::Word);
    auto submit = std::make_shared<kit::Button>("提交");
    submit->SetImportance(kit::Importance::High);
    // The handler is stored in the button itself, so a shared pointer captured there would form a
    // cycle and the button would never be freed.
    std::weak_ptr<kit::Button> weakSubmit = submit;
    submit->SetOnTapped([=, &postUI] {
        // Read once at the tap and copied into the task: the task doesn't touch the entries, and
        // typing during the request can't change what is sent.
        auto oldPw = oldEntry->GetText(), newPw = newEntry->GetText();
        if (auto bad = changePasswordInputError(oldPw, newPw, confirmEntry->GetText()); !bad.empty()) {
            result->SetText(std::move(bad));
            return;
        }
        // Stays disabled until the result is in, so a second tap can't send the change twice. The
        // result enables it again after success and failure alike, which allows another try.
        if (auto b = weakSubmit.lock()) b->Disable();
        result->SetText("正在提交...");
        go("change_password", [=, &postUI] {
            auto status = client->ChangePassword(oldPw, newPw);
            // The dialog may be closed by now. The label is kept alive by this closure, so writing
            // to it is harmless, while the button may be gone and has to be locked first.
            postUI.post("change_password_result", [=] {
                if (auto b = weakSubmit.lock()) {
                    b->Enable();
                    b->Refresh();
                }
                result->SetText(changePasswordResultText(status));
                result->Refresh();
            });
        });
    });
    auto content = kit::NewVBox({centredBold("修改密码"), std::make_shared<kit::Separator>(),
                                 std::make_shared<kit::Label>("旧密码（当前正在使用的密码）"), oldEntry,
                                 std::make_shared<kit::Label>("新密码"), newEntry,
                                 std::make_shared<kit::Label>("确认新密码（再输入一遍新密码）"), confirmEntry,
                                 std::make_shared<kit::Label>(""), submit, result});
    auto dialog = kit::ShowCustom("修改密码", "关闭", content, window);
    dialog->Resize({360, 420});
}

void ShowUsageHistoryDialog(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                            core::TaskSink& postUI, core::SafeGo go) {
    auto status = std::make_shared<kit::Label>("正在加载...");
    // Created empty and placed in the scroll area now; the result fills this same object later, so
    // the dialog opens without waiting for the call.
    auto rows = kit::NewVBox({});
    auto scroll = std::make_shared<kit::Scroll>(rows);
    scroll->SetMinSize({560, 360});
    kit::ShowCustom("消费记录", "关闭", kit::NewBorder(status, nullptr, nullptr, nullptr, {scroll}), window);
    go("usage_history", [=, &postUI] {
        auto result = client->GetUsageHistory(50, 0);
        postUI.post("usage_history_result", [=] {
            // Set before the early return, so a failed call replaces the loading note with its
            // message and leaves the list empty.
            status->SetText(usageHistoryStatus(result));
            status->Refresh();
            if (!result) return;
            kit::Objects objs;
            for (const auto& r : *result) {
                // A separator goes before each row, the first included, which also divides the
                // list from the status line: 3 rows make 6 objects.
                objs.push_back(std::make_shared<kit::Separator>());
                auto l = std::make_shared<kit::Label>(usageRowSummary(r.started_at, r.ended_at, r.end_reason,
                                                                      r.language_count, r.total_charged_credits,
                                                                      r.balance_before_credits,
                                                                      r.balance_after_credits));
                objs.push_back(l);
            }
            // The list is built in full and swapped in at once, so the box is refreshed a single
            // time however many rows there are.
            rows->SetObjects(std::move(objs));
            rows->Refresh();
        });
    });
}

}  // namespace orvanta::console
