/*
 * Ties the account client, the account bar, the login overlay and the account hooks together. The
 * constructor builds the client and the bar; connectConsole then creates the hooks and fills their
 * call slots with lambdas that reach the recognition control, the audience windows and the status
 * line. Login, logout and ban events from the dialogs go to the hooks, which act on the console
 * through those slots. Until connectConsole has run there are no hooks, and the events that test
 * for them are dropped.
 */
#include "console/account/account.hpp"

#include "billing/client.hpp"
#include "billing/session_store.hpp"
#include "console/account/account_dialogs.hpp"
#include "console/control_deps.hpp"
#include "console/account/update_dialogs.hpp"
#include "console/controls/language_state.hpp"
#include "console/controls/translator_holder.hpp"
#include "console/recognition/recognition_control.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "display/audience_display.hpp"
#include "kit/app.hpp"
#include "kit/dialogs.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

namespace {

// After each login: the projection and background windows as they were wanted.
void restoreWindowsAfterLogin(display::AudienceDisplay& audience, core::Slot<void()>& refreshBackgroundWindowButton,
                              kit::Label* statusLine) {
    // Both the wanted flag and an existing speaker window are needed; otherwise the flag is
    // lowered, so that it doesn't claim a projection that isn't shown. The showing itself is
    // queued on the audience's own queue and not done inside this call.
    if (audience.projectionVisible() && audience.windows().speakerWindow()) {
        audience.queue().Do("show_projection_windows:after_login",
                            [&audience] { audience.repair().showProjectionWindows("after_login"); });
    } else {
        // In memory only: the stored flag stays as it is.
        audience.setProjectionVisible(false);
    }
    display::SubtitleWindows& windows = audience.windows();
    // A background window comes back only if it was wanted, has a path that is more than blanks,
    // and exists. If one of these fails, the flag is lowered and the button is refreshed to match.
    if (windows.backgroundVisible() && !core::trim(windows.backgroundPath()).empty() && windows.backgroundWindow()) {
        (void)audience.showBackgroundWindow();
        audience.applyBackgroundWindowOptionsLater();
    } else {
        windows.setBackgroundVisible(false);
        refreshBackgroundWindowButton();
    }
    // Runs whichever branches were taken above. A failure is shown on the status line when there
    // is one and doesn't stop the login.
    if (core::Status st = audience.options().applyWindowOptionsToAll(); !st && statusLine) {
        setStatus(*statusLine, "状态：翻译框窗口选项应用失败 - " + st.error().text());
    }
}

}  // namespace

Account::Account(AccountServices services) : m_s(std::move(services)) {
    auto urls = billing::LoadServerBaseURLs();
    std::vector<std::string> list;
    if (urls) {
        // When the list can't be loaded, the client is still built, with an empty list, so the
        // rest of the console gets a client object either way.
        list = *urls;
    } else {
        core::logf("billing: load server base url failed: {}", urls.error().text());
    }
    m_client = billing::NewClientWithFailover(list);
    m_store = billing::NewSessionStore("");
    // The widgets come first because the bar writes through their view. The tap handler holds
    // this, so the button must not be tapped once the account is gone.
    m_barWidgets = buildAccountBar([this] { openAccountPopup(); });
    m_bar = std::make_unique<AccountBar>(m_barWidgets.view, m_s.ui, m_s.safeGo);
}

// Members are destroyed in reverse order of declaration: the hooks, which were given a bare
// pointer to the bar, go before the bar.
Account::~Account() = default;

void Account::openAccountPopup() {
    ShowAccountDialog(
        m_s.mainWindow, m_client, m_s.ui,
        [this] {
            // Tested when the user logs out, not when the pop-up opens, so hooks joined in between
            // are used.
            if (m_hooks) m_hooks->logoutSession();
        },
        m_barWidgets.accountButton, m_s.safeGo);
}

// The parameter c dies on return, so the lambdas below must not capture it. They take the
// addresses of the objects its references name, which must outlive the hooks, and a shared copy of
// the status label.
void Account::connectConsole(AccountConsole c) {
    AccountHooks::Deps deps;
    deps.client = m_client;
    deps.sink = &m_s.ui;
    deps.bar = m_bar.get();
    deps.languages = &c.languages;
    deps.prefs = &c.prefs;
    RecognitionControl* recognition = &c.recognition;
    TranslatorHolder* translator = &c.translator;
    deps.asrRunning = [recognition] { return recognition->running(); };
    deps.translateEnabled = [translator] { return translator->isTranslateEnabled(); };
    deps.go = m_s.safeGo;
    m_hooks = std::make_unique<AccountHooks>(std::move(deps));

    AccountHookCalls& calls = m_hooks->calls();
    calls.stopASR.set([recognition] { recognition->stopASR(); });
    // The overlay exists once startLogin has run; the hooks act on it only after a login.
    calls.showLoginPage.set([this] {
        if (m_login.showLoginPage) m_login.showLoginPage();
    });
    calls.hideLoginPage.set([this] {
        if (m_login.hideLoginPage) m_login.hideLoginPage();
    });
    calls.resetLoginPrompt.set([this] {
        if (m_login.resetLoginPrompt) m_login.resetLoginPrompt();
    });
    display::AudienceDisplay* audience = &c.audience;
    core::Slot<void()>* refreshBackground = &c.refreshBackgroundWindowButton;
    calls.restoreWindowsAfterLogin.set([audience, refreshBackground, label = c.statusLine] {
        restoreWindowsAfterLogin(*audience, *refreshBackground, label.get());
    });
    // The slots are kept by address and looked up at each call, so a handler set on them after
    // this point is still the one that runs.
    core::Slot<void()>* refreshLine = &c.refreshSelectedLanguagesLine;
    core::Slot<void()>* schedule = &c.scheduleTranslationDebounced;
    calls.refreshSelectedLanguagesLine.set([refreshLine] { (*refreshLine)(); });
    calls.scheduleTranslationDebounced.set([schedule] { (*schedule)(); });
    calls.setStatusText.set([label = c.statusLine](std::string text) {
        if (label) label->SetText(std::move(text));
    });
    kit::App* app = &m_s.app;
    calls.quitApp.set([app] { app->Quit(); });
    calls.fetchRemoteAPIConfig.set([recognition] { recognition->fetchRemoteAPIConfig(); });
    calls.refreshSpeakerWindowTitle.set([audience] { audience->windows().refreshSpeakerWindowTitle(); });
    // The label names the queued task; the windows are synchronised on the audience queue, like
    // the projection restored after a login.
    calls.syncLanguageWindows.set([audience](std::string label) {
        audience->queue().Do(std::move(label), [audience] { audience->repair().syncLanguageWindows(); });
    });
    calls.showInformation.set([window = m_s.mainWindow](std::string title, std::string message) {
        kit::ShowInformation(std::move(title), std::move(message), window);
    });
    // Must come after m_hooks is set, since billingHooks copies that pointer into its lambdas.
    recognition->connectAccount(billingHooks());
}

std::vector<std::string> Account::unjoinedHooks() const {
    // One name stands for the whole join: connectConsole sets up the hooks in one go, so there is
    // no partly joined state to report by slot.
    if (!m_hooks) return {"account.console"};
    return {};
}

AsrBillingHooks Account::billingHooks() {
    // The lambdas keep this bare pointer and use it without a test. Call this only after
    // connectConsole, and don't use the result once the account is destroyed.
    AccountHooks* hooks = m_hooks.get();
    return {
        .billingPreflight = [hooks](std::function<void()> next) { hooks->billingPreflight(std::move(next)); },
        .isBillableActive = [hooks] { return hooks->isBillableActive(); },
        .notifyMeterActivity = [hooks](bool wasBillable) { hooks->notifyMeterActivity(wasBillable); },
    };
}

void Account::startLogin(std::function<void(const std::filesystem::path&, const core::Status&)> loginSaved) {
    m_login = SetupLoginWindow(
        m_s.mainWindow, m_client, m_store, m_s.ui,
        [this](const billing::LoginResult& result) {
            if (m_hooks) m_hooks->onLoginSuccess(result);
        },
        [this] {
            if (m_hooks) m_hooks->quitOnDeviceBan();
        },
        std::move(loginSaved));
    // m_login has to be assigned first: the show, hide and reset hooks find the overlay through
    // it.
    m_login.showLoginPage();
}

void Account::checkForUpdates() {
    // The quit callback holds the application and not this account, so it doesn't depend on the
    // account's lifetime.
    kit::App* app = &m_s.app;
    startCheckForUpdates(m_s.mainWindow, m_client, m_s.ui, [app] { app->Quit(); }, m_s.safeGo);
}

void Account::shutdownMeter() {
    if (m_hooks) m_hooks->shutdownMeter();
}

}  // namespace orvanta::console
