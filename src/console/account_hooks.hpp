#pragma once
// The account's hooks into the console: when activity is billable, the account check before
// billable work starts, everything that follows a login (labels, language allowance, provider
// configurations, windows, a new usage meter), the meter's verdicts, a revoked session, a banned
// device and a logout.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "billing/client.hpp"
#include "billing/meter.hpp"
#include "console/account_bar.hpp"
#include "console/language_state.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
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
        const std::atomic<bool>* asrRunning = nullptr;
        const std::atomic<bool>* translateEnabled = nullptr;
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

    // UI thread.
    void notifyMeterActivity(bool wasBillable);
    void billingPreflight(std::function<void()> continuation);
    void onLoginSuccess(const billing::LoginResult& result);
    void onSessionRevoked();
    void onDeviceBanned();
    void logoutSession();
    void enforceLanguageCap(int maxTargetLanguages);
    void clearSelectedTranslationLanguages();
    // The first step of shutdownCleanup: the final "end" with "app_closed" when billable, then
    // the meter's cancel.
    void shutdownMeter();

    // Any thread: posts "device_banned_quit".
    void quitOnDeviceBan();

    std::shared_ptr<billing::Meter> activeMeter() const { return m_activeMeter; }

private:
    void dropMeter();
    void attachMeterCallbacks(const std::shared_ptr<billing::Meter>& meter);
    void applyTargetSet(const std::vector<std::string>& keep, const char* windowLabel);

    Deps m_deps;
    AccountHookCalls m_calls;
    std::shared_ptr<billing::Meter> m_activeMeter;  // UI thread
    core::CancelFunc m_meterCancel;                 // UI thread
    std::mutex m_timerMu;
    std::vector<std::unique_ptr<core::Timer>> m_quitTimers;
};

}  // namespace orvanta::console
