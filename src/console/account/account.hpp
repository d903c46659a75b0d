#pragma once
// The account as the console holds it: the account client with its fail-over servers, the saved
// session, the account bar and its dialogs, the hooks that follow logins, meters and logouts, the
// login overlay and the update check. Built from the services it uses; the hooks, which reach
// the recognition control, the languages and the audience windows built after the bar, are joined
// once. The account uses the recognition control and never the start-up: what follows a login
// (the windows restored, the status line) is done here, and the recognition session reaches the
// account only through its own AsrBillingHooks, which the account hands it when joined.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/account/account_bar.hpp"
#include "console/account/account_hooks.hpp"
#include "console/account/login_overlay.hpp"
#include "console/recognition/asr_session.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::billing {
class Client;
class SessionStore;
}  // namespace orvanta::billing

namespace orvanta::kit {
class App;
class Label;
class Window;
}  // namespace orvanta::kit

namespace orvanta::display {
class AudienceDisplay;
}

namespace orvanta::console {

class LanguageState;
class RecognitionControl;
class TranslatorHolder;

struct AccountServices {
    kit::App& app;
    std::shared_ptr<kit::Window> mainWindow;
    core::TaskSink& ui;
    core::SafeGo safeGo;
};

// What the hooks reach of the rest of the console.
struct AccountConsole {
    core::PreferenceStore& prefs;
    LanguageState& languages;
    TranslatorHolder& translator;
    RecognitionControl& recognition;
    display::AudienceDisplay& audience;
    core::Slot<void()>& refreshSelectedLanguagesLine;
    core::Slot<void()>& scheduleTranslationDebounced;
    // After a login that could not show the background window again.
    core::Slot<void()>& refreshBackgroundWindowButton;
    // The console's status line.
    std::shared_ptr<kit::Label> statusLine;
};

class Account {
public:
    // The client (its servers' list, else none), the saved session and the account bar.
    explicit Account(AccountServices services);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // The hooks, from the console's parts they reach; joins the recognition control's account
    // check and meter reports (RecognitionControl::connectAccount) as well.
    void connectConsole(AccountConsole console);
    std::vector<std::string> unjoinedHooks() const;
    // The login overlay over the main window, shown at once; loginSaved hears after each login
    // whether it was kept for the next start.
    void startLogin(std::function<void(const std::filesystem::path&, const core::Status&)> loginSaved);
    // The version check in the background.
    void checkForUpdates();
    void openAccountPopup();

    const std::shared_ptr<billing::Client>& client() const { return m_client; }
    const AccountBarWidgets& barWidgets() const { return m_barWidgets; }
    int currentLanguageCap() const { return m_bar->currentLanguageCap(); }
    // Null until the console is joined.
    AccountHooks* hooks() { return m_hooks.get(); }
    // The hooks' account check and meter reports, for the action controls; after connectConsole.
    // The recognition session is handed them by connectConsole.
    AsrBillingHooks billingHooks();
    // The first step of the shutdown (see AccountHooks::shutdownMeter).
    void shutdownMeter();

private:
    AccountServices m_s;
    std::shared_ptr<billing::Client> m_client;
    std::shared_ptr<billing::SessionStore> m_store;
    AccountBarWidgets m_barWidgets;
    std::unique_ptr<AccountBar> m_bar;
    std::unique_ptr<AccountHooks> m_hooks;
    LoginOperations m_login;
};

}  // namespace orvanta::console
