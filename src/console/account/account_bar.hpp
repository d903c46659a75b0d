#pragma once
// The account bar's handlers: user, tier and balance texts, the account's target-language cap, the
// progress note of the account check and the blinking low-balance warning.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/color.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::kit {
class Button;
class CanvasObject;
class Label;
class Text;
}  // namespace orvanta::kit

namespace orvanta::console {

inline constexpr std::string_view kBillingRuleHint =
    "💡 计费规则：每种语言每分钟1元，多语言按数量倍增（如同时翻译3种语言=3元/分钟）";
inline constexpr std::string_view kLowBalanceWarning = "⚠ 余额不足10分钟，请及时充值";
inline constexpr core::Rgba kLoginStateGrey{107, 114, 128, 255};
inline constexpr core::Rgba kBlinkRed{220, 38, 38, 255};
inline constexpr core::Rgba kBlinkAmber{234, 179, 8, 255};
inline constexpr std::chrono::milliseconds kBlinkInterval{500};

// "admin" 管理员, "custom" 定制用户, "normal" 普通用户, "flagship" 旗舰用户; other ids as they are.
std::string accountRoleLabel(std::string_view tier);
// "等级：%s（最多%s个翻译语言）", the maximum as a number or "无限制" when negative.
std::string accountLevelText(std::string_view tier, int maxTargetLanguages);

// Where the bar's texts go; the kit bar below is the real one.
class AccountBarView {
public:
    virtual ~AccountBarView() = default;
    virtual void setUserText(std::string text) = 0;
    virtual void setLevelText(std::string text) = 0;
    virtual void setBalanceText(std::string text) = 0;
    virtual void setLoginStateText(std::string text) = 0;
    virtual void setWarningText(std::string text) = 0;
    virtual void setWarningColor(core::Rgba color) = 0;
};

class AccountBar {
public:
    // Ticks of the blink task run on clock's timers; sink receives "low_balance_blink_tick".
    AccountBar(std::shared_ptr<AccountBarView> view, core::TaskSink& sink, core::SafeGo go = core::safeGoFunc(),
               core::Clock& clock = core::systemClock());
    ~AccountBar();
    AccountBar(const AccountBar&) = delete;
    AccountBar& operator=(const AccountBar&) = delete;

    // UI thread.
    void updateAccountLabels(std::string_view username, std::string_view tier, int maxTargetLanguages);
    void updateBalanceLabel(std::int64_t balance);
    void setLoginStateText(std::string text);
    void showLowBalanceWarning();
    void clearLowBalanceWarning();

    // Any thread: -1 (unlimited) until a login sets it.
    int currentLanguageCap() const;
    bool lowBalanceBlinking() const;

private:
    struct Blink;
    std::shared_ptr<AccountBarView> m_view;
    core::TaskSink& m_sink;
    core::SafeGo m_go;
    core::Clock& m_clock;
    mutable std::mutex m_capMu;
    int m_languageCap = -1;
    std::shared_ptr<Blink> m_blink;
};

// The bar's widgets as the start-up routine places them: row (user, separator, level, separator,
// balance, login state, warning, spacer, "账户") and the hint under it.
struct AccountBarWidgets {
    std::shared_ptr<kit::CanvasObject> row;
    std::shared_ptr<kit::CanvasObject> hint;
    std::shared_ptr<kit::Button> accountButton;
    std::shared_ptr<AccountBarView> view;
};
// onAccountTapped becomes the button's handler (openAccountPopup).
AccountBarWidgets buildAccountBar(std::function<void()> onAccountTapped);

}  // namespace orvanta::console
