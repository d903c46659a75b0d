#pragma once
// The login overlay of the main window: login, registration and registration-code cards. The flow
// below holds the overlay's logic; the kit view draws the cards over the console.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "billing/client.hpp"
#include "billing/protocol.hpp"
#include "billing/session_store.hpp"
#include "core/clock.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::kit {
class Window;
}

namespace orvanta::console {

inline constexpr std::chrono::seconds kQuitDelay{3};
inline constexpr std::string_view kLoginPromptDefault = "请先登录后再使用";
inline constexpr std::string_view kRegisterPromptDefault = "请填写以下信息完成注册";
inline constexpr std::string_view kNoServerPrompt = "无法连接服务器，请检查网络后重试";

enum class LoginCard { Login, Register, Code };
enum class LoginButton { Login, GetCode, Verify, Resend };

// Prompts for the refusals of each call.
std::string loginErrorMessage(const billing::CallError& err);
std::string registrationErrorMessage(const billing::CallError& err);
std::string verificationErrorMessage(const billing::CallError& err);
// "device_banned" and "device_registration_abuse": the application quits after kQuitDelay.
bool isDeviceBanError(const billing::CallError& err);
// The registration form's checks in order; the prompt of the first that fails, else empty.
std::string registrationInputError(std::string_view username, std::string_view email, std::string_view password,
                                   std::string_view confirm);

// What the flow changes on screen; every call comes on the UI thread.
class LoginView {
public:
    virtual ~LoginView() = default;
    virtual void attach() = 0;  // add the overlay to the window's overlay layer
    virtual void detach() = 0;
    virtual void fitAndFocus() = 0;  // size to the canvas, focus the window
    virtual void showCard(LoginCard card) = 0;
    virtual void setPrompt(LoginCard card, std::string text) = 0;
    virtual void setButtonEnabled(LoginButton button, bool enabled) = 0;
    virtual void setCodeText(std::string text) = 0;
    virtual void setLoginFields(std::string username, std::string password) = 0;
};

class LoginFlow : public std::enable_shared_from_this<LoginFlow> {
public:
    struct Deps {
        std::shared_ptr<billing::Client> client;
        std::shared_ptr<billing::SessionStore> store;
        core::TaskSink* sink = nullptr;
        std::function<void(const billing::LoginResult&)> onSuccess;
        std::function<void()> quit;  // quitOnDeviceBan
        // After each login that went through: whether the login was kept for the next start, in
        // the saved login's file (the console tells a failure on its status line).
        std::function<void(const std::filesystem::path& file, const core::Status& saved)> loginSaved;
        std::string fingerprint;
        core::SafeGo go = core::safeGoFunc();
        core::Clock* clock = &core::systemClock();
    };

    static std::shared_ptr<LoginFlow> create(Deps deps, std::shared_ptr<LoginView> view);

    // Fills the login card from the saved login (when it loads without error).
    void loadSavedLogin();

    void showLoginPage();
    void hideLoginPage();
    void resetLoginPrompt();
    void showLoginCard();
    void showRegisterCard();
    void showVerifyCodeCard(const std::string& email);

    void submitLogin(const std::string& username, const std::string& password);
    void submitRegistration(const std::string& username, const std::string& email, const std::string& password,
                            const std::string& confirm);
    void submitVerificationCode(const std::string& code);
    void resendVerificationCode();

    bool shown() const { return m_shown; }
    const std::string& fingerprint() const { return m_deps.fingerprint; }
    const Deps& deps() const { return m_deps; }

private:
    LoginFlow(Deps deps, std::shared_ptr<LoginView> view);
    void tellSaved(const core::Status& saved);
    void quitLater();
    template <class F>
    void runCall(std::string resultTask, F call);

    Deps m_deps;
    std::shared_ptr<LoginView> m_view;
    bool m_shown = false;
    std::string m_pendingUser, m_pendingEmail, m_pendingPassword;
    std::mutex m_timerMu;
    std::vector<std::unique_ptr<core::Timer>> m_quitTimers;  // kept alive; nothing cancels them
};

// The three operations the console keeps in its slots.
struct LoginOperations {
    std::function<void()> showLoginPage, hideLoginPage, resetLoginPrompt;
    std::shared_ptr<LoginFlow> flow;  // owns the overlay
};

// Builds the overlay of the main window once (the fingerprint is read here; a failure sends the
// empty text) and fills the login card from the saved login.
LoginOperations SetupLoginWindow(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                                 std::shared_ptr<billing::SessionStore> store, core::TaskSink& postUI,
                                 std::function<void(const billing::LoginResult&)> onLoginSuccess,
                                 std::function<void()> quitOnDeviceBan,
                                 std::function<void(const std::filesystem::path&, const core::Status&)> loginSaved = {});

}  // namespace orvanta::console
