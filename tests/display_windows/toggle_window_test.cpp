/*
 * Exercises a toggle that opens a window on one press and closes it on the next, and a raster that
 * reuses a composed background picture while its size is unchanged. The fake window logs its calls
 * to a journal shared with the rig's placer, so a test can compare one ordered list of events.
 * Closing by button goes through the intercept the manager installs, which must also clear the
 * manager's tracking. The picture tests count calls to their composer to tell a reused image from
 * a new one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/background/background_picture_cache.hpp"
#include "display/windows/toggle_window_manager.hpp"

namespace orvanta::display {
namespace {

struct Journal {
    std::vector<std::string> lines;
};

// Keeps a reference to the journal, which therefore has to outlive the window; that is why
// ToggleRig and the tests declare the journal first.
class FakeSettingsWindow final : public ToggledWindow {
public:
    FakeSettingsWindow(Journal& j, int id) : m_j(j), m_id(id) {}
    void Show() override { log("show"); }
    // Doesn't call the intercept, so a close made by the manager can't loop back into it.
    void Close() override {
        closed = true;
        log("close");
    }
    // An empty function means removal and is logged as such, which makes the order of removal and
    // close visible.
    void SetCloseIntercept(std::function<void()> fn) override {
        intercept = std::move(fn);
        log(intercept ? "intercept" : "intercept removed");
    }
    // The user's close button.
    void userClose() {
        if (intercept) {
            // Called through a copy, because assigning to intercept during the call would destroy
            // the function while it is running.
            auto fn = intercept;  // the intercept removes itself
            fn();
        }
    }
    std::function<void()> intercept;
    bool closed = false;

private:
    void log(const std::string& what) { m_j.lines.push_back(std::to_string(m_id) + " " + what); }
    Journal& m_j;
    int m_id;
};

struct ToggleRig {
    Journal j;
    int built = 0;
    bool buildNothing = false;
    // Shared ownership here lets a test inspect a window after the manager has let go of it.
    std::vector<std::shared_ptr<FakeSettingsWindow>> windows;
    // Logs index + 1, which equals the id that build gives the window, so "2 placed" and "2 show"
    // mean the same window.
    ToggleWindowManager mgr{[this](const ToggledWindowPtr& w) {
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i] == w) j.lines.push_back(std::to_string(i + 1) + " placed");
    }};
    std::function<ToggledWindowPtr()> build = [this]() -> ToggledWindowPtr {
        // Counted before the null case, so built is the number of build calls, not of windows.
        ++built;
        if (buildNothing) return nullptr;
        windows.push_back(std::make_shared<FakeSettingsWindow>(j, static_cast<int>(windows.size()) + 1));
        return windows.back();
    };
};

TEST(ToggleWindowManagerTest, PressesOpenCloseAndOpenAFreshWindow) {
    ToggleRig rig;
    rig.mgr.Toggle(rig.build);
    EXPECT_TRUE(rig.mgr.shown());
    rig.mgr.Toggle(rig.build);
    EXPECT_FALSE(rig.mgr.shown());
    EXPECT_EQ(rig.mgr.tracked(), nullptr);
    rig.mgr.Toggle(rig.build);
    EXPECT_EQ(rig.built, 2);
    // The intercept goes on before the window is shown, so a click can't reach a window without
    // it, and comes off before the close. Placing follows showing.
    EXPECT_EQ(rig.j.lines, (std::vector<std::string>{"1 intercept", "1 show", "1 placed", "1 intercept removed",
                                                      "1 close", "2 intercept", "2 show", "2 placed"}));
    EXPECT_TRUE(rig.windows[0]->closed);
    EXPECT_FALSE(rig.windows[1]->closed);
    EXPECT_EQ(rig.mgr.tracked(), rig.windows[1]);
}

TEST(ToggleWindowManagerTest, ClosingByItsOwnButtonThenOnePressOpensANewWindow) {
    ToggleRig rig;
    rig.mgr.Toggle(rig.build);
    rig.windows[0]->userClose();
    EXPECT_TRUE(rig.windows[0]->closed);
    EXPECT_FALSE(rig.windows[0]->intercept);
    EXPECT_FALSE(rig.mgr.shown());
    // If the button's close had left the window tracked, this press would be spent on closing it
    // and built would stay at 1.
    rig.mgr.Toggle(rig.build);
    EXPECT_EQ(rig.built, 2);
    EXPECT_TRUE(rig.mgr.shown());
    EXPECT_EQ(rig.mgr.tracked(), rig.windows[1]);
}

TEST(ToggleWindowManagerTest, StaleCloseInterceptLeavesTheNewWindowTracked) {
    ToggleRig rig;
    rig.mgr.Toggle(rig.build);
    // A copy, since the manager's close removes the one stored in the window.
    auto firstIntercept = rig.windows[0]->intercept;
    rig.mgr.Toggle(rig.build);  // closes the first
    rig.mgr.Toggle(rig.build);  // opens the second
    firstIntercept();           // a close of the first window that arrives late
    EXPECT_TRUE(rig.mgr.shown());
    // The late callback belongs to window 1, so it must not clear the tracking of window 2.
    EXPECT_EQ(rig.mgr.tracked(), rig.windows[1]);
}

TEST(ToggleWindowManagerTest, BuildThatGivesNothingLeavesTheManagerEmpty) {
    ToggleRig rig;
    rig.buildNothing = true;
    rig.mgr.Toggle(rig.build);
    EXPECT_FALSE(rig.mgr.shown());
    EXPECT_EQ(rig.mgr.tracked(), nullptr);
    EXPECT_TRUE(rig.j.lines.empty());
    rig.buildNothing = false;
    // A null build leaves the state closed, so this press builds again instead of trying to close
    // something.
    rig.mgr.Toggle(rig.build);
    EXPECT_TRUE(rig.mgr.shown());
}

TEST(ToggleWindowManagerTest, InterceptOutlivingItsManagerStillClosesTheWindow) {
    Journal j;
    auto win = std::make_shared<FakeSettingsWindow>(j, 1);
    {
        // The manager is gone after this block while the window still holds its intercept, so that
        // callback must not depend on the manager being alive. The empty placer must be tolerated
        // too.
        ToggleWindowManager mgr{ToggleWindowManager::Placer{}};
        mgr.Toggle(std::function<ToggledWindowPtr()>([&] { return ToggledWindowPtr(win); }));
    }
    win->userClose();
    EXPECT_TRUE(win->closed);
}

kit::ImagePtr solid(int w, int h) {
    auto img = std::make_shared<kit::ImageData>();
    img->width = w;
    img->height = h;
    // Four bytes per pixel; the cast comes first so that the product is computed in size_t rather
    // than int.
    img->rgba.assign(static_cast<std::size_t>(w) * h * 4, 200);
    return img;
}

TEST(CachedBackgroundRasterTest, ComposesOncePerSizeUntilInvalidated) {
    std::vector<std::pair<int, int>> composed;
    CachedBackgroundRaster raster([&](int w, int h) {
        composed.emplace_back(w, h);
        return solid(w, h);
    });
    auto a = raster.Render(640, 360);
    auto b = raster.Render(640, 360);
    // Compares pointers: the second call returns the same image object, not just equal pixels.
    EXPECT_EQ(a, b);
    EXPECT_EQ(composed.size(), 1u);
    auto c = raster.Render(800, 360);
    EXPECT_EQ(c->width, 800);
    EXPECT_EQ(composed.size(), 2u);
    raster.Invalidate();
    // Same size as c, so the new image can be due to Invalidate() alone.
    auto d = raster.Render(800, 360);
    EXPECT_NE(d, c);
    EXPECT_EQ(composed, (std::vector<std::pair<int, int>>{{640, 360}, {800, 360}, {800, 360}}));
}

TEST(CachedBackgroundRasterTest, EmptySizeGivesATransparentPixelWithoutComposing) {
    int calls = 0;
    CachedBackgroundRaster raster([&](int w, int h) {
        ++calls;
        return solid(w, h);
    });
    auto first = raster.Render(100, 50);
    // Zero in either dimension or a negative value counts as empty.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 50}, {50, 0}, {-3, 10}}) {
        auto px = raster.Render(w, h);
        ASSERT_TRUE(px);
        EXPECT_EQ(px->width, 1);
        EXPECT_EQ(px->height, 1);
        EXPECT_EQ(px->rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(raster.Render(100, 50), first);  // the cache was not touched
}

TEST(CachedBackgroundRasterTest, NoPictureFromTheComposerIsNotCached) {
    int calls = 0;
    bool havePicture = false;
    CachedBackgroundRaster raster([&](int w, int h) -> kit::ImagePtr {
        ++calls;
        return havePicture ? solid(w, h) : nullptr;
    });
    EXPECT_EQ(raster.Render(10, 10)->width, 1);
    havePicture = true;
    // Same size as before: had the empty result been cached for 10 x 10, the width would still be
    // 1.
    EXPECT_EQ(raster.Render(10, 10)->width, 10);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace orvanta::display
