// The test driver against a real kit program under the test display: the program serves the
// driver because ORVANTA_TEST_DRIVER names a socket, and the test drives it only through the
// client, as the console's tests drive the console. Taps and typing go through the windows' own
// input path, so pop-ups, press and release rules and disabled widgets behave as for a user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "gui_fixture.hpp"
#include "kit/canvas.hpp"
#include "kit/custom.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "support/kit_driver.hpp"
#include "x11_driver.hpp"

#include <GLFW/glfw3.h>

namespace orvanta::testing {
namespace {

// The tests here share one shape: the widgets and the window are built first, then runWith blocks
// in the event loop while its callback, on the driver thread, sends requests over the socket.
// Handlers and callbacks capture the test's locals by reference; this holds because runWith joins
// the driver thread before it returns. A failed ASSERT inside the callback leaves that callback
// alone, and runWith still quits the application afterwards, so a failure does not leave the event
// loop running.
class DriverTest : public DriverGuiTest {
protected:
    // A window placed where it takes no other test's input, kept above the others.
    kit::WindowPtr window(const std::string& title, kit::ObjectPtr content, kit::SizeF size, int x = 1300, int y = 500) {
        // The floating attribute is set on a GLFW handle, which this code receives through the map
        // hook, so the hook has to be in place before Show, as do the size and position.
        auto w = app->NewWindow(title);
        w->SetContent(std::move(content));
        w->Resize(size);
        w->SetPositionBeforeShow(x, y);
        w->setMapHook([](const kit::NativeHandle& h) { glfwSetWindowAttrib(h.glfw, GLFW_FLOATING, GLFW_TRUE); });
        w->Show();
        return w;
    }

    // Connects and waits until the window is shown and has drawn.
    void connectAndWait(KitDriver& d, const std::string& title) {
        // The long limit costs nothing when the program starts quickly; it is there for a slow
        // start.
        ASSERT_TRUE(d.connect(std::chrono::seconds(10))) << d.lastError();
        // The rectangle is part of the condition because tests read it through the optional
        // straight afterwards, as in shown->rect->x. The window itself is tested first, since it
        // may not be listed yet while the program starts.
        ASSERT_TRUE(d.waitFor([&] {
            auto w = d.window(title);
            return w && w->visible && w->mapped && w->frames > 0 && w->rect;
        })) << "the window " << title << " was never drawn";
        ASSERT_TRUE(d.sync(title)) << d.lastError();
    }
};

// Each answer of the driver is held against a source that does not go through it: the X server for
// the window's rectangle, the canvas for a widget's position, the file system for the socket. The
// second window gets content but no Show, to cover a window that exists without being on screen.
TEST_F(DriverTest, ListsWindowsAndFindsWidgetsByTextAndIdWithTheirStateAndRectangles) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto status = std::make_shared<kit::Label>("状态：等待输入");
    status->SetID("status");
    auto button = std::make_shared<kit::Button>("投屏：关闭");
    button->SetThemeIcon("visibility");
    button->SetImportance(kit::Importance::High);
    auto disabled = std::make_shared<kit::Button>("单窗口设置");
    disabled->Disable();
    auto hidden = std::make_shared<kit::Label>("隐藏的提示");
    hidden->Hide();
    auto password = std::make_shared<kit::Entry>(kit::EntryKind::Password);
    password->SetPlaceholder("请输入密码");
    // Eight characters, which the masked text further down must match with eight bullets.
    password->SetText("secret12");
    auto select = std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语"});
    select->SetPlaceholder("等待音频设备加载");
    auto check = std::make_shared<kit::Check>("阴影");
    check->SetChecked(true);
    std::string title = uniqueTitle("driver list");
    std::string otherTitle = uniqueTitle("driver hidden");
    auto w = window(title, kit::NewVBox({status, button, disabled, hidden, password, select, check}), {360, 320});
    auto other = app->NewWindow(otherTitle);
    other->SetContent(std::make_shared<kit::Label>("未显示"));
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);

        struct stat st{};
        ASSERT_EQ(::stat(m_socket.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // st_mode also carries the file type, so the mask 0777 leaves just the permission bits;
        // 0600 is read and write for the owner and nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is for its user only";

        auto shown = d.window(title);
        ASSERT_TRUE(shown);
        auto xw = x.findWindow(title);
        ASSERT_TRUE(xw);
        auto g = x.geometry(*xw);
        EXPECT_EQ(shown->rect->x, g.x);
        EXPECT_EQ(shown->rect->y, g.y);
        EXPECT_EQ(shown->rect->width, g.width);
        EXPECT_EQ(shown->rect->height, g.height);
        EXPECT_FALSE(shown->undecorated);
        EXPECT_TRUE(shown->layers.empty());
        auto notShown = d.window(otherTitle);
        ASSERT_TRUE(notShown) << "a window never shown is listed too";
        EXPECT_FALSE(notShown->visible);
        EXPECT_FALSE(notShown->rect);
        EXPECT_NE(shown->id, notShown->id);
        // A window is also named by its id.
        auto byWindowId = d.request({{"op", "text"}, {"window", shown->id}, {"match", {{"id", "status"}}}});
        ASSERT_TRUE(byWindowId) << byWindowId;
        EXPECT_EQ(byWindowId.answer["text"], "状态：等待输入");

        // By id, by exact text, by part of the text; the rectangle is the one the widget has in
        // the window, in root coordinates.
        auto byId = d.one(title, KitMatch::ID("status"));
        ASSERT_TRUE(byId) << d.lastError();
        EXPECT_EQ(byId->kind, "label");
        EXPECT_EQ(byId->text, "状态：等待输入");
        EXPECT_TRUE(byId->visible && byId->shown && byId->enabled);
        // AbsolutePositionOf answers relative to the window, so the window's origin from the X
        // server is added: a label 8 in from the left of a window at x 1300 is expected at 1308.
        // The sum uses no scale factor, so it relies on one canvas unit being one pixel on the
        // test display.
        kit::PointF p = w->Canvas().AbsolutePositionOf(*status);
        ASSERT_TRUE(byId->rect);
        EXPECT_EQ(byId->rect->x, g.x + p.x);
        EXPECT_EQ(byId->rect->y, g.y + p.y);
        EXPECT_EQ(byId->rect->width, status->Size().width);
        EXPECT_EQ(byId->rect->height, status->Size().height);

        auto b = d.one(title, KitMatch::Text("投屏：关闭"));
        ASSERT_TRUE(b) << d.lastError();
        EXPECT_EQ(b->kind, "button");
        EXPECT_EQ(b->raw["importance"], "high");
        EXPECT_EQ(b->raw["icon"], "visibility");
        EXPECT_EQ(b->raw["icon_drawn"], true);
        auto off = d.one(title, KitMatch::Contains("单窗口"));
        ASSERT_TRUE(off) << d.lastError();
        EXPECT_FALSE(off->enabled);
        // A button without an icon must report an empty name. Were the key missing, the lookup
        // would give a JSON null, which does not equal an empty string, and the check would fail.
        EXPECT_EQ(off->raw["icon"], "");

        // Hiding a widget does not take it out of the search: it is found by its text, with its
        // state saying that it is not on screen. A test can therefore tell a hidden widget from
        // one that was never built.
        auto h = d.one(title, KitMatch::Text("隐藏的提示"));
        ASSERT_TRUE(h) << d.lastError();
        EXPECT_FALSE(h->shown);
        EXPECT_FALSE(h->visible);
        EXPECT_FALSE(h->rect) << "a hidden widget has no rectangle";

        auto pw = d.one(title, KitMatch::Placeholder("请输入密码"));
        ASSERT_TRUE(pw) << d.lastError();
        EXPECT_EQ(pw->kind, "entry");
        EXPECT_EQ(pw->raw["password"], true);
        EXPECT_EQ(pw->text, "••••••••") << "a password entry's text is masked";
        auto sel = d.one(title, KitMatch::Kind("select"));
        ASSERT_TRUE(sel) << d.lastError();
        EXPECT_EQ(sel->text, "等待音频设备加载") << "a select shows its placeholder while nothing is chosen";
        EXPECT_EQ(sel->raw["options"], nlohmann::json({"中文", "英语"}));
        auto ch = d.one(title, KitMatch::Text("阴影"));
        ASSERT_TRUE(ch) << d.lastError();
        EXPECT_EQ(ch->raw["checked"], true);

        // Several matches: text and tap refuse to guess; an index picks one.
        EXPECT_EQ(d.find(title, KitMatch::Kind("button")).size(), 2u);
        // An ambiguous match gives an empty result and leaves the reason in lastError, so the next
        // line has to read it before another request is made.
        EXPECT_FALSE(d.text(title, KitMatch::Kind("button")));
        EXPECT_NE(d.lastError().find("ambiguous"), std::string::npos) << d.lastError();
        // The index counts from zero in the order of the column: 0 is the first button and 1 the
        // disabled one. Disabled buttons are counted too, which is why the search above finds two.
        EXPECT_EQ(d.text(title, KitMatch::Kind("button").at(1)), "单窗口设置");
        EXPECT_TRUE(d.find(title, KitMatch::Text("没有这个")).empty());
        EXPECT_FALSE(d.tap("没有这个窗口", KitMatch::Text("投屏：关闭")));

        // A text changed from another thread is read as it now stands; sync waits for the frame.
        std::thread([&] { status->SetText("状态：正常"); }).join();
        EXPECT_EQ(d.text(title, KitMatch::ID("status"), true), "状态：正常");
        // A window hidden by code: listed as not visible, its widgets as not drawn.
        w->Hide();
        ASSERT_TRUE(d.waitFor([&] {
            auto sw = d.window(title);
            return sw && !sw->visible;
        }));
        auto gone = d.one(title, KitMatch::ID("status"));
        ASSERT_TRUE(gone) << d.lastError();
        EXPECT_FALSE(gone->visible);
        // The widget is still found in the hidden window, but a tap has nowhere to land and must
        // be refused, not reported as done.
        EXPECT_FALSE(d.tap(title, KitMatch::ID("status")));
    });
}

// What stands at the socket path: a socket left by an earlier run is replaced; any other file is
// kept and nothing is served.
TEST_F(DriverTest, ReplacesAStaleSocketButNoOtherFile) {
    struct Case {
        const char* name;
        bool stale;
    };
    // Both kinds of file run through the same steps; the flag decides what is put at the path
    // beforehand and what is expected of the connection afterwards.
    for (Case c : {Case{"stale socket", true}, Case{"regular file", false}}) {
        SCOPED_TRACE(c.name);
        // Each case needs an application that has not run yet and a folder of its own. TearDown
        // drops the application, and SetUp makes a new one with a folder named by the next counter
        // value, so the second case cannot meet the first one's socket. The file is then put in
        // place after SetUp, which decides the path, and before runWith, so that it is already
        // there when the event loop starts.
        TearDown();
        SetUp();
        if (c.stale) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // The copy stops one byte short of the array, and addr was zeroed above, so the path
            // ends in a null byte even if it fills the field.
            std::strncpy(addr.sun_path, m_socket.c_str(), sizeof(addr.sun_path) - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            ::close(fd);  // the file stays, nobody listens
        } else {
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before the application starts.
            std::ofstream(m_socket) << "keep me";
        }
        std::string title = uniqueTitle("driver path");
        window(title, std::make_shared<kit::Label>("路径"), {200, 80});
        runWith([&] {
            KitDriver d(m_socket);
            if (c.stale) {
                EXPECT_TRUE(d.connect(std::chrono::seconds(10))) << d.lastError();
            } else {
                // The limit is short because failure is the expected outcome here, and waiting
                // longer would prove no more.
                EXPECT_FALSE(d.connect(std::chrono::milliseconds(500)));
            }
        });
        if (!c.stale) {
            // Read after runWith has returned, so the check also covers the application's
            // shutdown: a program that removed whatever stood at its socket path on leaving would
            // fail here. The folder itself is still there, as TearDown has not run yet.
            std::ifstream in(m_socket);
            std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kept, "keep me");
        }
    }
}

// The steps build on each other, so their order matters: the tap counter goes 1, then 2, the name
// entry goes from "alice 张三" to "bob" to "bob_2", and the password entry keeps the focus that the
// later key press needs.
TEST_F(DriverTest, TapsAndTypingGoThroughTheWindowsInputPath) {
    std::atomic<int> taps{0}, disabledTaps{0}, submits{0};
    // A handler that finds itself off the UI thread sets this and nothing clears it, so a single
    // check after the event loop has ended covers the taps and edits of the whole run.
    std::atomic<bool> offUi{false};
    // Guards edits and submitted, which the entry's handlers write while the driver thread reads
    // them; the counters are atomic and need no lock.
    std::mutex mu;
    std::vector<std::string> edits;
    std::string submitted;
    // Builds a button handler around one of the counters. The counter comes in by reference and is
    // captured by reference, so the handler counts in the test's own variable, which must outlive
    // the button's use.
    auto count = [&](std::atomic<int>& n) {
        return [&] {
            if (!app->OnUIThread()) offUi = true;
            n++;
        };
    };
    auto button = std::make_shared<kit::Button>("登录", count(taps));
    auto disabled = std::make_shared<kit::Button>("提交", count(disabledTaps));
    disabled->Disable();
    auto name = std::make_shared<kit::Entry>();
    name->SetPlaceholder("请输入用户名");
    name->SetOnChanged([&](const std::string& t) {
        if (!app->OnUIThread()) offUi = true;
        std::lock_guard lock(mu);
        edits.push_back(t);
    });
    name->SetOnSubmitted([&](const std::string& t) {
        std::lock_guard lock(mu);
        submitted = t;
        submits++;
    });
    auto secret = std::make_shared<kit::Entry>(kit::EntryKind::Password);
    secret->SetPlaceholder("请输入密码");
    auto select = std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语", "日语"});
    std::atomic<int> picks{0};
    select->SetOnChanged([&](const std::string&) { picks++; });
    std::string title = uniqueTitle("driver input");
    window(title, kit::NewVBox({button, disabled, name, secret, select, std::make_shared<kit::Spacer>()}), {360, 300});
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);

        // A tap answers after its handler ran on the UI thread.
        auto r = d.tap(title, KitMatch::Text("登录"));
        ASSERT_TRUE(r) << r;
        EXPECT_EQ(taps.load(), 1);
        // The request succeeds although nothing happens: the input was delivered and the widget
        // ignored it. Typing into a disabled entry, further down, is refused instead.
        ASSERT_TRUE(d.tap(title, KitMatch::Text("提交")));
        EXPECT_EQ(disabledTaps.load(), 0) << "a disabled button took a tap";

        // A press on the button, released after the pointer left it, is no click; pressed and
        // released on it, it is one.
        auto at = d.one(title, KitMatch::Text("登录"));
        ASSERT_TRUE(at && at->visibleRect);
        double bx = at->visibleRect->centerX(), by = at->visibleRect->centerY();
        // The pointer steps take root coordinates, the same system as visibleRect, so the centre
        // can be passed on unchanged. The move comes first so that the pointer is over the button
        // when it is pressed.
        ASSERT_TRUE(d.pointer(title, "move", bx, by));
        ASSERT_TRUE(d.pointer(title, "down", bx, by));
        // The button is the first in the column, so 120 pixels further down is well off it while
        // still within a window 300 high.
        ASSERT_TRUE(d.pointer(title, "move", bx, by + 120));
        ASSERT_TRUE(d.pointer(title, "up", bx, by + 120));
        // Still 1 from the tap at the start: the press began on the button, but the release did
        // not end there.
        EXPECT_EQ(taps.load(), 1) << "released off the button, yet clicked";
        ASSERT_TRUE(d.pointer(title, "move", bx, by));
        ASSERT_TRUE(d.pointer(title, "down", bx, by));
        ASSERT_TRUE(d.pointer(title, "up", bx, by));
        EXPECT_EQ(taps.load(), 2);

        // Typing replaces the entry's text character by character, as a user types.
        r = d.type(title, KitMatch::Placeholder("请输入用户名"), "alice 张三");
        ASSERT_TRUE(r) << r;
        EXPECT_EQ(r.answer["text"], "alice 张三");
        EXPECT_EQ(name->GetText(), "alice 张三");
        r = d.type(title, KitMatch::Placeholder("请输入用户名"), "bob");
        ASSERT_TRUE(r) << r;
        EXPECT_EQ(name->GetText(), "bob");
        // The last argument makes the driver add to the text that is there: "bob" plus "_2" gives
        // "bob_2". The line feed acts as the Enter key and does not become part of the text.
        r = d.type(title, KitMatch::Placeholder("请输入用户名"), "_2\n", true);
        ASSERT_TRUE(r) << r;
        EXPECT_EQ(name->GetText(), "bob_2");
        {
            std::lock_guard lock(mu);
            // The two earlier calls typed no line feed, so this count also shows that typing alone
            // does not submit.
            EXPECT_EQ(submits.load(), 1) << "Enter submits a single-line entry";
            EXPECT_EQ(submitted, "bob_2");
            ASSERT_FALSE(edits.empty());
            EXPECT_EQ(edits.back(), "bob_2");
        }
        r = d.type(title, KitMatch::Placeholder("请输入密码"), "pa55word");
        ASSERT_TRUE(r) << r;
        EXPECT_EQ(secret->GetText(), "pa55word");
        // The answer is masked even though the entry holds the text in clear, as GetText on the
        // line above shows; a test has to ask the widget itself to see a password.
        EXPECT_EQ(r.answer["text"], "••••••••");
        // This request names no widget, so the key goes wherever the focus is, here the password
        // entry that was typed into last. Backspace takes the final "d" of "pa55word".
        ASSERT_TRUE(d.key(title, "backspace"));
        EXPECT_EQ(secret->GetText(), "pa55wor") << "keys reach the focused entry";
        EXPECT_FALSE(d.type(title, KitMatch::Text("登录"), "x")) << "only entries take typing";
        secret->Disable();
        EXPECT_FALSE(d.type(title, KitMatch::Placeholder("请输入密码"), "x")) << "a disabled entry takes no typing";
        EXPECT_EQ(secret->GetText(), "pa55wor");
        secret->Enable();

        // A select's pop-up lists its options as widgets of their own.
        ASSERT_TRUE(d.tap(title, KitMatch::Kind("select")));
        ASSERT_TRUE(d.waitFor([&] { return d.find(title, KitMatch::Kind("option")).size() == 3; })) << d.lastError();
        // The kind is needed to mean the row in the pop-up, because a select shows its chosen
        // option as its own text and could match the same words.
        ASSERT_TRUE(d.tap(title, KitMatch::Text("日语").ofKind("option")));
        EXPECT_EQ(select->Selected(), "日语");
        EXPECT_EQ(picks.load(), 1);
        EXPECT_TRUE(d.find(title, KitMatch::Kind("option"), true).empty()) << "the pop-up closed after the pick";
    });
    // Checked after runWith, when the driver thread has been joined and the event loop has ended,
    // so no handler can still be about to set it.
    EXPECT_FALSE(offUi.load());
}

// A check takes the click on its box and label only, at the left of a cell as wide as the window:
// a tap lands there, as a person's click would, and toggles it each time.
TEST_F(DriverTest, ATapOnACheckInAWideCellTogglesIt) {
    std::atomic<int> changes{0};
    std::atomic<bool> last{false};
    // The state is stored before the counter goes up. The test waits for the counter and then
    // reads the state, so with the opposite order it could read the value of the previous toggle.
    auto onChanged = [&](bool on) {
        last = on;
        changes++;
    };
    auto shadow = std::make_shared<kit::Check>("阴影", onChanged);
    shadow->SetID("shadow");
    auto bare = std::make_shared<kit::Check>("", onChanged);
    bare->SetID("bare");
    std::string title = uniqueTitle("driver check");
    window(title, kit::NewVBox({shadow, bare, std::make_shared<kit::Spacer>()}), {520, 200});
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        // Runs on across both checks, since they share one handler and one counter: the four taps
        // bring it to 1, 2, 3 and 4.
        int expected = 0;
        for (const char* id : {"shadow", "bare"}) {
            SCOPED_TRACE(id);
            auto check = d.one(title, KitMatch::ID(id));
            ASSERT_TRUE(check && check->visibleRect) << d.lastError();
            EXPECT_GT(check->visibleRect->width, 400) << "the cell spans the window";
            // Both checks start unticked, so the first tap must turn one on and the second turn it
            // off again.
            for (bool want : {true, false}) {
                auto r = d.tap(title, KitMatch::ID(id));
                ASSERT_TRUE(r) << r;
                // The answer gives the point in window coordinates; in root coordinates it would
                // be beyond 1300, where the window stands. A tap at the middle of the cell, in a
                // window 520 wide, would land near 260 and miss the box.
                EXPECT_LT(r.answer["at"]["x"].get<double>(), 120) << "the tap went beside the box";
                ++expected;
                ASSERT_TRUE(d.waitFor([&] { return changes.load() == expected; })) << "the tap toggled nothing";
                EXPECT_EQ(last.load(), want);
                auto again = d.one(title, KitMatch::ID(id));
                ASSERT_TRUE(again);
                // The default is the opposite of what is wanted, so an answer without the key
                // fails instead of passing by chance.
                EXPECT_EQ(again->raw.value("checked", !want), want);
            }
        }
    });
}

// The driver's pointer owns the window from a tap's first step to its release: the real pointer
// sweeping over another button meanwhile (another program's input on the same display) moves
// neither the press nor the release.
TEST_F(DriverTest, ATapLandsWhereTheDriverPointsWhateverTheRealPointerDoesMeanwhile) {
    // A second thread keeps moving the real pointer across the other button while the driver taps
    // this one twelve times. A single tap could slip between two movements, so the repeats make it
    // likely that some of them overlap.
    std::atomic<int> logins{0}, others{0};
    auto login = std::make_shared<kit::Button>("登录", [&] { logins++; });
    auto other = std::make_shared<kit::Button>("注册", [&] { others++; });
    std::string title = uniqueTitle("driver real pointer");
    window(title, kit::NewVBox({login, other, std::make_shared<kit::Spacer>()}), {360, 240});
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        auto at = d.one(title, KitMatch::Text("注册"));
        ASSERT_TRUE(at && at->visibleRect) << d.lastError();
        std::atomic<bool> stop{false};
        // The rectangle is copied into the thread, which also opens an X11Driver of its own
        // instead of sharing one with the test's thread.
        std::thread sweep([&stop, r = *at->visibleRect] {
            X11Driver x;
            for (int i = 0; !stop.load(); i++) {
                // Sixteen positions along the middle of the button, then back to the left. For a
                // button 168 wide the step is (168 - 8) / 16 = 10, so the pointer goes from 4 to
                // 154 pixels in and stays inside the button's edges.
                x.moveTo(static_cast<int>(r.x + 4 + (i % 16) * (r.width - 8) / 16), static_cast<int>(r.centerY()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        constexpr int kTaps = 12;
        int tapped = 0;
        for (; tapped < kTaps; tapped++) {
            auto r = d.tap(title, KitMatch::Text("登录"));
            // An ASSERT would return from the callback while the sweep thread is still joinable,
            // and destroying such a std::thread ends the process. Recording the failure and
            // breaking out reaches the stop and the join below.
            if (!r) {
                ADD_FAILURE() << r;
                break;
            }
        }
        stop = true;
        sweep.join();
        // Compared with the taps that were answered, not with kTaps, so a request that failed is
        // reported once and does not bring a second, misleading failure.
        EXPECT_EQ(logins.load(), tapped);
        EXPECT_EQ(others.load(), 0) << "the real pointer took a tap";
    });
}

// Input must reach the topmost layer alone. The test checks this first with an overlay on the
// content, then with two dialogs on top of each other, each time tapping what lies below before
// dealing with what lies above.
TEST_F(DriverTest, DialogsAndOverlaysAreListedAndTheirButtonsTapped) {
    std::atomic<int> taps{0}, closed{0};
    // Starts at -1 for no answer yet; the confirmation sets 1 for yes and 0 for no, so a dialog
    // that closed without being answered would be told apart from a refusal.
    std::atomic<int> answer{-1};
    auto button = std::make_shared<kit::Button>("账户", [&] { taps++; });
    std::string title = uniqueTitle("driver layers");
    auto w = window(title, kit::NewVBox({button, std::make_shared<kit::Spacer>()}), {480, 360});
    auto overlay = kit::NewCenter(std::make_shared<kit::Label>("请先登录后再使用"));
    overlay->SetID("login_overlay");
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);

        w->AddOverlay(overlay);
        ASSERT_TRUE(d.waitFor([&] {
            auto sw = d.window(title);
            return sw && sw->hasLayer("overlay");
        }));
        EXPECT_EQ(d.window(title)->layers.front().id, "login_overlay");
        ASSERT_TRUE(d.sync(title));
        auto covered = d.one(title, KitMatch::Text("账户"));
        ASSERT_TRUE(covered && covered->visible) << "the console stays visible around the overlay";
        // The request itself succeeds, because the button is on screen and the tap is delivered;
        // the counter on the next line is what shows that the overlay kept it.
        ASSERT_TRUE(d.tap(title, KitMatch::Text("账户")));
        EXPECT_EQ(taps.load(), 0) << "the overlay lets a tap through";
        EXPECT_EQ(d.one(title, KitMatch::Contains("请先登录"))->layer, "overlay");
        w->RemoveOverlay(overlay);
        ASSERT_TRUE(d.sync(title));
        ASSERT_TRUE(d.tap(title, KitMatch::Text("账户")));
        EXPECT_EQ(taps.load(), 1);

        kit::DialogPtr custom;
        // Both dialogs are opened in one task on the UI thread, and onUI waits for it, so custom
        // is set when the driver thread goes on. The confirmation is opened second and therefore
        // lies on top.
        onUI([&] {
            // Larger than the confirmation above it, so that its button lies outside that one.
            auto body = kit::NewVBox({std::make_shared<kit::Label>("暂无消费记录"), std::make_shared<kit::FixedSpacer>(380, 200)});
            custom = kit::ShowCustom("消费记录", "关闭", body, w);
            custom->SetOnClosed([&] { closed++; });
            kit::ShowConfirm("提示", "确定退出吗？", [&](bool ok) { answer = ok ? 1 : 0; }, w);
        });
        ASSERT_TRUE(d.waitFor([&] {
            auto sw = d.window(title);
            // The title tells the two dialog layers apart; asking for the kind alone would be
            // satisfied by the first one to appear.
            return sw && sw->hasLayer("dialog", "消费记录") && sw->hasLayer("dialog", "提示");
        }));
        ASSERT_TRUE(d.sync(title));
        EXPECT_EQ(d.text(title, KitMatch::Kind("label").inDialog("消费记录")), "暂无消费记录");
        EXPECT_EQ(d.text(title, KitMatch::Kind("title").inDialog("提示")), "提示");
        EXPECT_EQ(d.text(title, KitMatch::Kind("label").inDialog("提示")), "确定退出吗？");
        // The dialog below the top one does not take the tap; the top one does.
        ASSERT_TRUE(d.tap(title, KitMatch::Text("关闭").inDialog("消费记录")));
        EXPECT_EQ(closed.load(), 0) << "a dialog under another took a tap";
        EXPECT_EQ(answer.load(), -1);
        ASSERT_TRUE(d.tap(title, KitMatch::Text("是").inDialog("提示")));
        EXPECT_EQ(answer.load(), 1);
        // The same request as before the confirmation was answered. It works now because answering
        // closed the upper dialog, which shows that the layer above was all that had held it back.
        ASSERT_TRUE(d.tap(title, KitMatch::Text("关闭").inDialog("消费记录")));
        EXPECT_EQ(closed.load(), 1);
        EXPECT_TRUE(d.window(title)->layers.empty());
    });
}

// A select inside a dialog opens over the dialog, by a tap and by a real click, and takes a pick.
TEST_F(DriverTest, ASelectInsideADialogOpensAndTakesAPick) {
    // The pop-up has to open above a layer that is itself above the content, and picking from it
    // must not count as a tap outside the dialog. Both ways of sending the input are tried on the
    // same select, so the pick counter ends at 2.
    std::string title = uniqueTitle("driver dialog select");
    auto w = window(title, kit::NewVBox({std::make_shared<kit::Label>("控制台"), std::make_shared<kit::Spacer>()}),
                    {560, 420});
    auto select = std::make_shared<kit::Select>(std::vector<std::string>{"默认", "NotoSans-Bold", "NotoSansThai-Bold"});
    select->SetPlaceholder("(Select one)");
    std::atomic<int> picks{0};
    select->SetOnChanged([&](const std::string&) { picks++; });
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        onUI([&] {
            auto body = kit::NewVBox({kit::NewGrid(2, {std::make_shared<kit::Check>("泰语"), select}),
                                      std::make_shared<kit::FixedSpacer>(300, 120)});
            kit::ShowCustomConfirm("目标语言", "确定", "取消", body, nullptr, w);
        });
        ASSERT_TRUE(d.waitFor([&] {
            auto sw = d.window(title);
            return sw && sw->hasLayer("dialog", "目标语言");
        }));
        ASSERT_TRUE(d.sync(title));

        // By a tap.
        ASSERT_TRUE(d.tap(title, KitMatch::Kind("select").inDialog("目标语言")));
        ASSERT_TRUE(d.waitFor([&] { return d.find(title, KitMatch::Kind("option"), true).size() == 3; }))
            << "the select's pop-up did not open over the dialog";
        for (const auto& o : d.find(title, KitMatch::Kind("option"), true)) EXPECT_TRUE(o.visible) << o.text;
        ASSERT_TRUE(d.tap(title, KitMatch::Text("NotoSansThai-Bold").ofKind("option")));
        // Read from the widget itself and not through the driver, so a pick that changed just the
        // reported text would not pass.
        EXPECT_EQ(select->Selected(), "NotoSansThai-Bold");
        EXPECT_EQ(picks.load(), 1);
        // The pop-up has to be gone before the second round, or its old rows would satisfy the
        // wait for three options before the select was opened again.
        ASSERT_TRUE(d.waitFor([&] { return d.find(title, KitMatch::Kind("option"), true).empty(); }));
        EXPECT_TRUE(d.window(title)->hasLayer("dialog", "目标语言")) << "the pick closed the dialog";

        // By a real click: pointer down and up over the select, then over an option.
        auto click = [&](const KitMatch& m) {
            // Looks the widget up anew on each call, since the rows of a pop-up have no rectangle
            // until it is open. A missing widget or a failed step gives false, and the steps after
            // it are not sent.
            auto at = d.one(title, m);
            if (!at || !at->visibleRect) return false;
            double x = at->visibleRect->centerX(), y = at->visibleRect->centerY();
            return d.pointer(title, "move", x, y) && d.pointer(title, "down", x, y) && d.pointer(title, "up", x, y);
        };
        ASSERT_TRUE(click(KitMatch::Kind("select").inDialog("目标语言")));
        ASSERT_TRUE(d.waitFor([&] { return d.find(title, KitMatch::Kind("option"), true).size() == 3; }));
        ASSERT_TRUE(click(KitMatch::Text("NotoSans-Bold").ofKind("option")));
        // The second pick differs from the first, so the wait cannot be met by the value left over
        // from the tap.
        ASSERT_TRUE(d.waitFor([&] { return select->Selected() == "NotoSans-Bold"; }));
        EXPECT_EQ(picks.load(), 2);
    });
}

TEST_F(DriverTest, WidgetsOutOfAScrollAreasViewAreWheeledIntoViewBeforeATap) {
    std::atomic<int> taps{0};
    kit::Objects rows;
    // Thirty rows and then the button are far taller than an area with a minimum height of 150 in
    // a window 220 high, so the button starts below the visible part and has to be scrolled to.
    for (int i = 0; i < 30; i++) rows.push_back(std::make_shared<kit::Label>("第 " + std::to_string(i + 1) + " 行"));
    auto last = std::make_shared<kit::Button>("最后的按钮", [&] { taps++; });
    rows.push_back(last);
    auto area = std::make_shared<kit::Scroll>(kit::NewVBox(rows));
    area->SetMinSize({200, 150});
    std::string title = uniqueTitle("driver scroll");
    window(title, kit::NewVBox({std::make_shared<kit::Label>("上方"), area}), {300, 220});
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        auto b = d.one(title, KitMatch::Text("最后的按钮"));
        ASSERT_TRUE(b) << d.lastError();
        EXPECT_FALSE(b->visible) << "the button starts out of view";
        ASSERT_TRUE(d.tap(title, KitMatch::Text("最后的按钮"))) << d.lastError();
        EXPECT_EQ(taps.load(), 1);
        b = d.one(title, KitMatch::Text("最后的按钮"));
        ASSERT_TRUE(b && b->visible && b->visibleRect && b->rect);
        // rect is the whole widget and visibleRect the part of it that shows, so equal heights
        // mean that the scroll area's edge cuts nothing off.
        EXPECT_EQ(b->visibleRect->height, b->rect->height) << "wholly in view";
        // The tap left the area scrolled to its far end, so the first row is out of view now. That
        // gives the reveal below something to do, in the other direction.
        EXPECT_FALSE(d.one(title, KitMatch::Text("第 1 行"))->visible);
        auto r = d.reveal(title, KitMatch::Text("第 1 行"));
        ASSERT_TRUE(r) << r;
        EXPECT_GT(r.answer["steps"].get<int>(), 0);
        EXPECT_TRUE(d.one(title, KitMatch::Text("第 1 行"))->visible);
        // Widgets outside any scroll area are left alone.
        r = d.reveal(title, KitMatch::Text("上方"));
        ASSERT_TRUE(r) << r;
        EXPECT_EQ(r.answer["steps"], 0);
    });
}

// Records what the pointer does to it, as the subtitle windows' drag layer takes it.
class PointerRecorder final : public kit::CustomWidget, public kit::Draggable, public kit::Tappable {
public:
    // Atomic because the widget's handlers write them while the driver thread reads them. dx and
    // dy add up the movement of a whole drag and are not reset between drags.
    std::atomic<int> taps{0}, drags{0}, dragEnds{0};
    std::atomic<float> dx{0}, dy{0};
    void Tapped(const kit::PointerEvent&) override { taps++; }
    void Dragged(const kit::PointerEvent& e) override {
        drags++;
        // The load and the store are two separate steps, so the sum is right as long as a single
        // thread delivers the pointer events.
        dx = dx.load() + e.dx;
        dy = dy.load() + e.dy;
    }
    void DragEnd() override { dragEnds++; }

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override {
        // A plain rectangle that fills the widget gives it something to draw. The small minimum
        // lets the surrounding stack decide the real size.
        struct R final : kit::WidgetRenderer {
            std::shared_ptr<kit::Rectangle> rect = std::make_shared<kit::Rectangle>(core::Rgba{40, 40, 40, 255});
            void Layout(kit::SizeF size) override { rect->Resize(size); }
            kit::SizeF MinSize() override { return {10, 10}; }
            void Refresh() override {}
            kit::Objects GetObjects() override { return {rect}; }
        };
        return std::make_unique<R>();
    }
};

TEST_F(DriverTest, PointerStepsDragACustomWidgetAndMoveTheCursorTheWindowsRead) {
    auto layer = std::make_shared<PointerRecorder>();
    layer->SetID("drag layer");
    std::string title = uniqueTitle("driver drag");
    // The layer is the sole content and fills the window, so a drag of 30 pixels from its centre,
    // about 150 in from either side, never leaves it.
    window(title, kit::NewStack({layer}), {300, 160});
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        auto l = d.one(title, KitMatch::ID("drag layer"));
        ASSERT_TRUE(l && l->visibleRect) << d.lastError();
        EXPECT_EQ(l->kind, "custom");
        ASSERT_TRUE(d.tap(title, KitMatch::ID("drag layer")));
        EXPECT_EQ(layer->taps.load(), 1);
        double x = l->visibleRect->centerX(), y = l->visibleRect->centerY();
        ASSERT_TRUE(d.pointer(title, "move", x, y));
        ASSERT_TRUE(d.pointer(title, "down", x, y));
        // Each step moves 3 to the left and 1 down from the step before, so ten steps end at x -
        // 30 and y + 10.
        for (int i = 1; i <= 10; i++) {
            ASSERT_TRUE(d.pointer(title, "move", x - 3 * i, y + i));
            // The cursor position that the drag layer's poller reads follows the driver's pointer.
            kit::CursorPosition c = kit::cursorPosition();
            EXPECT_TRUE(c.valid);
            // The centre may fall on half a pixel. It is cut to a whole number before the offset
            // is taken off: from 1450.5, the first step must read 1447.
            EXPECT_EQ(c.x, static_cast<int>(x) - 3 * i);
            EXPECT_EQ(c.y, static_cast<int>(y) + i);
        }
        // Released where the last move ended, so the release adds nothing to the sums checked
        // below.
        ASSERT_TRUE(d.pointer(title, "up", x - 30, y + 10));
        EXPECT_EQ(layer->dragEnds.load(), 1);
        EXPECT_NEAR(layer->dx.load(), -30, 0.5);
        EXPECT_NEAR(layer->dy.load(), 10, 0.5);
        // The 1 is from the tap before the drag, so it also shows that press and release on the
        // same widget are no tap once the pointer has dragged between them.
        EXPECT_EQ(layer->taps.load(), 1) << "a drag is no tap";
    });
}

// The account pop-up as the console builds it: a column of buttons under the "账户" button; each
// button closes the pop-up, then acts.
TEST_F(DriverTest, PopUpButtonsGetTheirReleaseAndATapOutsideClosesIt) {
    const std::vector<std::string> actions = {"修改密码", "消费记录", "退出登录", "关闭"};
    std::mutex mu;
    std::vector<std::string> ran;
    // Declared before the buttons because their handlers refer to it, but filled only after the
    // column is built. That is sound because a handler cannot run until the pop-up is shown.
    std::shared_ptr<kit::PopUp> popup;
    auto anchor = std::make_shared<kit::Button>("账户");
    std::string title = uniqueTitle("driver popup");
    auto w = window(title, kit::NewVBox({kit::NewHBox({std::make_shared<kit::Spacer>(), anchor}), std::make_shared<kit::Spacer>()}),
                    {520, 360});
    kit::Objects column;
    auto heading = std::make_shared<kit::Label>("账户");
    heading->SetAlignment(kit::TextAlign::Center);
    heading->SetBold(true);
    column.push_back(heading);
    column.push_back(std::make_shared<kit::Separator>());
    for (auto& a : actions) {
        // The action's text is copied into each handler, while the pop-up, the lock and the list
        // are shared by reference. Hiding comes first, so once an action is in the list its pop-up
        // has already been told to close.
        auto b = std::make_shared<kit::Button>(a, [&, a] {
            popup->Hide();
            std::lock_guard lock(mu);
            ran.push_back(a);
        });
        if (a == "退出登录") b->SetImportance(kit::Importance::Danger);
        // The zero leaves the height to the button, and the fixed width of 200 makes the column's
        // buttons equally wide.
        column.push_back(kit::NewFixedCell(200, 0, b));
    }
    auto content = kit::NewStack({std::make_shared<kit::Rectangle>(core::Rgba{255, 255, 255, 255}), kit::NewPadded(kit::NewVBox(column))});
    content->SetID("account_popup");
    popup = std::make_shared<kit::PopUp>(content, w);
    anchor->SetOnTapped([&] {
        kit::PointF p = w->Canvas().AbsolutePositionOf(*anchor);
        // Opens under the anchor with a gap of 6 and well to its left, because the anchor stands
        // at the window's right edge. For an anchor at (460, 4) that is 28 high, the pop-up starts
        // at (300, 38).
        popup->ShowAtPosition({p.x - 160, p.y + anchor->Size().height + 6});
    });
    // Hands back a copy made under the lock, so the caller can look at it while handlers go on
    // adding.
    auto ranSoFar = [&] {
        std::lock_guard lock(mu);
        return ran;
    };
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        // Tapped by kind as well as by text, since the heading inside the pop-up carries the same
        // word as the anchor. The sync at the end lets the pop-up be laid out before a test aims
        // at its buttons.
        auto open = [&] {
            ASSERT_TRUE(d.tap(title, KitMatch::Text("账户").ofKind("button")));
            auto sw = d.window(title);
            ASSERT_TRUE(sw && sw->hasLayer("popup"));
            EXPECT_EQ(sw->layers.back().id, "account_popup");
            ASSERT_TRUE(d.sync(title));
        };
        auto isOpen = [&] { return d.window(title)->hasLayer("popup"); };

        for (std::size_t i = 0; i < actions.size(); i++) {
            SCOPED_TRACE(actions[i]);
            open();
            auto b = d.one(title, KitMatch::Text(actions[i]).inLayer("popup"));
            ASSERT_TRUE(b && b->visible) << d.lastError();
            ASSERT_TRUE(d.tap(title, KitMatch::Text(actions[i]).inLayer("popup")));
            // Exactly one more entry per round: fewer means that the release was lost, more means
            // that one tap ran two actions.
            EXPECT_EQ(ranSoFar().size(), i + 1) << "the button got no release";
            // The size is tested again because the check above does not stop the test, and back()
            // on an empty list is undefined.
            if (ranSoFar().size() == i + 1) { EXPECT_EQ(ranSoFar().back(), actions[i]); }
            EXPECT_FALSE(isOpen());
            // Cleans up after a failed round, so that the next one does not start with the pop-up
            // already open and fail for the wrong reason.
            if (isOpen()) popup->Hide();
        }

        // A tap outside closes it and reaches no button of it.
        open();
        auto win = d.window(title);
        // tapAt takes window coordinates, unlike the pointer steps below, which add the window's
        // origin themselves. The lower left corner is used because the pop-up hangs from the upper
        // right.
        ASSERT_TRUE(d.tapAt(title, 20, win->rect->height - 20));
        EXPECT_FALSE(isOpen());
        EXPECT_EQ(ranSoFar().size(), actions.size());

        // Pressed on a button and released outside: no tap, neither of the button nor outside.
        open();
        auto b = d.one(title, KitMatch::Text("关闭").inLayer("popup"));
        ASSERT_TRUE(b && b->visibleRect);
        ASSERT_TRUE(d.pointer(title, "move", b->visibleRect->centerX(), b->visibleRect->centerY()));
        ASSERT_TRUE(d.pointer(title, "down", b->visibleRect->centerX(), b->visibleRect->centerY()));
        ASSERT_TRUE(d.pointer(title, "move", win->rect->x + 20, win->rect->y + win->rect->height - 20));
        ASSERT_TRUE(d.pointer(title, "up", win->rect->x + 20, win->rect->y + win->rect->height - 20));
        // Closing takes a press and a release outside; a press that began on a button inside does
        // not count, even though it ended at the same corner as the tap above.
        EXPECT_TRUE(isOpen());
        EXPECT_EQ(ranSoFar().size(), actions.size());
        // And code closes it.
        popup->Hide();
        EXPECT_FALSE(isOpen());
    });
}

// The pixels of a widget as the window shows them (0xRRGGBB, rows top to bottom).
struct Pixels {
    // Width and height stay 0 when there is no picture, which is what callers test before they
    // read any pixel.
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    // Rows follow one another without padding, so (x, y) is at y * width + x. There is no range
    // check; the caller has to stay inside the picture.
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
    // Dark means that the three channels add up to less than 420, an average below 140: black (0)
    // is ink, white (765) is not. This suits dark text on a light background and nothing else.
    static bool ink(std::uint32_t c) { return ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 3 * 140; }
    // Columns [first, last] with ink in rows [y0, y1); empty when there is none.
    std::optional<std::pair<int, int>> inkColumns(int y0, int y1, int x0 = 0, int x1 = -1) const {
        // A negative end stands for the full width. Rows are clamped to the picture in the loop
        // below, columns are not.
        if (x1 < 0) x1 = width;
        std::optional<std::pair<int, int>> out;
        for (int y = std::max(0, y0); y < std::min(height, y1); y++)
            for (int x = x0; x < x1; x++)
                if (ink(at(x, y))) {
                    if (!out) out = std::make_pair(x, x);
                    out->first = std::min(out->first, x);
                    out->second = std::max(out->second, x);
                }
        return out;
    }
    void dump(const std::string& path) const {
        std::ofstream f(path, std::ios::binary);
        f << "P6\n" << width << " " << height << "\n255\n";
        for (auto c : px) f << static_cast<char>(c >> 16) << static_cast<char>(c >> 8) << static_cast<char>(c);
    }
};

// The rectangle comes in root coordinates, but the capture wants them relative to the window, so
// the window's origin is taken off: 1308 in a window at 1300 becomes 8. A window that is not found
// gives an empty picture.
Pixels capture(X11Driver& x, const std::string& title, const KitRect& r) {
    Pixels p;
    auto xw = x.findWindow(title);
    if (!xw) return p;
    auto g = x.geometry(*xw);
    p.width = static_cast<int>(r.width);
    p.height = static_cast<int>(r.height);
    p.px = x.capture(*xw, static_cast<int>(r.x) - g.x, static_cast<int>(r.y) - g.y, p.width, p.height);
    // A capture of another size than asked for is reported as empty, because at() would otherwise
    // read the wrong pixels or run past the end.
    if (p.px.size() != static_cast<std::size_t>(p.width) * p.height) p.width = p.height = 0;
    return p;
}

// Measures where the dark pixels of each line begin and end, since the widget's reported text and
// rectangle are the same whichever way its lines are aligned.
TEST_F(DriverTest, WrappedLabelsAlignEachLine) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    // 26 characters of 14 px in 232 px: a line of 16 and one of 10; or two lines by a line feed.
    const std::string prompt = "请先登录后再使用，登录之后即可开始实时翻译与字幕投屏";
    struct Case {
        kit::TextAlign align;
        const char* id;
        std::string text;
    };
    const Case cases[] = {{kit::TextAlign::Center, "centre", prompt},
                          {kit::TextAlign::Trailing, "trailing", prompt},
                          {kit::TextAlign::Leading, "leading", prompt},
                          {kit::TextAlign::Center, "line feed", "验证码已发送至邮箱\n请查收"}};
    kit::Objects rows;
    for (auto& c : cases) {
        auto l = std::make_shared<kit::Label>(c.text);
        l->SetWrapping(kit::Wrapping::Word);
        l->SetAlignment(c.align);
        l->SetID(c.id);
        // The cell fixes the width at 240, which decides where the text wraps, and leaves the
        // height to the label, so that the number of lines can be read from it.
        rows.push_back(kit::NewFixedCell(240, 0, l));
    }
    rows.push_back(std::make_shared<kit::Spacer>());
    std::string title = uniqueTitle("driver wrap");
    window(title, kit::NewVBox(rows), {300, 360});
    runWith([&] {
        KitDriver d(m_socket);
        connectAndWait(d, title);
        const float pad = 4, line = 14;
        for (auto& c : cases) {
            SCOPED_TRACE(c.id);
            auto l = d.one(title, KitMatch::ID(c.id));
            ASSERT_TRUE(l && l->rect) << d.lastError();
            Pixels px = capture(x, title, *l->rect);
            ASSERT_GT(px.width, 0);
            // Two lines make a label 2 * 4 + 2 * 14 = 36 high, and (36 - 8) / 14 gives 2 again.
            int lines = static_cast<int>((l->rect->height - 2 * pad) / line);
            ASSERT_EQ(lines, 2) << "the label is not as high as its wrapped text";
            std::vector<std::pair<int, int>> ink;
            for (int i = 0; i < lines; i++) {
                int top = static_cast<int>(pad + i * line);
                // Looks at the middle 8 of a line's 14 rows, so that nothing of the neighbouring
                // line is counted: rows 7 to 14 for the first line and 21 to 28 for the second.
                auto cols = px.inkColumns(top + 3, top + 11);
                ASSERT_TRUE(cols) << "line " << i << " shows nothing";
                ink.push_back(*cols);
            }
            if (c.text == prompt) {
                // Sixteen characters take 224 pixels and ten take 140, a difference of 84; 80
                // leaves a little room for the blank edges of the glyphs. The text with a line
                // feed has lines of 9 and 3 characters and is left out.
                EXPECT_GT(ink[0].second - ink[0].first, ink[1].second - ink[1].first + 80) << "not wrapped 16 + 10";
            }
            // For a label 240 wide these are 4, 236 and 120.
            const double left = pad, right = px.width - pad, middle = px.width / 2.0;
            for (int i = 0; i < lines; i++) {
                // Both columns are inclusive, hence the 1: ink from 8 to 231 has its centre at (8
                // + 231 + 1) / 2 = 120. The tolerance of 4 below allows for the blank edges of the
                // first and last glyph.
                double centre = (ink[i].first + ink[i].second + 1) / 2.0;
                if (c.align == kit::TextAlign::Center) { EXPECT_NEAR(centre, middle, 4) << "line " << i; }
                if (c.align == kit::TextAlign::Trailing) { EXPECT_NEAR(ink[i].second + 1, right, 4) << "line " << i; }
                if (c.align == kit::TextAlign::Leading) { EXPECT_NEAR(ink[i].first, left, 4) << "line " << i; }
            }
        }
    });
}

// Pixels that stand out from the region's most common colour (its background).
int standOut(const Pixels& p, int x0, int y0, int x1, int y1) {
    // Counting the colours finds the background without knowing the theme, which a fixed limit for
    // dark pixels could not do on a dark one.
    std::map<std::uint32_t, int> counts;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) counts[p.at(x, y)]++;
    if (counts.empty()) return 0;
    // The background is taken to be the colour that occurs most, so the region has to be mostly
    // empty around its text. An empty region has already returned 0, because there would be no
    // element to read here.
    std::uint32_t bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // The sum of the channels, from 0 to 765. With a background of (12, 12, 12), which is 36, a
    // pixel counts once its sum is above 186; one of (22, 22, 22), which is 66, does not.
    auto lum = [](std::uint32_t c) { return static_cast<int>(((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)); };
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (std::abs(lum(p.at(x, y)) - lum(bg)) > 150) n++;
    return n;
}

// A theme whose placeholder colour is the inputs' own background, as the console's is.
class PlaceholderLikeBackgroundTheme final : public kit::DefaultTheme {
public:
    // Names not listed here fall through to the default theme, asked for its dark variant whatever
    // variant the caller wanted, so that their colours fit the dark ones set here.
    core::Rgba Color(std::string_view name, kit::ThemeVariant) const override {
        for (const char* n : {"button", "placeholder", "inputBackground", "menuBackground", "disabledButton"})
            if (name == n) return {12, 12, 12, 255};
        if (name == "background" || name == "separator") return {22, 22, 22, 255};
        if (name == "disabled") return {178, 178, 178, 255};
        return kit::DefaultTheme::Color(name, kit::ThemeVariant::Dark);
    }
};

TEST_F(DriverTest, ASelectShowsItsPlaceholderAndArrowWithOrWithoutOptions) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    struct Case {
        const char* theme;
        bool dark;
    };
    for (Case tc : {Case{"default", false}, Case{"placeholder as background", true}}) {
        SCOPED_TRACE(tc.theme);
        // A theme belongs to an application and an application runs once, so each theme gets a new
        // one, as well as its own folder and socket.
        TearDown();
        SetUp();
        if (tc.dark) app->SetTheme(std::make_shared<PlaceholderLikeBackgroundTheme>());
        auto none = std::make_shared<kit::Select>(std::vector<std::string>{});
        none->SetPlaceholder("API");
        none->SetID("no options");
        auto unpicked = std::make_shared<kit::Select>(std::vector<std::string>{"DashScope", "DeepL API Pro"});
        unpicked->SetPlaceholder("API");
        unpicked->SetID("nothing picked");
        auto picked = std::make_shared<kit::Select>(std::vector<std::string>{"DashScope", "DeepL API Pro"});
        // Puts one select in the state where its text is a value and not a placeholder, for
        // comparison with the other two.
        picked->SetSelectedSilently("DashScope");
        picked->SetID("picked");
        auto multi = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
        multi->SetPlaceholder("每行输入一个敏感词");
        multi->SetID("multi");
        std::string title = uniqueTitle("driver select");
        window(title, kit::NewVBox({kit::NewGrid(3, {none, unpicked, picked}), multi, std::make_shared<kit::Spacer>()}), {600, 200});
        runWith([&] {
            KitDriver d(m_socket);
            connectAndWait(d, title);
            for (const char* id : {"no options", "nothing picked", "picked"}) {
                SCOPED_TRACE(id);
                auto sel = d.one(title, KitMatch::ID(id));
                ASSERT_TRUE(sel && sel->rect) << d.lastError();
                EXPECT_EQ(sel->text, std::string(id) == "picked" ? "DashScope" : "API");
                Pixels px = capture(x, title, *sel->rect);
                ASSERT_GT(px.width, 0);
                // The arrow is looked for in a square at the right end, as wide as the select is
                // high. For one of 190 by 28, the text is sought in columns 4 to 161 and the arrow
                // in 164 to 187, clear of the border on either side.
                int h = px.height, arrow = std::min(px.width, h);
                // The reported text was right before this line already; the pixels show whether it
                // can also be seen, which the dark theme puts to the test with a placeholder in
                // the colour of its background.
                EXPECT_GT(standOut(px, 4, 2, px.width - arrow, h - 2), 15) << "no text shows";
                EXPECT_GT(standOut(px, px.width - arrow + 2, 2, px.width - 2, h - 2), 10) << "no arrow shows";
            }
            auto m = d.one(title, KitMatch::ID("multi"));
            ASSERT_TRUE(m && m->rect) << d.lastError();
            Pixels px = capture(x, title, *m->rect);
            ASSERT_GT(px.width, 0);
            // The placeholder stands in the first line at the left, so rows 4 to 23 of the left
            // half are enough. The entry has to be at least 24 high, since the pixels are read
            // without a range check.
            EXPECT_GT(standOut(px, 4, 4, px.width / 2, 24), 15) << "the multi-line placeholder does not show";
        });
    }
}

}  // namespace
}  // namespace orvanta::testing
