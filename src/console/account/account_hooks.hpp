#pragma once
// The account's hooks into the console: when activity is billable, the account check before
// billable work starts, everything that follows a login (labels, language allowance, provider
// configurations, windows, a new usage meter), the meter's verdicts, a revoked session, a banned
// device and a logout.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/client.hpp"
#include "billing/meter.hpp"
#include "console/account/account_bar.hpp"
#include "console/controls/language_state.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/log.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::console {

// What the hooks reach in other parts of the console; the start-up routine fills each slot once the
// part exists. An empty slot does nothing.
struct AccountHookCalls {
    core::Slot<void()> stopASR;
    core::Slot<void()> showLoginPage, hideLoginPage, resetLoginPrompt;
    core::Slot<void()> fetchRemoteAPIConfig;
    core::Slot<void()> restoreWindowsAfterLogin;
    core::Slot<void()> refreshSelectedLanguagesLine, refreshSpeakerWindowTitle;
    // Runs syncLanguageWindows through the window-operation queue under the label and waits.
    core::Slot<void(std::string label)> syncLanguageWindows;
    core::Slot<void()> scheduleTranslationDebounced;
    core::Slot<void(std::string text)> setStatusText;
    core::Slot<void(std::string title, std::string message)> showInformation;
    // Ends the event loop without the shutdown routine.
    core::Slot<void()> quitApp;
};

class AccountHooks {
public:
    struct Deps {
        std::shared_ptr<billing::Client> client;
        core::TaskSink* sink = nullptr;
        AccountBar* bar = nullptr;
        LanguageState* languages = nullptr;
        core::PreferenceStore* prefs = nullptr;
        // The recognition session's and the translation switch's state; read from any thread.
        std::function<bool()> asrRunning;
        std::function<bool()> translateEnabled;
        core::SafeGo go = core::safeGoFunc();
        core::Clock* clock = &core::systemClock();
        core::Duration meterInterval = billing::kMeterInterval;
    };

    explicit AccountHooks(Deps deps);
    ~AccountHooks();
    AccountHooks(const AccountHooks&) = delete;
    AccountHooks& operator=(const AccountHooks&) = delete;

    AccountHookCalls& calls() { return m_calls; }

    // Any thread.
    int billedLanguageCount() const;
    bool isBillableActive() const;
    billing::MeterState meterState() const;

    // UI thread. Nothing here waits for the account server: its calls run on background tasks
    // and their outcomes come back as UI tasks.
    // The meter's "start" or "end" for the change, sent in the order the changes were made.
    void notifyMeterActivity(bool wasBillable);
    void billingPreflight(std::function<void()> continuation);
    void onLoginSuccess(const billing::LoginResult& result);
    void onSessionRevoked();
    void onDeviceBanned();
    void logoutSession();
    void enforceLanguageCap(int maxTargetLanguages);
    void clearSelectedTranslationLanguages();
    // The first step of shutdownCleanup: the final "end" with "app_closed" when billable (after
    // any event still on its way), then the meter's cancel. Returns at once.
    void shutdownMeter();
    // Any thread, after shutdownMeter; the process's exit runs it too. Waits until the final
    // events have gone out or one request time-out has passed since shutdownMeter, whichever comes
    // first, then gives up whatever is still on its way. Returns at once without a shutdown.
    void awaitShutdown();

    // Any thread: posts "device_banned_quit".
    void quitOnDeviceBan();

    std::shared_ptr<billing::Meter> activeMeter() const { return m_activeMeter; }

private:
    class EventLane;

    void dropMeter();
    void attachMeterCallbacks(const std::shared_ptr<billing::Meter>& meter);
    void applyTargetSet(const std::vector<std::string>& keep, const char* windowLabel);
    // Any thread: runs fn as a UI task unless these hooks have gone meanwhile.
    void post(const char* name, std::function<void()> fn) const;

    Deps m_deps;
    AccountHookCalls m_calls;
    std::shared_ptr<billing::Meter> m_activeMeter;  // UI thread
    core::CancelFunc m_meterCancel;                 // UI thread
    // Every account call of the hooks and their meters runs under this context: ending it aborts
    // the calls at once, for an owner that goes.
    core::ContextPtr m_callCtx;
    core::CancelFunc m_callCancel;
    std::unique_ptr<EventLane> m_lane;
    // The meters' tasks and the account checks, which use these hooks until they end.
    core::TaskGroup m_tasks;
    // Posted tasks hold the weak side and do nothing once the hooks are gone.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    const std::weak_ptr<int> m_weakLife = m_life;
    std::mutex m_closeMu;
    std::optional<std::chrono::steady_clock::time_point> m_closeDeadline;
    std::mutex m_timerMu;
    std::vector<std::unique_ptr<core::Timer>> m_quitTimers;
    core::ExitHook m_exitHook{[this] { awaitShutdown(); }};
};

}  // namespace orvanta::console
