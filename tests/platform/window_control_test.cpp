// Native window control against a real X server, window manager (openbox) and compositor
// (picom): what the calls change is read back from the server on a connection of the test's own.
#include "platform/window_control.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/glfw_host.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;
using testing::GlfwHost;
using testing::GlfwTestWindow;

class WindowControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs DISPLAY";
        m_host = std::make_unique<GlfwHost>();
        ASSERT_TRUE(m_host->ok());
        m_probe = XOpenDisplay(nullptr);
        ASSERT_NE(m_probe, nullptr);
        ConfigureWindowControl({});
    }
    void TearDown() override {
        ConfigureWindowControl({});
        m_host.reset();
        if (m_probe != nullptr) XCloseDisplay(m_probe);
    }

    GlfwHost& host() { return *m_host; }

    bool hasState(const GlfwTestWindow& w, const std::string& name) {
        auto states = x11::netWmState(m_probe, w.xwindow());
        return states && std::ranges::find(*states, name) != states->end();
    }

    long opacityProperty(const GlfwTestWindow& w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_probe, w.xwindow(), XInternAtom(m_probe, "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data);
        long value = count == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : -1;
        if (data != nullptr) XFree(data);
        return value;
    }

    // Position of the window's frame in the root's stacking order (higher is nearer the top).
    int stackIndex(const GlfwTestWindow& w) {
        auto top = x11::topLevelAncestor(m_probe, w.xwindow());
        auto order = x11::stackingOrder(m_probe);
        if (!top || !order) return -1;
        auto it = std::ranges::find(*order, *top);
        return it == order->end() ? -1 : static_cast<int>(it - order->begin());
    }
    bool above(const GlfwTestWindow& a, const GlfwTestWindow& b) { return stackIndex(a) > stackIndex(b); }

    // Where the server last reported the window (GetPosition and GetOuterSize answer with what an
    // outstanding request of ours asked for).
    bool positionIs(GlfwTestWindow& w, int x, int y) {
        const auto g = w.nativeGeometry();
        return g.valid && g.contentX - g.frameLeft == x && g.contentY - g.frameTop == y;
    }
    bool outerSizeIs(GlfwTestWindow& w, int width, int height) {
        const auto g = w.nativeGeometry();
        return g.valid && g.contentWidth + g.frameLeft + g.frameRight == width &&
               g.contentHeight + g.frameTop + g.frameBottom == height;
    }

    std::unique_ptr<GlfwHost> m_host;
    Display* m_probe = nullptr;
};

TEST_F(WindowControlTest, OuterGeometryIsPresetBeforeShowAndSetWithFrameCorrection) {
    GlfwTestWindow& bare = host().window(/*undecorated=*/true, 333, 222, 300, 180);
    EXPECT_TRUE(host().pumpUntil([&] { return positionIs(bare, 333, 222); }))
        << "at " << GetPosition(&bare)->x << "," << GetPosition(&bare)->y;
    EXPECT_EQ(GetOuterSize(&bare).value_or(OuterSize{}), (OuterSize{300, 180}));

    GlfwTestWindow& framed = host().window(/*undecorated=*/false, 400, 300, 320, 200);
    ASSERT_TRUE(host().pumpUntil([&] { return framed.nativeGeometry().frameTop > 0; })) << "no WM frame";
    kit::NativeGeometry g = framed.nativeGeometry();

    ASSERT_TRUE(host().call([&] { return SetPosition(&framed, 500, 400); }));
    EXPECT_TRUE(host().pumpUntil([&] { return positionIs(framed, 500, 400); }));
    g = framed.nativeGeometry();
    EXPECT_EQ(g.contentX, 500 + g.frameLeft);
    EXPECT_EQ(g.contentY, 400 + g.frameTop);

    ASSERT_TRUE(host().call([&] { return SetOuterBounds(&framed, 600, 450, 400, 300); }));
    EXPECT_TRUE(host().pumpUntil([&] { return positionIs(framed, 600, 450) && outerSizeIs(framed, 400, 300); }));
    g = framed.nativeGeometry();
    EXPECT_EQ(g.contentWidth, 400 - g.frameLeft - g.frameRight);
    EXPECT_EQ(g.contentHeight, 300 - g.frameTop - g.frameBottom);
}

// Under a window manager that publishes _NET_WORKAREA, the work area is its entry for the desktop
// shown; it always lies on the screen.
TEST_F(WindowControlTest, WorkAreaIsTheWindowManagersEntryOnTheScreen) {
    auto area = GetWorkArea();
    ASSERT_TRUE(area) << area.error().text();
    const int screen = DefaultScreen(m_probe);
    EXPECT_GE(area->x, 0);
    EXPECT_GE(area->y, 0);
    EXPECT_GT(area->width, 0);
    EXPECT_GT(area->height, 0);
    EXPECT_LE(area->right(), DisplayWidth(m_probe, screen));
    EXPECT_LE(area->bottom(), DisplayHeight(m_probe, screen));
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(m_probe, DefaultRootWindow(m_probe), XInternAtom(m_probe, "_NET_WORKAREA", False), 0, 4, False,
                       XA_CARDINAL, &type, &format, &count, &after, &data);
    if (count == 4) {
        const long* v = reinterpret_cast<const long*>(data);
        EXPECT_EQ(*area, (x11::Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                    static_cast<int>(v[3])}));
    }
    if (data != nullptr) XFree(data);
}

// The work area and the pointer are read from other threads (placement, drags) while the main
// thread's own requests meet errors its handler expects: GLFW traps the frame translation of a
// window whose frame the window manager has just destroyed, and the handler it leaves behind is
// the default one, which ends the process. Every such error must reach the handler the main
// thread set; a read that swapped the process's handler for its own, even for a moment, takes
// some of them or restores the wrong one.
TEST_F(WindowControlTest, ReadsFromOtherThreadsLeaveTheMainThreadsErrorHandlerAlone) {
    static std::atomic<int> badWindows{0};
    badWindows = 0;
    const ::Window gone = XCreateSimpleWindow(m_probe, DefaultRootWindow(m_probe), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(m_probe, gone);
    XSync(m_probe, False);
    XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent* ev) {
        if (ev->error_code == BadWindow) badWindows.fetch_add(1);
        return 0;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, failedReads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (!GetWorkArea() || !GetCursorPosition()) failedReads.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    int requests = 0;
    for (; requests < 300 || reads.load() < 300; ++requests) {
        XWindowAttributes attrs{};
        XGetWindowAttributes(m_probe, gone, &attrs);
    }
    stop = true;
    reader.join();
    XSetErrorHandler(before);
    EXPECT_EQ(badWindows.load(), requests) << "errors of the main thread's requests went elsewhere";
    EXPECT_EQ(failedReads.load(), 0);
}

TEST_F(WindowControlTest, FloatingAndOpacityReachTheServer) {
    ASSERT_TRUE(x11::compositorActive(m_probe)) << "picom is not running";
    GlfwTestWindow& w = host().window(true, 100, 100);

    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&w, true); }));
    EXPECT_TRUE(host().pumpUntil([&] { return hasState(w, "_NET_WM_STATE_ABOVE"); }));

    // The WM drops _NET_WM_STATE on unmap; the map hook puts ABOVE back.
    w.hide();
    host().pumpUntil([&] { return !hasState(w, "_NET_WM_STATE_ABOVE"); }, 1s);
    w.show();
    EXPECT_TRUE(host().pumpUntil([&] { return hasState(w, "_NET_WM_STATE_ABOVE"); }));

    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&w, false); }));
    EXPECT_TRUE(host().pumpUntil([&] { return !hasState(w, "_NET_WM_STATE_ABOVE"); }));

    ASSERT_TRUE(host().call([&] { return SetOpacity(&w, 0.5); }));
    EXPECT_TRUE(host().pumpUntil([&] { return opacityProperty(w) == 0x7FFFFFFF; })) << opacityProperty(w);
    // Opaque: GLFW writes 0xFFFFFFFF or removes the property.
    ASSERT_TRUE(host().call([&] { return SetOpacity(&w, 1.7); }));
    EXPECT_TRUE(host().pumpUntil([&] {
        long v = opacityProperty(w);
        return v == 0xFFFFFFFF || v == -1;
    })) << opacityProperty(w);
}

TEST_F(WindowControlTest, ColorKeyNeedsTheRendererAndATransparentFramebuffer) {
    std::optional<core::Rgba> key;
    int calls = 0;
    ConfigureWindowControl({.colorKeyRenderer = [&](kit::NativeWindow&, std::optional<core::Rgba> k) {
        key = k;
        ++calls;
    }});
    GlfwTestWindow& keyed = host().window(true, 100, 100);
    GlfwTestWindow& opaque = host().window(false, 500, 100);

    auto on = host().call([&] { return SetColorKey(&keyed, {1, 2, 3, 255}, true); });
    // Mesa under Xvfb offers an ARGB visual; without one the key must fail like the opaque window.
    if (keyed.transparentFramebuffer()) {
        EXPECT_TRUE(on) << on.error().text();
        EXPECT_EQ(key, (core::Rgba{1, 2, 3, 255}));
        auto snap = host().call([&] { return VisibilityState(&keyed); });
        ASSERT_TRUE(snap);
        EXPECT_TRUE(snap->layered);
        EXPECT_EQ(snap->colorKey, 0x030201u);
    } else {
        EXPECT_FALSE(on);
    }

    // A window without an alpha channel keeps an opaque background and says why.
    auto denied = host().call([&] { return SetColorKey(&opaque, {1, 2, 3, 255}, true); });
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().text(), "SetColorKey failed: the window has no transparent framebuffer");
    EXPECT_EQ(key, std::nullopt);

    ASSERT_TRUE(host().call([&] { return SetColorKey(&keyed, {1, 2, 3, 255}, false); }));
    EXPECT_EQ(key, std::nullopt);
    EXPECT_GE(calls, 2);
}

TEST_F(WindowControlTest, StackingFollowsFrontBackAndTheTwoWaysOutOfAlwaysOnTop) {
    GlfwTestWindow& a = host().window(true, 200, 200);
    GlfwTestWindow& b = host().window(true, 260, 260);

    ASSERT_TRUE(host().call([&] { return BringToFront(&a); }));
    EXPECT_TRUE(host().pumpUntil([&] { return above(a, b); }));
    ASSERT_TRUE(host().call([&] { return SendToBack(&a); }));
    EXPECT_TRUE(host().pumpUntil([&] { return above(b, a); }));

    // A pulse to the front ends without sending the window to the bottom.
    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&a, true); }));
    ASSERT_TRUE(host().pumpUntil([&] { return above(a, b) && hasState(a, "_NET_WM_STATE_ABOVE"); }));
    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&a, false, LeaveTop::keepStacking); }));
    ASSERT_TRUE(host().pumpUntil([&] { return !hasState(a, "_NET_WM_STATE_ABOVE"); }));
    host().settle(200ms);
    EXPECT_TRUE(above(a, b));

    // The explicit toggle does.
    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&a, true); }));
    ASSERT_TRUE(host().pumpUntil([&] { return hasState(a, "_NET_WM_STATE_ABOVE"); }));
    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&a, false); }));
    EXPECT_TRUE(host().pumpUntil([&] { return above(b, a); }));

    // The background window goes below everything else and stays there.
    ASSERT_TRUE(host().call([&] { return SetNoActivate(&b, true); }));
    ASSERT_TRUE(host().call([&] { return SendToBack(&b); }));
    EXPECT_TRUE(host().pumpUntil([&] { return hasState(b, "_NET_WM_STATE_BELOW") && above(a, b); }));
    ASSERT_TRUE(host().call([&] { return BringToFront(&b); }));
    host().settle(200ms);
    EXPECT_TRUE(above(a, b));
}

TEST_F(WindowControlTest, VisibilitySnapshotFollowsIconifyAndUnmap) {
    GlfwTestWindow& w = host().window(true, 150, 120, 300, 200);
    auto snapshot = [&] { return host().call([&] { return VisibilityState(&w); }); };
    auto waitFor = [&](auto pred) {
        return host().pumpUntil([&] {
            auto s = snapshot();
            return s && pred(*s);
        });
    };

    ASSERT_TRUE(waitFor([](const VisibilitySnapshot& s) { return s.visible && !s.minimized; }));
    auto s = snapshot();
    EXPECT_EQ(std::tuple(s->x, s->y, s->width, s->height), std::tuple(150, 120, 300, 200));

    glfwIconifyWindow(w.glfw());
    EXPECT_TRUE(waitFor([](const VisibilitySnapshot& s) { return s.minimized && s.visible; }));
    EXPECT_FALSE(GetPosition(&w)) << "an iconified window has no position";

    glfwRestoreWindow(w.glfw());
    EXPECT_TRUE(waitFor([](const VisibilitySnapshot& s) { return s.visible && !s.minimized; }));

    w.hide();
    EXPECT_TRUE(waitFor([](const VisibilitySnapshot& s) { return !s.visible && !s.minimized; }));
}

class ManualChangeTest : public WindowControlTest {
protected:
    void SetUp() override {
        WindowControlTest::SetUp();
        if (IsSkipped()) return;
        ConfigureWindowControl({.clock = &m_clock, .postToUi = [this](std::function<void()> fn) {
                                    std::lock_guard lock(m_mu);
                                    m_posted.push_back(std::move(fn));
                                }});
    }
    std::size_t posted() {
        std::lock_guard lock(m_mu);
        return m_posted.size();
    }
    // Another client moves the window, as the WM or a user's tool would.
    void foreignMove(GlfwTestWindow& w, int x, int y) {
        XMoveWindow(m_probe, w.xwindow(), x, y);
        XFlush(m_probe);
        ASSERT_TRUE(host().pumpUntil([&] {
            auto g = w.nativeGeometry();
            return g.contentX == x && g.contentY == y;
        }));
    }

    orvanta::testing::ManualClock m_clock;
    std::mutex m_mu;
    std::vector<std::function<void()>> m_posted;
};

TEST_F(ManualChangeTest, FinishedAfterAQuietPeriodWithoutForeignChanges) {
    GlfwTestWindow& w = host().window(true, 300, 300);
    std::atomic<int> finished{0};
    ASSERT_TRUE(host().call([&] { return SetManualChangeCallback(&w, [&] { ++finished; }); }));

    foreignMove(w, 700, 500);
    m_clock.advance(299ms);
    EXPECT_EQ(posted(), 0u);
    foreignMove(w, 720, 510);  // still moving: the quiet period starts again
    m_clock.advance(299ms);
    EXPECT_EQ(posted(), 0u);
    m_clock.advance(2ms);
    ASSERT_EQ(posted(), 1u);
    m_posted.front()();  // the UI thread's turn
    EXPECT_EQ(finished.load(), 1);

    // Our own moves are not manual changes.
    ASSERT_TRUE(host().call([&] { return SetPosition(&w, 100, 100); }));
    ASSERT_TRUE(host().pumpUntil([&] { return positionIs(w, 100, 100); }));
    m_clock.advance(1s);
    EXPECT_EQ(posted(), 1u);

    // The release after the toolkit's own edge resize reports at once, and only once.
    foreignMove(w, 660, 470);
    w.endResize();
    EXPECT_EQ(posted(), 2u);
    m_clock.advance(1s);
    EXPECT_EQ(posted(), 2u);

    // Removing the callback stops further reports.
    ASSERT_TRUE(host().call([&] { return SetManualChangeCallback(&w, nullptr); }));
    foreignMove(w, 640, 480);
    m_clock.advance(1s);
    EXPECT_EQ(posted(), 2u);
}

// A request of ours that the window manager answers otherwise than asked (it keeps the window
// inside the screen) is still ours: no manual change is reported for it. Until the answer the
// geometry read back is the one asked for, as a synchronous move would give it.
TEST_F(ManualChangeTest, TheWindowManagersAnswerToOurRequestIsNoManualChange) {
    GlfwTestWindow& w = host().window(true, 300, 300);
    ASSERT_TRUE(host().call([&] { return SetManualChangeCallback(&w, [] {}); }));
    const int screenBottom = DisplayHeight(m_probe, DefaultScreen(m_probe));
    const x11::Point asked{100, screenBottom - 300};

    // At the screen's bottom, then one pixel taller than the room left under it.
    ASSERT_TRUE(host().call([&] { return SetOuterBounds(&w, asked.x, asked.y, 320, 300); }));
    ASSERT_TRUE(host().pumpUntil([&] { return positionIs(w, asked.x, asked.y) && outerSizeIs(w, 320, 300); }));
    ASSERT_TRUE(host().call([&] { return SetOuterBounds(&w, asked.x, asked.y, 320, 301); }));
    EXPECT_EQ(GetPosition(&w).value_or(x11::Point{}), asked);
    EXPECT_EQ(GetOuterSize(&w).value_or(OuterSize{}), (OuterSize{320, 301}));
    ASSERT_TRUE(host().pumpUntil([&] { return outerSizeIs(w, 320, 301); }));
    ASSERT_TRUE(host().pumpUntil([&] { return w.nativeGeometry().contentY + 301 <= screenBottom; }))
        << "the window manager left the window reaching past the screen's bottom: nothing to answer otherwise";
    host().settle();
    m_clock.advance(1s);
    EXPECT_EQ(posted(), 0u) << "the window manager's answer to our request was taken for a manual change";

    // Put back inside, as asked: read back as the server reports it.
    ASSERT_TRUE(host().call([&] { return SetOuterBounds(&w, asked.x, asked.y, 320, 300); }));
    ASSERT_TRUE(host().pumpUntil([&] { return positionIs(w, asked.x, asked.y) && outerSizeIs(w, 320, 300); }));
    m_clock.advance(3s);
    EXPECT_EQ(GetPosition(&w).value_or(x11::Point{}), asked);
    EXPECT_EQ(posted(), 0u);

    // Long after our last request, a change of another client's is the operator's again.
    foreignMove(w, 150, 120);
    m_clock.advance(1s);
    EXPECT_EQ(posted(), 1u);
}

TEST_F(ManualChangeTest, ARecreatedNativeWindowStartsWithoutTheOldState) {
    GlfwTestWindow& w = host().window(true, 300, 300);
    ASSERT_TRUE(host().call([&] { return SetManualChangeCallback(&w, [] {}); }));
    ASSERT_TRUE(host().call([&] { return SetNoActivate(&w, true); }));
    ASSERT_TRUE(host().call([&] { return SetAlwaysOnTop(&w, true); }));

    w.destroyNative();
    w.create(320, 320, 320, 200);
    host().settle();
    EXPECT_FALSE(hasState(w, "_NET_WM_STATE_ABOVE"));

    // With the old no-activate flag this would mark the new window as the background window.
    ASSERT_TRUE(host().call([&] { return SendToBack(&w); }));
    host().settle(200ms);
    EXPECT_FALSE(hasState(w, "_NET_WM_STATE_BELOW"));

    // And the old callback is gone.
    foreignMove(w, 500, 400);
    m_clock.advance(1s);
    EXPECT_EQ(posted(), 0u);
}

}  // namespace
}  // namespace orvanta::platform
