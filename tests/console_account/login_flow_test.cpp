/*
 * Runs LoginFlow with a recording view against a local account server, covering login, refusals,
 * device bans and registration by emailed code. A submit call first checks its input; if that
 * passes, it disables the button, sends the request from a task and posts the result to the
 * DrainSink. The test pumps the sink until the button is enabled again and then reads the prompts
 * and the reported logins. The input checks and error texts are also tested directly, without a
 * flow.
 */
#include "console/account/login_overlay.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_home.hpp"
#include "console_account/account_fixtures.hpp"
#include "support/account_server.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using testing::AccountServer;
using testing::DrainSink;
using testing::ManualClock;

// Keeps the last value the flow gave to each part of the view, and counts the calls that must not
// be repeated.
class FakeLoginView final : public LoginView {
public:
    void attach() override { ++attached; }
    void detach() override { ++detached; }
    void fitAndFocus() override { ++focused; }
    void showCard(LoginCard c) override { card = c; }
    void setPrompt(LoginCard c, std::string text) override { prompts[c] = std::move(text); }
    void setButtonEnabled(LoginButton b, bool on) override { enabled[b] = on; }
    void setCodeText(std::string text) override { code = std::move(text); }
    void setLoginFields(std::string u, std::string p) override {
        user = std::move(u);
        password = std::move(p);
    }
    int attached = 0, detached = 0, focused = 0;
    LoginCard card = LoginCard::Login;
    // One prompt per card, so a text set on a card that is not showing can be checked as well.
    std::map<LoginCard, std::string> prompts;
    // A button is missing here until the flow first touches it; tests clear the map to return to
    // that state.
    std::map<LoginButton, bool> enabled;
    // The code field starts out filled so that the registration test can tell whether the flow
    // emptied it.
    std::string code = "stale", user, password;
};

struct LoginFixture : ::testing::Test {
    testing::TempHome home;
    AccountServer server;
    DrainSink sink;
    ManualClock clock;
    std::shared_ptr<FakeLoginView> view = std::make_shared<FakeLoginView>();
    std::shared_ptr<billing::SessionStore> store = billing::NewSessionStore("");
    std::vector<billing::LoginResult> successes;
    int quits = 0;

    // Uses whatever view the fixture holds at the time, so a test can swap the view and build a
    // second flow on it. The flow keeps raw pointers to the sink and the clock.
    std::shared_ptr<LoginFlow> makeFlow(std::vector<std::string> urls) {
        LoginFlow::Deps d;
        d.client = billing::NewClientWithFailover(urls);
        d.store = store;
        d.sink = &sink;
        d.onSuccess = [this](const billing::LoginResult& r) { successes.push_back(r); };
        d.quit = [this] { ++quits; };
        d.fingerprint = "fp-test-device";
        d.clock = &clock;
        return LoginFlow::create(std::move(d), view);
    }
    // Declared after the sink and the clock it points to, so the fixture lets go of it before they
    // are destroyed.
    std::shared_ptr<LoginFlow> flow;
    void SetUp() override { server.addAccount("alice", "correct-horse", 50, "normal", 3); }

    // The button coming back marks the end of a request. The count check stops the lookup from
    // adding an entry for a button the flow has not touched.
    bool settle(LoginButton b) {
        return testing::pumpUntil(sink, [&] { return view->enabled.count(b) && view->enabled[b]; });
    }
};

TEST_F(LoginFixture, ShowIsIdempotentAndHideDetachesOnce) {
    flow = makeFlow({server.baseURL()});
    // Starts on the other card, to show that opening the page always returns to the login card.
    flow->showRegisterCard();
    flow->showLoginPage();
    flow->showLoginPage();
    // The second show does not attach again but does focus again, so the counts are 1 and 2.
    EXPECT_EQ(view->attached, 1);
    EXPECT_EQ(view->focused, 2);
    EXPECT_EQ(view->card, LoginCard::Login);
    EXPECT_EQ(view->prompts[LoginCard::Login], "请先登录后再使用");
    flow->hideLoginPage();
    flow->hideLoginPage();
    EXPECT_EQ(view->detached, 1);
    EXPECT_FALSE(flow->shown());
}

TEST_F(LoginFixture, SuccessSavesLoginAndCallsHandler) {
    flow = makeFlow({server.baseURL()});
    flow->submitLogin("alice", "correct-horse");
    // Checked before the sink is pumped: the button is locked during the submit call itself, which
    // keeps a second click from sending another request.
    EXPECT_FALSE(view->enabled[LoginButton::Login]);
    EXPECT_EQ(view->prompts[LoginCard::Login], "正在登录...");
    ASSERT_TRUE(settle(LoginButton::Login));
    ASSERT_EQ(successes.size(), 1u);
    EXPECT_EQ(successes[0].username, "alice");
    EXPECT_EQ(successes[0].max_target_languages, 3);
    EXPECT_FALSE(successes[0].token.empty());
    EXPECT_TRUE(sink.posted("login_result"));

    // A new overlay starts filled in from the saved login.
    auto other = std::make_shared<FakeLoginView>();
    // makeFlow reads this member, so the next flow fills in the new view while the first flow
    // keeps the old one.
    view = other;
    auto again = makeFlow({server.baseURL()});
    again->loadSavedLogin();
    EXPECT_EQ(other->user, "alice");
    EXPECT_EQ(other->password, "correct-horse");
}

TEST_F(LoginFixture, FailurePrompts) {
    flow = makeFlow({server.baseURL()});
    flow->submitLogin("", "x");
    EXPECT_EQ(view->prompts[LoginCard::Login], "请输入用户名和密码");
    // The missing user name is caught locally and no request leaves.
    EXPECT_EQ(server.count("/api/v1/login"), 0u);

    flow->submitLogin("alice", "wrong");
    ASSERT_TRUE(settle(LoginButton::Login));
    EXPECT_EQ(view->prompts[LoginCard::Login], "用户名或密码错误");
    EXPECT_TRUE(successes.empty());

    server.disableAccount("alice");
    // Forgets the enabled state left by the previous attempt, so settle can only be satisfied by
    // this one.
    view->enabled.clear();
    flow->submitLogin("alice", "correct-horse");
    ASSERT_TRUE(settle(LoginButton::Login));
    EXPECT_EQ(view->prompts[LoginCard::Login], "该账号已被封禁，请联系管理员");

    // An error code without a text of its own is shown to the user as it came.
    server.injectReply("/api/v1/login", 403, R"({"error":"something_new"})");
    view->enabled.clear();
    flow->submitLogin("alice", "correct-horse");
    ASSERT_TRUE(settle(LoginButton::Login));
    EXPECT_EQ(view->prompts[LoginCard::Login], "登录失败：something_new");

    // Refusals that carry no code are named by their HTTP status, and their cause is logged.
    struct Coded {
        int status;
        const char* body;
        const char* prompt;
    };
    // A 5xx status is called a server error and asks for a retry, while the 404 is called a
    // refusal. Its body is valid JSON but has no error field, so it counts as carrying no code.
    for (const Coded& c : {Coded{500, "<html><body>Internal Server Error</body></html>", "登录失败：服务器出错（HTTP 500），请稍后重试"},
                           Coded{503, "", "登录失败：服务器出错（HTTP 503），请稍后重试"},
                           Coded{404, R"({"detail":"not here"})", "登录失败：服务器拒绝了请求（HTTP 404）"}}) {
        // A new capture for each case, so that a line logged for an earlier status cannot satisfy
        // this check.
        testing::LogCapture log;
        server.injectReply("/api/v1/login", c.status, c.body);
        view->enabled.clear();
        flow->submitLogin("alice", "correct-horse");
        ASSERT_TRUE(settle(LoginButton::Login));
        EXPECT_EQ(view->prompts[LoginCard::Login], c.prompt);
        EXPECT_TRUE(log.contains("POST /api/v1/login at " + server.baseURL() + " refused: status " +
                                 std::to_string(c.status) + " code \"\""))
            << log.all();
        EXPECT_FALSE(log.contains("correct-horse")) << "the password reached the log";
    }
    // None of these refusals ends the program; only a device ban does.
    EXPECT_EQ(quits, 0);
}

TEST_F(LoginFixture, UnreachableServerPrompt) {
    // Both addresses are dead, so failing over from the first to the second does not help and the
    // connection text is the outcome.
    flow = makeFlow({AccountServer::deadBaseURL(), AccountServer::deadBaseURL()});
    flow->submitLogin("alice", "correct-horse");
    ASSERT_TRUE(settle(LoginButton::Login));
    EXPECT_EQ(view->prompts[LoginCard::Login], "无法连接服务器，请检查网络后重试");
}

TEST_F(LoginFixture, DeviceBanQuitsThreeSecondsLater) {
    // The same fingerprint that makeFlow hands to the flow, so the server refuses this device
    // although the password is right.
    server.banDevice("fp-test-device");
    flow = makeFlow({server.baseURL()});
    flow->submitLogin("alice", "correct-horse");
    ASSERT_TRUE(settle(LoginButton::Login));
    EXPECT_EQ(view->prompts[LoginCard::Login], "此设备已被禁止使用本软件，程序即将自动退出");
    // The timer is armed when the refusal is handled: 2999 ms is still too early and one more
    // completes the 3000. No drain is needed in between, since the quit is called as the clock
    // moves.
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(quits, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(quits, 1);
}

TEST(RegistrationInput, ChecksInOrder) {
    // Each row breaks a single rule and is valid otherwise, so the prompt can only come from that
    // rule; an empty prompt means the input is accepted. Spaces around the name and the address
    // are trimmed first, so "  ab  " counts as two characters. The length is counted in characters
    // and not bytes, and "a@bc" fails for want of a dot after the @.
    struct Case {
        std::string user, email, password, confirm, prompt;
    } cases[] = {
        {"ab", "a@b.c", "12345678", "12345678", "用户名至少需要3个字符"},
        {"  ab  ", "a@b.c", "12345678", "12345678", "用户名至少需要3个字符"},
        {"李四", "a@b.c", "12345678", "12345678", "用户名至少需要3个字符"},  // two characters, six bytes
        {"abc", "a@bc", "12345678", "12345678", "请输入有效的邮箱地址"},
        {"abc", "ab.c", "12345678", "12345678", "请输入有效的邮箱地址"},
        {"abc", "a@b.c", "1234567", "1234567", "密码至少需要8位"},
        {"abc", "a@b.c", "12345678", "12345679", "两次输入的密码不一致"},
        {"abc", " a@b.c ", "12345678", "12345678", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registrationInputError(c.user, c.email, c.password, c.confirm), c.prompt) << c.user << c.email;
}

TEST(RegistrationInput, RefusalTexts) {
    auto api = [](std::string code, std::int64_t retry = 0) {
        return billing::CallError(billing::APIError{429, std::move(code), retry});
    };
    // A wait of 42 seconds is named in the text; with 0 there is nothing to name, so the text only
    // says later.
    EXPECT_EQ(registrationErrorMessage(api("resend_cooldown", 42)), "操作过于频繁，请 42 秒后再试");
    EXPECT_EQ(registrationErrorMessage(api("daily_cap", 0)), "操作过于频繁，请稍后再试");
    EXPECT_EQ(registrationErrorMessage(api("registration_disabled")), "当前未开放自助注册，请联系客服开通账号");
    EXPECT_EQ(registrationErrorMessage(api("odd")), "注册失败：odd");
    EXPECT_EQ(registrationErrorMessage(billing::CallError(core::Error("dial failed"))),
              "无法连接服务器，请检查网络后重试");
    EXPECT_EQ(verificationErrorMessage(api("code_expired")), "验证码已过期，请点击下方重新发送");
    EXPECT_EQ(verificationErrorMessage(api("odd")), "验证失败：odd");
    // Without a code the status decides: 502 is a server error worth retrying, 400 a refusal.
    EXPECT_EQ(registrationErrorMessage(billing::CallError(billing::APIError{502, "", 0})),
              "注册失败：服务器出错（HTTP 502），请稍后重试");
    EXPECT_EQ(verificationErrorMessage(billing::CallError(billing::APIError{400, "", 0})),
              "验证失败：服务器拒绝了请求（HTTP 400）");
    // The ban is recognised by its code, not by the status, which is 429 for both of these. The
    // similar "abuse_detected" must not count, as a ban makes the program quit.
    EXPECT_TRUE(isDeviceBanError(api("device_registration_abuse")));
    EXPECT_FALSE(isDeviceBanError(api("abuse_detected")));
}

TEST_F(LoginFixture, RegistrationThroughVerification) {
    flow = makeFlow({server.baseURL()});
    flow->showRegisterCard();
    flow->submitRegistration("ab", "bob@example.test", "pass-word-1", "pass-word-1");
    EXPECT_EQ(view->prompts[LoginCard::Register], "用户名至少需要3个字符");
    // The name is too short, so no code is requested and no mail would be sent.
    EXPECT_EQ(server.count("/api/v1/register/request-code"), 0u);

    // The spaces are trimmed before the request: the prompt below names the bare address and the
    // login later succeeds as "bob".
    flow->submitRegistration(" bob ", " bob@example.test ", "pass-word-1", "pass-word-1");
    ASSERT_TRUE(settle(LoginButton::GetCode));
    EXPECT_EQ(view->card, LoginCard::Code);
    // Moving to the code card empties the field, which began as "stale".
    EXPECT_EQ(view->code, "");
    EXPECT_EQ(view->prompts[LoginCard::Code],
              "验证码已发送至 bob@example.test，请查收（如未收到请检查垃圾邮件），10分钟内有效");

    // A refused resend keeps the card and names the wait.
    server.injectReply("/api/v1/register/request-code", 429, R"({"error":"resend_cooldown","retry_after_seconds":42})");
    flow->resendVerificationCode();
    ASSERT_TRUE(settle(LoginButton::Resend));
    EXPECT_EQ(view->prompts[LoginCard::Code], "操作过于频繁，请 42 秒后再试");

    // Blank input is answered on the spot, without a request, so there is nothing to wait for.
    flow->submitVerificationCode("   ");
    EXPECT_EQ(view->prompts[LoginCard::Code], "请输入验证码");
    flow->submitVerificationCode("000000x");
    ASSERT_TRUE(settle(LoginButton::Verify));
    EXPECT_EQ(view->prompts[LoginCard::Code], "验证码错误，请重新输入");

    // The first code still works after the refused resend and a wrong attempt.
    auto code = server.registrationCode("bob@example.test");
    ASSERT_FALSE(code.empty());
    // The failed attempt left the button enabled, so that has to be cleared before waiting for the
    // next result.
    view->enabled.clear();
    flow->submitVerificationCode(" " + code + " ");
    ASSERT_TRUE(settle(LoginButton::Verify));
    // Verification alone logs the user in: the success handler runs without a separate
    // submitLogin.
    ASSERT_EQ(successes.size(), 1u);
    EXPECT_EQ(successes[0].username, "bob");
    auto saved = store->Load();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->username, "bob");
    // The password typed on the register card is kept until the code is accepted and then saved
    // with the name, ready for the next start.
    EXPECT_EQ(saved->password, "pass-word-1");

    // Returning to the card replaces its earlier prompt with the opening one, so the complaint
    // about the short name is gone.
    flow->showRegisterCard();
    EXPECT_EQ(view->prompts[LoginCard::Register], "请填写以下信息完成注册");
}

}  // namespace
}  // namespace orvanta::console
