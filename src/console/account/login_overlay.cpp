/*
 * Runs the login page: logging in, registering with a mailed code, and the widgets for both.
 * LoginFlow holds the logic and reaches the widgets only through LoginView, which KitLoginView
 * implements with three cards in one window overlay. A submit checks the input, disables its
 * button and calls the server on a background task; the result returns as a UI task that enables
 * the button and then moves on or shows an error text. The flow owns the view, while the widgets'
 * handlers refer back to the flow weakly.
 */
#include "console/account/login_overlay.hpp"

#include <fmt/format.h>

#include "billing/machine_fingerprint.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/layouts.hpp"
#include "kit/theme.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

namespace {

constexpr std::string_view kBanPrompt = "此设备已被禁止使用本软件，程序即将自动退出";

// A refusal the server gave no code for: what the HTTP status says, in the console's words.
std::string refusalText(const billing::APIError& api) {
    // A code the callers have no text for is shown as it stands. Without a code the status
    // decides: 503 is reported as a server error, 403 as a refused request.
    if (!api.Code.empty()) return api.Code;
    if (api.StatusCode >= 500) return fmt::format("服务器出错（HTTP {}），请稍后重试", api.StatusCode);
    return fmt::format("服务器拒绝了请求（HTTP {}）", api.StatusCode);
}

std::string tooFrequent(const billing::APIError& api) {
    if (api.RetryAfterSeconds > 0) return fmt::format("操作过于频繁，请 {} 秒后再试", api.RetryAfterSeconds);
    return "操作过于频繁，请稍后再试";
}

}  // namespace

// An error without an API part carries no answer from the server, so the text speaks of the
// connection instead of a refusal. Codes not listed keep the general prefix, followed by what
// refusalText makes of them.
std::string loginErrorMessage(const billing::CallError& err) {
    const auto* api = err.api();
    if (!api) return std::string(kNoServerPrompt);
    const auto& c = api->Code;
    if (c == "invalid_credentials") return "用户名或密码错误";
    if (c == "account_disabled") return "该账号已被封禁，请联系管理员";
    if (c == "abuse_detected") return "检测到恶意行为，请联系客服解封";
    if (c == "device_banned") return std::string(kBanPrompt);
    return "登录失败：" + refusalText(*api);
}

// Serves the first request for a code and the resend alike, as both make the same call. The texts
// for a weak password and a short username match those of registrationInputError, so the user
// reads the same words whichever side refuses.
std::string registrationErrorMessage(const billing::CallError& err) {
    const auto* api = err.api();
    if (!api) return std::string(kNoServerPrompt);
    const auto& c = api->Code;
    if (c == "daily_cap" || c == "rate_limited" || c == "resend_cooldown") return tooFrequent(*api);
    if (c == "email_taken") return "该邮箱已注册过账号";
    if (c == "send_failed") return "验证码发送失败，请稍后重试";
    if (c == "device_banned") return std::string(kBanPrompt);
    if (c == "invalid_email") return "请输入有效的邮箱地址";
    if (c == "weak_password") return "密码至少需要8位";
    if (c == "username_taken") return "该用户名已被使用，请更换一个";
    if (c == "invalid_username") return "用户名至少需要3个字符";
    if (c == "registration_disabled") return "当前未开放自助注册，请联系客服开通账号";
    return "注册失败：" + refusalText(*api);
}

// A username can be free when the code is requested and taken by the time it is verified, so
// username_taken has its own text here that sends the user back a step.
std::string verificationErrorMessage(const billing::CallError& err) {
    const auto* api = err.api();
    if (!api) return std::string(kNoServerPrompt);
    const auto& c = api->Code;
    if (c == "code_expired") return "验证码已过期，请点击下方重新发送";
    if (c == "invalid_code") return "验证码错误，请重新输入";
    if (c == "username_taken") return "该用户名刚被占用，请返回上一步更换用户名后重试";
    if (c == "too_many_attempts") return "验证码错误次数过多，请点击下方重新发送";
    if (c == "device_registration_abuse") return "检测到恶意注册行为，此设备已被禁止登录任何账号，请联系客服解封";
    return "验证失败：" + refusalText(*api);
}

// The codes after which the flow quits the program. Besides showing the error text, each result
// handler asks this to decide whether to call quitLater.
bool isDeviceBanError(const billing::CallError& err) {
    return err.hasCode("device_banned") || err.hasCode("device_registration_abuse");
}

// Returns the text of the first check that fails, or an empty string when all pass. Username and
// email are judged trimmed, as submitRegistration sends them; the password is taken as typed, so
// its spaces count.
std::string registrationInputError(std::string_view username, std::string_view email, std::string_view password,
                                   std::string_view confirm) {
    // The prompts speak of characters, so the minimum lengths count characters, not bytes.
    if (core::utf8::runeCount(core::trim(username)) < 3) return "用户名至少需要3个字符";
    auto mail = core::trim(email);
    if (mail.find('@') == std::string_view::npos || mail.find('.') == std::string_view::npos)
        return "请输入有效的邮箱地址";
    if (core::utf8::runeCount(password) < 8) return "密码至少需要8位";
    if (password != confirm) return "两次输入的密码不一致";
    return {};
}

// After the login went through: whether it was kept for the next start (a login that was not
// opens the next start with empty fields).
void LoginFlow::tellSaved(const core::Status& saved) {
    // With no callback to tell, only a failed save is worth a log line.
    if (!m_deps.loginSaved) {
        if (!saved) core::logf("login: the saved login was not written: {}", saved.error().text());
        return;
    }
    m_deps.loginSaved(m_deps.store ? m_deps.store->path() : std::filesystem::path(), saved);
}

// The submits call shared_from_this, which works only on an object already owned by a shared_ptr;
// creating flows here guarantees that.
std::shared_ptr<LoginFlow> LoginFlow::create(Deps deps, std::shared_ptr<LoginView> view) {
    return std::shared_ptr<LoginFlow>(new LoginFlow(std::move(deps), std::move(view)));
}

LoginFlow::LoginFlow(Deps deps, std::shared_ptr<LoginView> view) : m_deps(std::move(deps)), m_view(std::move(view)) {}

// Only fills in the fields; the user still has to submit. The view's widgets must exist by now, so
// SetupLoginWindow builds them first. A failed load leaves the fields as they are.
void LoginFlow::loadSavedLogin() {
    if (!m_deps.store) return;
    auto saved = m_deps.store->Load();
    if (saved) m_view->setLoginFields(saved->username, saved->password);
}

// May be called while the page is already up: m_shown keeps the overlay from being added twice,
// yet the login card and its default prompt come back each time.
void LoginFlow::showLoginPage() {
    if (!m_shown) {
        m_view->attach();
        m_shown = true;
    }
    showLoginCard();
    m_view->fitAndFocus();
}

void LoginFlow::hideLoginPage() {
    if (!m_shown) return;
    m_view->detach();
    m_shown = false;
}

void LoginFlow::resetLoginPrompt() { m_view->setPrompt(LoginCard::Login, std::string(kLoginPromptDefault)); }

void LoginFlow::showLoginCard() {
    resetLoginPrompt();
    m_view->showCard(LoginCard::Login);
}

void LoginFlow::showRegisterCard() {
    m_view->setPrompt(LoginCard::Register, std::string(kRegisterPromptDefault));
    m_view->showCard(LoginCard::Register);
}

// Clears the code field too, so a code typed for an earlier request does not wait there for the
// new one.
void LoginFlow::showVerifyCodeCard(const std::string& email) {
    m_view->setCodeText({});
    m_view->setPrompt(LoginCard::Code,
                      "验证码已发送至 " + email + "，请查收（如未收到请检查垃圾邮件），10分钟内有效");
    m_view->showCard(LoginCard::Code);
}

// Gives the user kQuitDelay to read the ban text. The callback holds a copy of the quit function
// and nothing of the flow, and the timer is stored because it has to outlive this call.
void LoginFlow::quitLater() {
    auto quit = m_deps.quit;
    auto timer = m_deps.clock->afterFunc(kQuitDelay, [quit] {
        if (quit) quit();
    });
    std::lock_guard lock(m_timerMu);
    m_quitTimers.push_back(std::move(timer));
}

// Runs call() on a plain background task and hands its result to the UI task resultTask as
// handle(result); the flow stays alive until the result has been handled.
template <class F>
void LoginFlow::runCall(std::string resultTask, F call) {
    auto self = shared_from_this();
    m_deps.go(resultTask, [self, resultTask, call = std::move(call)]() mutable {
        // The call blocks this background task, so it uses only the client and its own copies.
        // Whatever touches the view belongs in the function it returns, which runs as the UI task.
        auto handle = call();
        self->m_deps.sink->post(resultTask, std::move(handle));
    });
}

void LoginFlow::submitLogin(const std::string& username, const std::string& password) {
    if (username.empty() || password.empty()) {
        m_view->setPrompt(LoginCard::Login, "请输入用户名和密码");
        return;
    }
    // The result handler enables the button again before it looks at the outcome, so a failed
    // login can be tried once more.
    m_view->setButtonEnabled(LoginButton::Login, false);
    m_view->setPrompt(LoginCard::Login, "正在登录...");
    auto self = shared_from_this();
    runCall("login_result", [self, username, password] {
        auto result = self->m_deps.client->Login(username, password, self->m_deps.fingerprint);
        return std::function<void()>([self, username, password, result = std::move(result)] {
            self->m_view->setButtonEnabled(LoginButton::Login, true);
            if (result) {
                // Saved only after the server has accepted the login, so a mistyped password does
                // not replace a good one in the store. How the save went is told after onSuccess,
                // and a failed save does not undo the login.
                core::Status saved = self->m_deps.store ? self->m_deps.store->Save(username, password) : core::Status{};
                if (self->m_deps.onSuccess) self->m_deps.onSuccess(*result);
                self->tellSaved(saved);
                return;
            }
            self->m_view->setPrompt(LoginCard::Login, loginErrorMessage(result.error()));
            if (isDeviceBanError(result.error())) self->quitLater();
        });
    });
}

void LoginFlow::submitRegistration(const std::string& username, const std::string& email,
                                   const std::string& password, const std::string& confirm) {
    if (auto bad = registrationInputError(username, email, password, confirm); !bad.empty()) {
        m_view->setPrompt(LoginCard::Register, std::move(bad));
        return;
    }
    // Trimmed once here, so the request, the pending data and the saved login all carry the same
    // username and email.
    std::string user(core::trim(username)), mail(core::trim(email));
    m_view->setButtonEnabled(LoginButton::GetCode, false);
    m_view->setPrompt(LoginCard::Register, "正在发送验证码...");
    auto self = shared_from_this();
    runCall("register_request_code_result", [self, user, mail, password] {
        auto result = self->m_deps.client->RequestRegistrationCode(user, mail, password, self->m_deps.fingerprint);
        return std::function<void()>([self, user, mail, password, result = std::move(result)] {
            self->m_view->setButtonEnabled(LoginButton::GetCode, true);
            if (result) {
                // Remembered only once the server has accepted the request. Resending and
                // verifying work from these values and not from the register card, whose fields
                // the user may have edited since.
                self->m_pendingUser = user;
                self->m_pendingEmail = mail;
                self->m_pendingPassword = password;
                self->showVerifyCodeCard(mail);
                return;
            }
            self->m_view->setPrompt(LoginCard::Register, registrationErrorMessage(result.error()));
            if (isDeviceBanError(result.error())) self->quitLater();
        });
    });
}

// Repeats the registration request with the pending data, copied now so that the background task
// does not read members the UI thread may change. Unlike showVerifyCodeCard it leaves the code
// field alone.
void LoginFlow::resendVerificationCode() {
    m_view->setButtonEnabled(LoginButton::Resend, false);
    m_view->setPrompt(LoginCard::Code, "正在重新发送...");
    auto self = shared_from_this();
    runCall("register_resend_code_result",
            [self, user = m_pendingUser, mail = m_pendingEmail, password = m_pendingPassword] {
                auto result =
                    self->m_deps.client->RequestRegistrationCode(user, mail, password, self->m_deps.fingerprint);
                return std::function<void()>([self, mail, result = std::move(result)] {
                    self->m_view->setButtonEnabled(LoginButton::Resend, true);
                    if (result) {
                        self->m_view->setPrompt(LoginCard::Code, "验证码已重新发送至 " + mail);
                        return;
                    }
                    self->m_view->setPrompt(LoginCard::Code, registrationErrorMessage(result.error()));
                    if (isDeviceBanError(result.error())) self->quitLater();
                });
            });
}

// Only the email and the code go to the server. The username and password come along just to be
// saved, since a verified registration returns a login result and continues exactly as submitLogin
// does.
void LoginFlow::submitVerificationCode(const std::string& code) {
    std::string trimmed(core::trim(code));
    if (trimmed.empty()) {
        m_view->setPrompt(LoginCard::Code, "请输入验证码");
        return;
    }
    m_view->setButtonEnabled(LoginButton::Verify, false);
    m_view->setPrompt(LoginCard::Code, "正在验证...");
    auto self = shared_from_this();
    runCall("register_verify_code_result",
            [self, trimmed, mail = m_pendingEmail, user = m_pendingUser, password = m_pendingPassword] {
                auto result = self->m_deps.client->VerifyRegistrationCode(mail, trimmed);
                return std::function<void()>([self, user, password, result = std::move(result)] {
                    self->m_view->setButtonEnabled(LoginButton::Verify, true);
                    if (result) {
                        core::Status saved = self->m_deps.store ? self->m_deps.store->Save(user, password) : core::Status{};
                        if (self->m_deps.onSuccess) self->m_deps.onSuccess(*result);
                        self->tellSaved(saved);
                        return;
                    }
                    self->m_view->setPrompt(LoginCard::Code, verificationErrorMessage(result.error()));
                    if (isDeviceBanError(result.error())) self->quitLater();
                });
            });
}

// ---- the kit overlay ----

namespace {

// The fallback covers widgets made before an app or its theme exists.
core::Rgba themeColor(std::string_view name, core::Rgba fallback) {
    auto* app = kit::App::Current();
    if (!app || !app->GetTheme()) return fallback;
    return app->GetTheme()->Color(name, app->Variant());
}

// The rectangle comes first in the stack so that it lies behind the content. The cell keeps its
// size whatever the prompt says, so a longer text does not make the card jump.
kit::ObjectPtr loginCardFrame(kit::ObjectPtr content, float width, float height) {
    auto rect = std::make_shared<kit::Rectangle>(themeColor("background", {255, 255, 255, 255}));
    rect->SetStrokeColor(themeColor("inputBorder", {200, 200, 200, 255}));
    rect->SetStrokeWidth(1.5f);
    rect->SetCornerRadius(12);
    return kit::NewFixedCell(width, height, kit::NewStack({rect, kit::NewPadded(std::move(content))}));
}

std::shared_ptr<kit::Label> title(std::string text) {
    auto l = std::make_shared<kit::Label>(std::move(text));
    l->SetAlignment(kit::TextAlign::Center);
    l->SetBold(true);
    return l;
}

// Wraps, unlike a title, because error texts can be wider than the fixed card.
std::shared_ptr<kit::Label> prompt(std::string text) {
    auto l = std::make_shared<kit::Label>(std::move(text));
    l->SetAlignment(kit::TextAlign::Center);
    l->SetWrapping(kit::Wrapping::Word);
    return l;
}

std::shared_ptr<kit::Entry> entry(kit::EntryKind kind, std::string placeholder) {
    auto e = std::make_shared<kit::Entry>(kind);
    e->SetPlaceholder(std::move(placeholder));
    return e;
}

std::shared_ptr<kit::Button> primary(std::string text, std::string icon) {
    auto b = std::make_shared<kit::Button>(std::move(text));
    b->SetThemeIcon(std::move(icon));
    b->SetImportance(kit::Importance::High);
    return b;
}

kit::ObjectPtr link(std::string text, std::function<void()> fn) {
    return kit::NewCenter(std::make_shared<kit::Link>(std::move(text), std::move(fn)));
}

kit::ObjectPtr label(std::string text) { return std::make_shared<kit::Label>(std::move(text)); }

class KitLoginView final : public LoginView {
public:
    explicit KitLoginView(std::shared_ptr<kit::Window> window) : m_window(std::move(window)) {}

    // Builds the cards; the widgets reach the flow through a weak reference.
    void build(const std::weak_ptr<LoginFlow>& weak) {
        // Turns a function on the flow into a handler that does nothing once the flow has gone. A
        // strong reference would close a ring, as the flow owns the view and the view its widgets.
        // The handlers' plain this holds good too: while the flow is locked, it keeps the view
        // alive.
        auto with = [weak](auto fn) {
            return [weak, fn] {
                if (auto flow = weak.lock()) fn(*flow);
            };
        };
        loginUser = entry(kit::EntryKind::SingleLine, "请输入用户名");
        loginPassword = entry(kit::EntryKind::Password, "请输入密码");
        loginButton = primary("登录", "login");
        loginPrompt = prompt(std::string(kLoginPromptDefault));
        // One handler for the button and for Enter in the password field, so both submit in the
        // same way.
        auto submitLogin = with([this](LoginFlow& f) { f.submitLogin(loginUser->GetText(), loginPassword->GetText()); });
        loginButton->SetOnTapped(submitLogin);
        loginPassword->SetOnSubmitted([submitLogin](const std::string&) { submitLogin(); });
        // The index has to match the value of the card in LoginCard, since showCard uses that
        // value to pick from m_cards: login at 0, registration at 1, the code at 2.
        m_cards[0] = loginCardFrame(
            kit::NewVBox({title("Quellin - 登录页面"), std::make_shared<kit::Separator>(), label("用户名"), loginUser,
                          label("密码"), loginPassword, label(""), loginButton, loginPrompt,
                          link("还没有账号？点此注册", with([](LoginFlow& f) { f.showRegisterCard(); }))}),
            360, 420);

        regUser = entry(kit::EntryKind::SingleLine, "至少3个字符");
        regEmail = entry(kit::EntryKind::SingleLine, "用于接收验证码");
        regPassword = entry(kit::EntryKind::Password, "至少8位");
        regConfirm = entry(kit::EntryKind::Password, "请再次输入密码");
        getCodeButton = primary("获取验证码", "mail-compose");
        regPrompt = prompt(std::string(kRegisterPromptDefault));
        getCodeButton->SetOnTapped(with([this](LoginFlow& f) {
            f.submitRegistration(regUser->GetText(), regEmail->GetText(), regPassword->GetText(),
                                 regConfirm->GetText());
        }));
        m_cards[1] = loginCardFrame(
            kit::NewVBox({title("注册新账号"), std::make_shared<kit::Separator>(), label("用户名"), regUser,
                          label("邮箱"), regEmail, label("密码"), regPassword, label("确认密码"), regConfirm,
                          label(""), getCodeButton, regPrompt,
                          link("已有账号？返回登录", with([](LoginFlow& f) { f.showLoginCard(); }))}),
            380, 560);

        // Empty for now; showVerifyCodeCard writes the address into it before the card is shown.
        codePrompt = prompt("");
        codeEntry = entry(kit::EntryKind::SingleLine, "6位数字验证码");
        verifyButton = primary("验证并完成注册", "confirm");
        resendButton = std::make_shared<kit::Button>("重新发送验证码");
        auto submitCode = with([this](LoginFlow& f) { f.submitVerificationCode(codeEntry->GetText()); });
        verifyButton->SetOnTapped(submitCode);
        codeEntry->SetOnSubmitted([submitCode](const std::string&) { submitCode(); });
        resendButton->SetOnTapped(with([](LoginFlow& f) { f.resendVerificationCode(); }));
        m_cards[2] = loginCardFrame(
            kit::NewVBox({title("输入验证码"), std::make_shared<kit::Separator>(), codePrompt, codeEntry, verifyButton,
                          resendButton,
                          link("信息填错了？返回上一步重新填写", with([](LoginFlow& f) { f.showRegisterCard(); }))}),
            360, 360);

        m_overlay = kit::NewCenter(m_cards[0]);
    }

    void attach() override { m_window->AddOverlay(m_overlay); }
    void detach() override { m_window->RemoveOverlay(m_overlay); }
    // Takes the canvas size at the moment of showing, so the card is centred in the window as it
    // is now.
    void fitAndFocus() override {
        m_overlay->Resize(m_window->Canvas().Size());
        m_window->RequestFocus();
    }
    // Swaps the overlay's single child. The cards stay in m_cards, so text typed into one is still
    // there when the user comes back to it.
    void showCard(LoginCard card) override {
        m_overlay->SetObjects({m_cards[static_cast<int>(card)]});
        m_overlay->Refresh();
    }
    void setPrompt(LoginCard card, std::string text) override {
        // The last branch takes whatever is neither Login nor Register, so a new card needs a
        // branch of its own here.
        auto& l = card == LoginCard::Login ? loginPrompt : card == LoginCard::Register ? regPrompt : codePrompt;
        l->SetText(std::move(text));
        l->Refresh();
    }
    void setButtonEnabled(LoginButton button, bool enabled) override {
        kit::Button* b = button == LoginButton::Login    ? loginButton.get()
                         : button == LoginButton::GetCode ? getCodeButton.get()
                         : button == LoginButton::Verify  ? verifyButton.get()
                                                          : resendButton.get();
        enabled ? b->Enable() : b->Disable();
        b->Refresh();
    }
    void setCodeText(std::string text) override { codeEntry->SetText(std::move(text)); }
    void setLoginFields(std::string username, std::string password) override {
        loginUser->SetText(std::move(username));
        loginPassword->SetText(std::move(password));
    }

    std::shared_ptr<kit::Entry> loginUser, loginPassword, regUser, regEmail, regPassword, regConfirm, codeEntry;
    std::shared_ptr<kit::Button> loginButton, getCodeButton, verifyButton, resendButton;
    std::shared_ptr<kit::Label> loginPrompt, regPrompt, codePrompt;

private:
    std::shared_ptr<kit::Window> m_window;
    kit::ObjectPtr m_cards[3];
    kit::ContainerPtr m_overlay;
};

}  // namespace

// Wires view, flow and store together and returns the operations for the console. The flow keeps
// only a pointer to postUI, so the sink has to outlive it.
LoginOperations SetupLoginWindow(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                                 std::shared_ptr<billing::SessionStore> store, core::TaskSink& postUI,
                                 std::function<void(const billing::LoginResult&)> onLoginSuccess,
                                 std::function<void()> quitOnDeviceBan,
                                 std::function<void(const std::filesystem::path&, const core::Status&)> loginSaved) {
    auto view = std::make_shared<KitLoginView>(window);
    LoginFlow::Deps deps;
    deps.client = std::move(client);
    deps.store = std::move(store);
    deps.sink = &postUI;
    deps.onSuccess = std::move(onLoginSuccess);
    deps.quit = std::move(quitOnDeviceBan);
    deps.loginSaved = std::move(loginSaved);
    // Read once at set-up and reused for every login and registration request. If it cannot be
    // read, the page still opens and an empty string is passed on.
    auto fp = billing::MachineFingerprint();
    deps.fingerprint = fp ? *fp : std::string();
    auto flow = LoginFlow::create(std::move(deps), view);
    // The order matters: the flow needs the view to exist, the handlers need the flow, and
    // loadSavedLogin writes into entries that build creates.
    view->build(flow);
    flow->loadSavedLogin();
    std::weak_ptr<LoginFlow> weak = flow;
    LoginOperations ops;
    ops.showLoginPage = [weak] {
        if (auto f = weak.lock()) f->showLoginPage();
    };
    ops.hideLoginPage = [weak] {
        if (auto f = weak.lock()) f->hideLoginPage();
    };
    ops.resetLoginPrompt = [weak] {
        if (auto f = weak.lock()) f->resetLoginPrompt();
    };
    // The caller has to keep this reference: the operations above and the widgets hold the flow
    // weakly and do nothing once it has gone. Only a call still on its way keeps it alive, until
    // the result has been handled.
    ops.flow = flow;
    return ops;
}

}  // namespace orvanta::console
