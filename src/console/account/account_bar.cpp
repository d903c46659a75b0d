/*
 * Formats the account's texts and passes them to an AccountBarView, whose kit version owns the
 * widgets that buildAccountBar lays out. The low-balance warning blinks from a background task
 * that waits on a clock timer and posts each colour change to the task sink. Bar and task share a
 * Blink record under its own mutex: a flag and a generation number tell a task when to stop, and a
 * count of running tasks lets the destructor wait for them. The language cap has a separate mutex
 * because it may be read from other threads.
 */
#include "console/account/account_bar.hpp"

#include <fmt/format.h>

#include "kit/canvas.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

std::string accountRoleLabel(std::string_view tier) {
    if (tier == "admin") return "管理员";
    if (tier == "custom") return "定制用户";
    if (tier == "normal") return "普通用户";
    if (tier == "flagship") return "旗舰用户";
    return std::string(tier);
}

std::string accountLevelText(std::string_view tier, int maxTargetLanguages) {
    // Zero is printed as a number; only negatives mean no limit. For example, "normal" with 3
    // gives "等级：普通用户（最多3个翻译语言）", and with -1 it gives "等级：普通用户（最多无限制个翻译语言）".
    std::string max = maxTargetLanguages < 0 ? std::string("无限制") : std::to_string(maxTargetLanguages);
    return fmt::format("等级：{}（最多{}个翻译语言）", accountRoleLabel(tier), max);
}

// Shared with the blink tasks, which may outlive a call but never the bar.
struct AccountBar::Blink {
    std::mutex mu;
    std::condition_variable cv;
    // Whether a warning is wanted. Lowering it doesn't wake the task, which notices at its next
    // tick.
    bool on = false;
    std::uint64_t generation = 0;  // one per started task: a restarted warning ends the old task
    // Tasks started and not yet ended. It can pass 1 for a moment, when a warning is cleared and
    // shown again before the old task has ticked.
    int running = 0;
    bool closing = false;
};

AccountBar::AccountBar(std::shared_ptr<AccountBarView> view, core::TaskSink& sink, core::SafeGo go,
                       core::Clock& clock)
    : m_view(std::move(view)), m_sink(sink), m_go(std::move(go)), m_clock(clock), m_blink(std::make_shared<Blink>()) {}

AccountBar::~AccountBar() {
    // The tasks hold references to the sink and the clock, so the bar must not go before they end.
    // Setting closing and notifying wakes them without waiting for their timers, and wait releases
    // the mutex so that they can lower the count.
    std::unique_lock lock(m_blink->mu);
    m_blink->closing = true;
    m_blink->on = false;
    m_blink->cv.notify_all();
    m_blink->cv.wait(lock, [&] { return m_blink->running == 0; });
}

void AccountBar::updateAccountLabels(std::string_view username, std::string_view tier, int maxTargetLanguages) {
    {
        std::lock_guard lock(m_capMu);
        m_languageCap = maxTargetLanguages;
    }
    // An empty name leaves the user text as it was, while the level is rewritten.
    if (!username.empty()) m_view->setUserText("用户：" + std::string(username));
    m_view->setLevelText(accountLevelText(tier, maxTargetLanguages));
}

void AccountBar::updateBalanceLabel(std::int64_t balance) { m_view->setBalanceText(fmt::format("余额：{} 元", balance)); }

void AccountBar::setLoginStateText(std::string text) { m_view->setLoginStateText(std::move(text)); }

int AccountBar::currentLanguageCap() const {
    std::lock_guard lock(m_capMu);
    return m_languageCap;
}

bool AccountBar::lowBalanceBlinking() const {
    std::lock_guard lock(m_blink->mu);
    return m_blink->on;
}

void AccountBar::showLowBalanceWarning() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_blink->mu);
        // A call while the warning already blinks changes nothing, so repeated low-balance reports
        // don't start more tasks or restart the rhythm.
        if (m_blink->on || m_blink->closing) return;
        m_blink->on = true;
        // Show, clear and show again within 500 ms: the old task holds 1 and the new one 2. At its
        // next tick the old one finds on true again, but 1 != 2, and ends.
        generation = ++m_blink->generation;
        // Counted before the task is handed over, so the destructor can't miss one that hasn't
        // begun. In turn, m_go must run what it is given, or the destructor would wait forever.
        ++m_blink->running;
    }
    m_view->setWarningText(std::string(kLowBalanceWarning));
    m_go("low_balance_blink", [blink = m_blink, generation, view = m_view, &sink = m_sink, &clock = m_clock] {
        bool amber = true;
        for (;;) {
            // Each task waits for its own timer: a replaced task's last tick must not count as a
            // tick of the warning that replaced it (that would blink twice in one interval).
            auto fired = std::make_shared<bool>(false);  // under blink->mu
            auto timer = clock.afterFunc(kBlinkInterval, [blink, fired] {
                std::lock_guard lock(blink->mu);
                *fired = true;
                blink->cv.notify_all();
            });
            std::unique_lock lock(blink->mu);
            // Clearing the warning is not part of this condition, so a cleared task may linger for
            // up to one interval.
            blink->cv.wait(lock, [&] { return *fired || blink->closing; });
            if (!blink->on || blink->generation != generation || blink->closing) {
                // The timer's callback takes the same mutex, so the timer is stopped with it
                // released; a stop that waited for a running callback would otherwise deadlock.
                lock.unlock();
                timer->stop();
                lock.lock();
                // Lowered under the mutex, as the last use of the shared state, so the destructor
                // sees zero only when the task has nothing left to do but return.
                --blink->running;
                blink->cv.notify_all();
                return;
            }
            lock.unlock();
            core::Rgba color = amber ? kBlinkAmber : kBlinkRed;
            amber = !amber;
            // The posted change holds only the view, so it may run after the bar is gone. One that
            // arrives after a clear merely recolours an empty text.
            sink.post("low_balance_blink_tick", [view, color] { view->setWarningColor(color); },
                      core::TaskKind::Replaceable);
        }
    });
}

void AccountBar::clearLowBalanceWarning() {
    {
        std::lock_guard lock(m_blink->mu);
        m_blink->on = false;
    }
    // The text is emptied at once, so the user doesn't see the task's last interval.
    m_view->setWarningText({});
}

namespace {

class KitAccountBarView final : public AccountBarView {
public:
    KitAccountBarView() {
        user = std::make_shared<kit::Label>();
        level = std::make_shared<kit::Label>();
        balance = std::make_shared<kit::Label>();
        loginState = std::make_shared<kit::Text>("", kLoginStateGrey);
        warning = std::make_shared<kit::Text>("", kBlinkRed);
        warning->SetBold(true);
    }
    void setUserText(std::string text) override { set(*user, std::move(text)); }
    void setLevelText(std::string text) override { set(*level, std::move(text)); }
    void setBalanceText(std::string text) override { set(*balance, std::move(text)); }
    void setLoginStateText(std::string text) override {
        loginState->SetText(std::move(text));
        loginState->Refresh();
    }
    void setWarningText(std::string text) override {
        warning->SetText(std::move(text));
        warning->Refresh();
    }
    void setWarningColor(core::Rgba color) override {
        warning->SetColor(color);
        warning->Refresh();
    }

    // Public so that buildAccountBar can place the widgets in the row; AccountBar itself sees just
    // the AccountBarView interface.
    std::shared_ptr<kit::Label> user, level, balance;
    std::shared_ptr<kit::Text> loginState, warning;

private:
    static void set(kit::Label& l, std::string text) {
        l.SetText(std::move(text));
        l.Refresh();
    }
};

}  // namespace

namespace {

// The theme paints separators in the background colour; the bar's separators must be seen, so a
// line of the bar's grey stands over each.
kit::ObjectPtr barSeparator() {
    return kit::NewStack({std::make_shared<kit::Separator>(kit::Orientation::Vertical),
                          std::make_shared<kit::Rectangle>(kLoginStateGrey)});
}

}  // namespace

// The row and the returned view share the same widgets: a text set through the view shows up in
// the row. The view is what the AccountBar constructor expects.
AccountBarWidgets buildAccountBar(std::function<void()> onAccountTapped) {
    auto view = std::make_shared<KitAccountBarView>();
    auto button = std::make_shared<kit::Button>("账户", std::move(onAccountTapped));
    button->SetThemeIcon("account");
    // The two plain texts get the labels' padding, so that their glyphs stand on the labels' line.
    auto row = kit::NewHBox({view->user, barSeparator(), view->level, barSeparator(), view->balance,
                             kit::NewPadded(view->loginState), kit::NewPadded(view->warning),
                             std::make_shared<kit::Spacer>(), button});
    auto hint = std::make_shared<kit::Text>(std::string(kBillingRuleHint), kLoginStateGrey);
    hint->SetTextSize(11);
    return AccountBarWidgets{row, hint, button, view};
}

}  // namespace orvanta::console
