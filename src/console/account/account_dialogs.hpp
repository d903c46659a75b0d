#pragma once
// The account popup of the "账户" button and its two dialogs: change of password and the usage
// history. Created anew at each opening; results that arrive after a close update hidden widgets.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "billing/client.hpp"
#include "billing/protocol.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::kit {
class CanvasObject;
class Window;
}  // namespace orvanta::kit

namespace orvanta::console {

// "kicked" 被管理员踢下线, "app_closed" 关闭软件, ...; other codes as they are.
std::string endReasonLabel(std::string_view reason);
// Three lines: start, end (with the reason, or "进行中"), language count and credits.
std::string usageRowSummary(std::string_view startedAt, std::string_view endedAt, std::string_view endReason,
                            int languageCount, std::int64_t totalCharged, std::int64_t balanceBefore,
                            std::int64_t balanceAfter);
// The status line of the usage dialog for a result (the rows are added under it).
std::string usageHistoryStatus(const billing::CallResult<std::vector<billing::UsageSessionRow>>& result);

// The checks of "提交": the result text of the first that fails, else empty.
std::string changePasswordInputError(std::string_view oldPassword, std::string_view newPassword,
                                     std::string_view confirm);
std::string changePasswordResultText(const billing::CallStatus& status);

using LogoutFn = std::function<void()>;

void ShowAccountDialog(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                       core::TaskSink& postUI, LogoutFn logout, const std::shared_ptr<kit::CanvasObject>& anchor,
                       core::SafeGo go = core::safeGoFunc());
void ShowChangePasswordDialog(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                              core::TaskSink& postUI, core::SafeGo go = core::safeGoFunc());
void ShowUsageHistoryDialog(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                            core::TaskSink& postUI, core::SafeGo go = core::safeGoFunc());

}  // namespace orvanta::console
