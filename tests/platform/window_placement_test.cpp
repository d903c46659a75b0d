// Placing a settings window over its parent: the arithmetic, the size fallbacks and the retries
// before the last resort of centring on the screen.
#include "platform/window_placement.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;

// A kit window whose native window the main thread has not created yet.
class NotShownWindow final : public kit::NativeWindow {
public:
    bool nativeReady() const override { return false; }
    bool createdUndecorated() const override { return false; }
    bool transparentFramebuffer() const override { return false; }
    // Answers synchronously through the second callback and drops the first, so a caller learns of
    // the missing window before runNative returns.
    void runNative(std::function<void(const kit::NativeHandle&)>,
                   std::function<void(kit::NativeUnavailable)> unavailable) override {
        unavailable(kit::NativeUnavailable::NotCreated);
    }
    kit::NativeGeometry nativeGeometry() const override { return {}; }
    void setMapHook(std::function<void(const kit::NativeHandle&)>) override {}
    void setConfigureHook(std::function<void(const kit::NativeHandle&, const kit::NativeGeometry&)>) override {}
    void setResizeEndHook(std::function<void(const kit::NativeHandle&)>) override {}
};

TEST(WindowPlacement, ChildIsCentredOverTheParentAndClampedAtZero) {
    struct Case {
        const char* name;
        x11::Point parent;
        OuterSize parentSize, child;
        x11::Point want;
    };
    // Each axis is worked out alone: the parent's origin plus half the size difference. The
    // smaller child gets 100 + (800 - 400) / 2 = 300 and 50 + (600 - 300) / 2 = 200. A negative
    // difference counts as no offset, so the 1000 wide child stays at x = 100. The sum is then
    // held at zero: -500 + (800 - 200) / 2 = -200 becomes 0.
    const Case cases[] = {
        {"smaller child", {100, 50}, {800, 600}, {400, 300}, {300, 200}},
        {"wider child takes the left edge", {100, 50}, {800, 600}, {1000, 300}, {100, 200}},
        {"taller child takes the top edge", {100, 50}, {800, 600}, {400, 900}, {300, 50}},
        {"parent off the left edge", {-500, 10}, {800, 600}, {200, 100}, {0, 260}},
        {"odd difference rounds down", {0, 0}, {801, 601}, {400, 300}, {200, 150}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(childPositionOverParent(c.parent, c.parentSize, c.child), c.want) << c.name;
    }
}

TEST(WindowPlacement, ChildSizeFallsBackToContentThenCanvas) {
    NotShownWindow child;
    ChildWindowFallbacks f;
    // With no native size and no fallback set there is no size at all, and a null child gives the
    // same empty answer.
    EXPECT_EQ(childWindowOuterSize(&child, f), std::nullopt);
    EXPECT_EQ(childWindowOuterSize(nullptr, f), std::nullopt);

    // Fractions round to the nearest pixel: 640.4 becomes 640 and 480.5 becomes 481.
    f.canvasSize = [] { return std::optional(kit::SizeF{640.4f, 480.5f}); };
    EXPECT_EQ(childWindowOuterSize(&child, f), (OuterSize{640, 481}));
    // One unusable side rejects the whole content size; its width is not combined with the canvas
    // height.
    f.contentMinSize = [] { return std::optional(kit::SizeF{299.6f, 0.2f}); };  // rounds to 0: skipped
    EXPECT_EQ(childWindowOuterSize(&child, f), (OuterSize{640, 481}));
    // Once both sides are usable, the content size wins over the canvas, which is still set.
    f.contentMinSize = [] { return std::optional(kit::SizeF{299.6f, 120.0f}); };
    EXPECT_EQ(childWindowOuterSize(&child, f), (OuterSize{300, 120}));
}

TEST(WindowPlacement, UnknownParentGetsFiveTriesThenTheScreenCentre) {
    auto parent = std::make_shared<NotShownWindow>();
    auto child = std::make_shared<NotShownWindow>();
    std::mutex mu;
    std::vector<std::chrono::milliseconds> waits;
    std::promise<void> centred;
    ChildWindowFallbacks f;
    f.contentMinSize = [] { return std::optional(kit::SizeF{300, 200}); };
    // Records the delay instead of waiting, so the 930 ms of back-off cost the test no real time.
    // The lock is needed because the retries may call this from another thread.
    f.sleep = [&](std::chrono::milliseconds d) {
        std::lock_guard lock(mu);
        waits.push_back(d);
    };
    // A promise can be fulfilled only once, so a second centring would throw here.
    f.centerOnScreen = [&] { centred.set_value(); };

    // The direct call makes a single attempt and reports failure; the retries belong to the call
    // below.
    EXPECT_FALSE(centerChildOverParent(parent.get(), child.get(), f));
    positionChildWindowNearParent(parent, child, f);
    centred.get_future().wait();
    std::lock_guard lock(mu);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{30ms, 60ms, 120ms, 240ms, 480ms}));
}

// The retries hold neither window: one destroyed meanwhile ends them, without a further attempt
// on it and without the screen centre.
TEST(WindowPlacement, RetriesEndWithEitherWindow) {
    for (bool parentGoes : {false, true}) {
        SCOPED_TRACE(parentGoes ? "parent destroyed" : "child destroyed");
        auto parent = std::make_shared<NotShownWindow>();
        auto child = std::make_shared<NotShownWindow>();
        // Weak references let the test see whether the last owner has gone without keeping a
        // window alive itself.
        std::weak_ptr<NotShownWindow> weakParent = parent, weakChild = child;
        std::promise<void> firstSleep, windowGone, retriesEnded;
        std::shared_future<void> gone = windowGone.get_future().share();
        std::atomic<int> sleeps{0};
        std::atomic<bool> centred{false};
        // Destroyed with the retry thread's copy of the fallbacks, that is when the thread ends.
        struct EndSignal {
            std::promise<void>* ended;
            ~EndSignal() { ended->set_value(); }
        };
        auto endSignal = std::make_shared<EndSignal>(&retriesEnded);
        ChildWindowFallbacks f;
        // The signal is captured by value, so it lives exactly as long as the copies of this
        // function. The first sleep blocks until the window has been destroyed, which fixes the
        // order of events between the two threads.
        f.sleep = [&, gone, endSignal](std::chrono::milliseconds) {
            if (sleeps.fetch_add(1) == 0) {
                firstSleep.set_value();
                gone.wait();
            }
        };
        f.centerOnScreen = [&] { centred = true; };
        // Gives up the test's own reference; otherwise the signal could not fire while the test
        // waits for it below.
        endSignal.reset();

        // Moved rather than copied, so that no second owner of the signal stays behind in this
        // scope.
        positionChildWindowNearParent(parent, child, std::move(f));
        firstSleep.get_future().wait();
        (parentGoes ? parent : child).reset();
        // The retry thread is inside its first sleep here, so a strong reference held across the
        // sleep would show up as a window that has not expired.
        ASSERT_TRUE(parentGoes ? weakParent.expired() : weakChild.expired());
        windowGone.set_value();
        retriesEnded.get_future().wait();
        // Waking to a missing window ends the loop before the second delay.
        EXPECT_EQ(sleeps.load(), 1);
        EXPECT_FALSE(centred.load());
    }
}

TEST(WindowPlacement, AbsentWindowsPlaceNothing) {
    auto w = std::make_shared<NotShownWindow>();
    bool centred = false;
    ChildWindowFallbacks f;
    f.centerOnScreen = [&] { centred = true; };
    // Null is treated differently from a window that is not created yet: it does not lead to the
    // screen centre.
    positionChildWindowNearParent(nullptr, w, f);
    positionChildWindowNearParent(w, nullptr, f);
    EXPECT_FALSE(centerChildOverParent(nullptr, w.get(), f));
    EXPECT_FALSE(centred);
}

}  // namespace
}  // namespace orvanta::platform
