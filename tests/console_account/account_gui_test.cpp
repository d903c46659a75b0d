// The account widgets on a real kit window: the login overlay through a whole login, the account
// bar and popup, and the forced update dialog.
#include <gtest/gtest.h>

#include <atomic>

#include "support/temp_home.hpp"
#include "console/account/account_bar.hpp"
#include "console/account/account_dialogs.hpp"
#include "console/account/login_overlay.hpp"
#include "console/account/update_dialogs.hpp"
#include "console_account/account_fixtures.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/gui_fixture.hpp"
#include "support/account_server.hpp"
#include "support/kit_driver.hpp"

namespace orvanta::console {
namespace {

// Posts straight to the kit UI thread.
class AppSink final : public core::TaskSink {
public:
    explicit AppSink(kit::App& app) : m_app(app) {}
    // The task kind is ignored here: whatever kind is posted takes the same route through RunOnUI,
    // and the source name is kept beside it.
    void post(std::string_view source, std::function<void()> fn, core::TaskKind) override {
        names.push_back(std::string(source));
        m_app.RunOnUI(std::move(fn));
    }
    std::vector<std::string> names;

private:
    // Held by reference, so the app has to outlive the sink.
    kit::App& m_app;
};

using AccountGuiTest = testing::GuiTest;

TEST_F(AccountGuiTest, LoginOverlayBarAndDialogsOnARealWindow) {
    testing::TempHome home;
    testing::AccountServer server;
    // A balance of 30 and a cap of 4 languages, which the success handler below copies into the
    // bar.
    server.addAccount("alice", "pw-alice-1", 30, "flagship", 4);
    auto client = billing::NewClientWithFailover({server.baseURL()});
    auto store = billing::NewSessionStore("");
    ASSERT_TRUE(store->Save("alice", "pw-alice-1"));
    AppSink sink(*app);

    auto window = app->NewWindow(uniqueTitle("account gui"));
    // Both are written by handlers on the UI thread while the test body polls or reads them, hence
    // atomics.
    std::atomic<int> successes{0};
    std::atomic<bool> logoutCalled{false};
    // These live outside the onUI blocks because the success handler captures them by reference
    // and runs long after the block that fills them has returned.
    LoginOperations ops;
    std::shared_ptr<AccountBar> bar;
    AccountBarWidgets widgets;

    runWith([&] {
        onUI([&] {
            widgets = buildAccountBar({});
            window->SetContent(kit::NewVBox({widgets.row, widgets.hint, std::make_shared<kit::Label>("console")}));
            window->Resize({900, 640});
            window->Show();
            bar = std::make_shared<AccountBar>(widgets.view, sink);
            // ops is assigned from the very call that receives the handler using it. That works
            // because the handler runs only after a login is submitted, which happens in a later
            // onUI block.
            ops = SetupLoginWindow(
                window, client, store, sink,
                [&](const billing::LoginResult& r) {
                    // The token goes into the client first, so the account calls made by the later
                    // dialogs are sent as alice.
                    client->SetToken(r.token);
                    bar->updateAccountLabels(r.username, r.tier, r.max_target_languages);
                    bar->updateBalanceLabel(r.balance_credits);
                    ops.hideLoginPage();
                    // Counted last: once the test body sees 1, the labels are filled and the
                    // overlay is already hidden.
                    ++successes;
                },
                [] {});
            ops.showLoginPage();
        });
        // The overlay is exercised only after the native window exists, so the card switches and
        // the login happen on a real window.
        ASSERT_TRUE(testing::waitFor([&] { return window->nativeReady(); }));
        onUI([&] {
            EXPECT_TRUE(ops.flow->shown());
            ops.flow->showRegisterCard();
            ops.flow->showLoginCard();
            ops.flow->submitLogin("alice", "pw-alice-1");
        });
        ASSERT_TRUE(testing::waitFor([&] { return successes.load() == 1; }));
        onUI([&] {
            EXPECT_FALSE(ops.flow->shown());
            bar->showLowBalanceWarning();
            ShowAccountDialog(window, client, sink, [&] { logoutCalled = true; }, widgets.accountButton);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few frames with the popup drawn
        onUI([&] {
            bar->clearLowBalanceWarning();
            ShowChangePasswordDialog(window, client, sink);
            ShowUsageHistoryDialog(window, client, sink);
        });
        // Nothing is clicked in the usage dialog, so this request shows that opening it is enough
        // to load the history.
        ASSERT_TRUE(server.waitForCount("/api/v1/usage-history", 1));
        // The result of decideUpdate is dereferenced below without a check, so this list must
        // yield an offer. The empty actions suffice because nothing here confirms the dialog.
        billing::LatestVersionInfo info{"1.3.0", "", "", {"1.3.0", "1.2.1", "1.2.0"}};
        onUI([&] { showUpdateDialog(window, *billing::decideUpdate(info), {}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The bar is dropped on the UI thread, where its other calls were made, and before runWith
        // returns.
        onUI([&] { bar.reset(); });
    });
    // One request in all: the login saved in the store was not submitted by itself when the
    // overlay appeared, only by submitLogin.
    EXPECT_EQ(server.count("/api/v1/login"), 1u);
    EXPECT_FALSE(logoutCalled.load());
}

// The account pop-up, closed by its own button or by a tap outside, frees its widgets and what
// their handlers hold (the account client here): opening it again and again costs nothing lasting.
TEST_F(AccountGuiTest, AccountPopUpIsFreedOnceClosed) {
    // The variable and the KitDriver below must name the same socket, and it is set before the
    // window is made.
    auto socket = tempDir() / "driver.sock";
    ::setenv("ORVANTA_TEST_DRIVER", socket.c_str(), 1);
    testing::AccountServer server;
    auto client = billing::NewClientWithFailover({server.baseURL()});
    AppSink sink(*app);
    std::string title = uniqueTitle("account popup");
    auto window = app->NewWindow(title);
    auto anchor = std::make_shared<kit::Button>("账户");
    // The spacers push the button to the top right, which leaves the bottom left empty for the tap
    // outside.
    window->SetContent(kit::NewVBox({kit::NewHBox({std::make_shared<kit::Spacer>(), anchor}), std::make_shared<kit::Spacer>()}));
    window->Resize({640, 420});
    window->Show();
    // The number of owners before any pop-up exists; each pass must come back to exactly this
    // number.
    const long alone = client.use_count();
    struct Case {
        const char* how;
        bool outside;
    } cases[] = {{"its close button", false}, {"a tap outside", true}};
    runWith([&] {
        testing::KitDriver d(socket);
        ASSERT_TRUE(d.connect(std::chrono::seconds(10))) << d.lastError();
        // A drawn frame and a known rectangle are required first, because the outside tap reads
        // the rectangle without checking it.
        ASSERT_TRUE(d.waitFor([&] {
            auto w = d.window(title);
            return w && w->visible && w->frames > 0 && w->rect;
        }));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.how);
            onUI([&] { ShowAccountDialog(window, client, sink, [] {}, anchor); });
            ASSERT_TRUE(d.sync(title)) << d.lastError();
            ASSERT_TRUE(d.window(title)->hasLayer("popup"));
            // Without this check the final comparison would also pass for a pop-up that never held
            // the client.
            EXPECT_GT(client.use_count(), alone) << "the pop-up's handlers hold the client while it is open";
            if (c.outside) {
                // Twenty units in from the left and up from the bottom: a height of 420 gives the
                // point (20, 400), away from the button at the top right.
                ASSERT_TRUE(d.tapAt(title, 20, d.window(title)->rect->height - 20)) << d.lastError();
            } else {
                ASSERT_TRUE(d.tap(title, testing::KitMatch::Text("关闭").inLayer("popup"))) << d.lastError();
            }
            ASSERT_TRUE(d.sync(title)) << d.lastError();
            EXPECT_FALSE(d.window(title)->hasLayer("popup"));
            // Polled, since the last handler may let go of the client a little after the layer has
            // disappeared.
            EXPECT_TRUE(eventually([&] { return client.use_count() == alone; }))
                << "still held " << client.use_count() - alone << " times once closed";
        }
    });
    ::unsetenv("ORVANTA_TEST_DRIVER");
}

}  // namespace
}  // namespace orvanta::console
