/*
 * Links the account's billing to the console. Calls to the account server run on background tasks,
 * and their outcomes come back as posted UI tasks that do nothing once the hooks have gone. Meter
 * events and the logout call share one ordered lane, so they go out in the order they were queued.
 * A login replaces the active meter; a logout, a revoked session and a ban drop it. At closing,
 * shutdownMeter sets the deadline that awaitShutdown then waits for.
 */
#include "console/account/account_hooks.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>

#include "console/account/login_overlay.hpp"

namespace orvanta::console {

// The meters' "start" and "end" events, sent one after another off the UI thread in the order the
// console asked for them. A task drains the lane while it holds events and ends when it is empty.
class AccountHooks::EventLane {
public:
    explicit EventLane(core::SafeGo go) : m_go(std::move(go)), m_state(std::make_shared<State>()) {}

    // Queues fn and starts a draining task only if none is at work. With three quick posts the
    // first starts the task and the other two just join the queue it is draining.
    void post(std::function<void()> fn) {
        bool start;
        {
            std::lock_guard lock(m_state->mu);
            m_state->queue.push_back(std::move(fn));
            start = !m_state->draining;
            m_state->draining = true;
        }
        if (!start) return;
        // The token counts the task in m_drainers for as long as its closure lives, which is what
        // join waits for.
        auto token = std::make_shared<core::TaskGroup::Token>(m_drainers.enter());
        m_go("billing_meter_events", [state = m_state, token] { drain(*state); });
    }

    // Waits until every posted event has been sent or until passes on the clock; true when idle.
    bool waitIdle(core::Clock& clock, std::chrono::steady_clock::time_point until) {
        auto state = m_state;
        {
            std::lock_guard lock(state->mu);
            state->timedOut = false;
        }
        // The condition variable knows nothing of the given clock, so a timer on that clock has to
        // wake the wait. It sets timedOut under the mutex before notifying; otherwise the wake
        // could fall between the check and the sleep and be lost.
        auto timer = clock.afterFunc(until - clock.now(), [state] {
            {
                std::lock_guard lock(state->mu);
                state->timedOut = true;
            }
            state->cv.notify_all();
        });
        bool idle;
        {
            std::unique_lock lock(state->mu);
            state->cv.wait(lock, [&] { return !state->draining || state->timedOut || clock.now() >= until; });
            idle = !state->draining;
        }
        timer->stop();
        return idle;
    }

    // Waits for the draining task to end (its calls are aborted by then).
    bool join(std::chrono::milliseconds limit) const { return m_drainers.waitIdle(limit); }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        bool draining = false;
        bool timedOut = false;
    };

    static void drain(State& state) {
        for (;;) {
            std::function<void()> fn;
            {
                // The empty check and the clearing of draining share one lock. Were they apart, a
                // post in between would see a task still draining, start none, and leave its event
                // in the queue.
                std::lock_guard lock(state.mu);
                if (state.queue.empty()) {
                    state.draining = false;
                    state.cv.notify_all();
                    return;
                }
                fn = std::move(state.queue.front());
                state.queue.pop_front();
            }
            // Runs without the lock, so the UI thread can go on posting while a call to the server
            // takes its time.
            core::runGuarded("panic name=\"billing_meter_events\"", fn);
        }
    }

    core::SafeGo m_go;
    std::shared_ptr<State> m_state;
    core::TaskGroup m_drainers;
};

AccountHooks::AccountHooks(Deps deps) : m_deps(std::move(deps)) {
    // Separate from the context each login makes for its meter's loop: ending that loop does not
    // cancel this one, which SetCallContext hands to the meter for its calls.
    auto [ctx, cancel] = core::withCancel(core::background());
    m_callCtx = ctx;
    m_callCancel = cancel;
    m_lane = std::make_unique<EventLane>(m_deps.go);
}

AccountHooks::~AccountHooks() {
    // Posted tasks find the hooks gone; every call still on its way is aborted, and the tasks that
    // use these hooks end before their members do.
    m_life.reset();
    if (m_meterCancel) m_meterCancel();
    if (m_activeMeter) m_activeMeter->Retire();
    m_callCancel();
    {
        std::lock_guard lock(m_timerMu);
        for (auto& t : m_quitTimers) t->stop();
    }
    if (!m_lane->join(std::chrono::seconds(30)) || !m_tasks.waitIdle(std::chrono::seconds(30)))
        core::logf("billing: account task still running at destroy");
}

namespace {
// A free function, so that a timer's callback can post without touching the hooks. Life is checked
// when the task runs, not when it is posted, because the hooks may go in between.
void postWhileAlive(core::TaskSink* sink, std::weak_ptr<int> life, const char* name, std::function<void()> fn) {
    sink->post(name, [life = std::move(life), fn = std::move(fn)] {
        if (life.expired()) return;
        fn();
    });
}
}  // namespace

void AccountHooks::post(const char* name, std::function<void()> fn) const {
    postWhileAlive(m_deps.sink, m_weakLife, name, std::move(fn));
}

// The source language is not billed: targets en, ja and ko with en as the source give 2. Without a
// language state the count is 0, which makes isBillableActive false.
int AccountHooks::billedLanguageCount() const {
    if (!m_deps.languages) return 0;
    auto speaker = m_deps.languages->currentSourceLang();
    return static_cast<int>(m_deps.languages->targetsExceptSource(speaker).size());
}

bool AccountHooks::isBillableActive() const {
    return m_deps.asrRunning() && m_deps.translateEnabled() && billedLanguageCount() > 0;
}

billing::MeterState AccountHooks::meterState() const {
    return {m_deps.asrRunning(), m_deps.translateEnabled(), billedLanguageCount()};
}

// Compares the state the caller read before its change with the state now and queues an event only
// if they differ. The event captures its meter and count here, so it keeps both even if dropMeter
// or a language change follows.
void AccountHooks::notifyMeterActivity(bool wasBillable) {
    auto meter = m_activeMeter;
    if (!meter) return;
    int n = billedLanguageCount();
    bool now = isBillableActive();
    if (now && !wasBillable) {
        m_lane->post([meter, n] { meter->NotifyStart(n); });
    } else if (!now && wasBillable) {
        m_lane->post([meter, n] { meter->NotifyStop("user_stopped", n); });
    }
}

// Runs continuation on the UI thread, and only for a valid session with a balance above zero.
// Otherwise it is dropped and the user gets a notice, the login page or both.
void AccountHooks::billingPreflight(std::function<void()> continuation) {
    m_deps.bar->setLoginStateText("正在检测登录状态...");
    auto client = m_deps.client;
    // The task uses these hooks, so the token makes the destructor wait until its closure has
    // gone.
    auto token = std::make_shared<core::TaskGroup::Token>(m_tasks.enter());
    m_deps.go("billing_preflight", [this, client, token, ctx = m_callCtx,
                                    continuation = std::move(continuation)]() mutable {
        auto result = client->ValidateSession(billing::Bearer::Current(), ctx);
        post("billing_preflight_result", [this, result = std::move(result),
                                          continuation = std::move(continuation)] {
            m_deps.bar->setLoginStateText({});
            if (!result) {
                const auto& err = result.error();
                if (err.hasCode(billing::codes::kMissingToken)) {
                    m_calls.resetLoginPrompt();
                    m_calls.showLoginPage();
                } else if (err.hasCode(billing::codes::kDeviceBanned)) {
                    onDeviceBanned();
                } else if (err.hasCode(billing::codes::kSessionInvalid) ||
                           err.hasCode(billing::codes::kAccountDisabled) ||
                           err.hasCode(billing::codes::kAbuseDetected)) {
                    onSessionRevoked();
                } else {
                    m_calls.showInformation("无法连接服务器", "请检查网络后重试。");
                }
                return;
            }
            const auto& info = *result;
            m_deps.bar->updateAccountLabels("", info.tier, info.max_target_languages);
            m_deps.bar->updateBalanceLabel(info.balance_credits);
            int n = billedLanguageCount();
            if (n > 0) {
                // The measure is credits per billed language: 25 credits over 3 languages are
                // about 8.3 and bring the warning, while 30 over 3 are exactly 10 and clear it. A
                // low balance warns but does not block.
                if (static_cast<double>(info.balance_credits) / n < 10) {
                    m_deps.bar->showLowBalanceWarning();
                } else {
                    m_deps.bar->clearLowBalanceWarning();
                }
            }
            if (info.balance_credits > 0) {
                if (continuation) continuation();
            } else {
                m_calls.showInformation("余额不足", "当前余额为0，请联系管理员充值后再试。");
            }
        });
    });
}

void AccountHooks::attachMeterCallbacks(const std::shared_ptr<billing::Meter>& meter) {
    // Weak, because the meter owns these callbacks and a shared_ptr inside them would keep it
    // alive for ever.
    std::weak_ptr<billing::Meter> weak = meter;
    // Each callback only posts; the task drops the verdict of a meter that has been retired since.
    auto post = [this, weak](const char* name, std::function<void()> work) {
        this->post(name, [this, weak, work = std::move(work)] {
            auto m = weak.lock();
            if (!m || m->Retired() || m != m_activeMeter) return;
            work();
        });
    };
    meter->OnBalanceUpdate = [post, this](std::int64_t balance) {
        post("billing_balance_update", [this, balance] { m_deps.bar->updateBalanceLabel(balance); });
    };
    meter->OnProfileUpdate = [post, this](const std::string& tier, int max) {
        post("billing_profile_update", [this, tier, max] {
            m_deps.bar->updateAccountLabels("", tier, max);
            enforceLanguageCap(max);
        });
    };
    meter->OnLowBalanceWarning = [post, this](bool show) {
        post("billing_low_balance_warning", [this, show] {
            show ? m_deps.bar->showLowBalanceWarning() : m_deps.bar->clearLowBalanceWarning();
        });
    };
    meter->OnInsufficientBalance = [post, this] {
        post("billing_insufficient_balance", [this] {
            if (m_deps.asrRunning()) m_calls.stopASR();
            m_calls.showInformation("余额不足", "余额已用尽，翻译已停止，请联系管理员充值后再试。");
        });
    };
    // Both handlers drop the meter, so further verdicts of the same meter fail the check above and
    // a repeated report brings no second notice.
    meter->OnSessionRevoked = [post, this] { post("billing_session_revoked", [this] { onSessionRevoked(); }); };
    meter->OnDeviceBanned = [post, this] { post("billing_device_banned", [this] { onDeviceBanned(); }); };
    meter->OnConnectionLost = [post, this] {
        post("billing_connection_lost",
             [this] { m_calls.setStatusText("状态：与计费服务器连接中断，翻译功能暂不可用，请检查网络"); });
    };
    meter->OnConnectionRestored = [post, this] {
        post("billing_connection_restored", [this] { m_calls.setStatusText("状态：与计费服务器连接已恢复"); });
    };
}

// The token goes in first, since the new meter works through the same client. The previous meter's
// loop is cancelled, and replacing m_activeMeter shuts out its late verdicts, as only the active
// meter's are let through.
void AccountHooks::onLoginSuccess(const billing::LoginResult& result) {
    m_deps.client->SetToken(result.token);
    m_deps.bar->updateAccountLabels(result.username, result.tier, result.max_target_languages);
    m_deps.bar->updateBalanceLabel(result.balance_credits);
    enforceLanguageCap(result.max_target_languages);
    m_calls.hideLoginPage();
    m_calls.fetchRemoteAPIConfig();
    m_calls.restoreWindowsAfterLogin();
    if (m_meterCancel) m_meterCancel();
    auto [ctx, cancel] = core::withCancel(core::background());
    m_meterCancel = cancel;
    auto meter = billing::NewMeter(m_deps.client, m_deps.meterInterval, [this] { return meterState(); },
                                   *m_deps.clock);
    meter->SetCallContext(m_callCtx);
    attachMeterCallbacks(meter);
    m_activeMeter = meter;
    auto token = std::make_shared<core::TaskGroup::Token>(m_tasks.enter());
    m_deps.go("billing_meter", [meter, ctx = ctx, token] { meter->Run(ctx); });
}

// Harmless without a meter. A final event has to be queued before this, because
// notifyMeterActivity returns early when no meter is active.
void AccountHooks::dropMeter() {
    if (m_meterCancel) {
        m_meterCancel();
        m_meterCancel = nullptr;
    }
    if (m_activeMeter) m_activeMeter->Retire();
    m_activeMeter.reset();
}

void AccountHooks::onSessionRevoked() {
    // Read before stopASR, since notifyMeterActivity needs the state from before the stop to see a
    // change.
    bool was = isBillableActive();
    if (m_deps.asrRunning()) m_calls.stopASR();
    notifyMeterActivity(was);
    dropMeter();
    m_deps.bar->clearLowBalanceWarning();
    m_calls.showInformation("需要重新登录", "您的登录状态已失效或被管理员下线，请重新登录。");
    m_calls.resetLoginPrompt();
    m_calls.showLoginPage();
}

void AccountHooks::onDeviceBanned() {
    if (m_deps.asrRunning()) m_calls.stopASR();
    dropMeter();
    m_deps.bar->clearLowBalanceWarning();
    m_calls.showInformation("设备已被封禁", "此设备已被禁止使用本软件，程序即将退出。");
    // The timer may fire while the hooks go: it holds nothing of theirs but the weak side.
    auto timer = m_deps.clock->afterFunc(kQuitDelay, [this, sink = m_deps.sink, life = m_weakLife] {
        postWhileAlive(sink, life, "device_banned_quit", [this] { m_calls.quitApp(); });
    });
    // Kept so the destructor can stop a timer still waiting; a list, because a ban may be reported
    // more than once.
    std::lock_guard lock(m_timerMu);
    m_quitTimers.push_back(std::move(timer));
}

void AccountHooks::quitOnDeviceBan() {
    post("device_banned_quit", [this] { m_calls.quitApp(); });
}

void AccountHooks::logoutSession() {
    bool was = isBillableActive();
    if (m_deps.asrRunning()) m_calls.stopASR();
    // Queued while the targets are still chosen, so the end carries their count; after the
    // clearing below it would carry 0.
    notifyMeterActivity(was);
    dropMeter();
    m_deps.bar->clearLowBalanceWarning();
    // The token leaves the client here, so a login made while the call is on its way keeps its own.
    // The logout follows the meter's "end" on the same lane: the server closes the session only
    // after it has taken the end.
    auto token = m_deps.client->TakeToken();
    auto client = m_deps.client;
    m_lane->post([client, token = std::move(token)]() mutable { (void)client->LogoutWith(std::move(token)); });
    clearSelectedTranslationLanguages();
    m_calls.resetLoginPrompt();
    m_calls.showLoginPage();
}

// Settles and stores the language state before anything is refreshed, so the windows and the next
// translation work from the final set.
void AccountHooks::applyTargetSet(const std::vector<std::string>& keep, const char* windowLabel) {
    auto& langs = *m_deps.languages;
    langs.replaceTargetSet(keep, langs.currentSourceLang());
    langs.syncSourceIntoTargets();
    if (m_deps.prefs) langs.saveTargetLangs(*m_deps.prefs);
    m_calls.refreshSelectedLanguagesLine();
    m_calls.refreshSpeakerWindowTitle();
    m_calls.syncLanguageWindows(windowLabel);
    m_calls.scheduleTranslationDebounced();
}

// A negative maximum means no limit, and 0 clears the selection. With en, ja and ko billed and a
// maximum of 2, en and ja stay. The size check comes first, so resize can only cut, never add
// empty entries.
void AccountHooks::enforceLanguageCap(int max) {
    if (max < 0 || !m_deps.languages) return;
    auto billed = m_deps.languages->targetsExceptSource(m_deps.languages->currentSourceLang());
    if (static_cast<int>(billed.size()) <= max) return;
    billed.resize(static_cast<std::size_t>(max));
    applyTargetSet(billed, "sync_language_windows:language_cap_enforced");
    m_calls.showInformation("翻译语言选择已调整",
                            fmt::format("您当前等级最多可选 {} 个翻译语言，之前的选择超出了这个数量，已保留前 {} "
                                        "个，其余已取消勾选。",
                                        max, max));
}

void AccountHooks::clearSelectedTranslationLanguages() {
    if (!m_deps.languages) return;
    applyTargetSet({}, "sync_language_windows:clear_selected_translation_languages");
}

// Cancels only the meter's loop, not the queued end. The first call fixes the deadline, and a
// repeated call does not push it back.
void AccountHooks::shutdownMeter() {
    if (m_activeMeter && isBillableActive()) {
        auto meter = m_activeMeter;
        int n = billedLanguageCount();
        m_lane->post([meter, n] { meter->NotifyStop("app_closed", n); });
    }
    if (m_meterCancel) m_meterCancel();
    std::lock_guard lock(m_closeMu);
    if (!m_closeDeadline) m_closeDeadline = m_deps.clock->now() + billing::kRequestTimeout;
}

// The time counts from shutdownMeter, so clean-up done in between shortens the wait. The deadline
// is copied out under the lock, which is not held while waiting.
void AccountHooks::awaitShutdown() {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    {
        std::lock_guard lock(m_closeMu);
        deadline = m_closeDeadline;
    }
    if (!deadline) return;
    // One request time-out for everything still owed to the server, however many base URLs and
    // events are involved; what has not gone out by then is given up.
    (void)m_lane->waitIdle(*m_deps.clock, *deadline);
    m_callCancel();
}

}  // namespace orvanta::console
