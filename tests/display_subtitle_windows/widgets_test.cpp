// The window roots' layout, the small widgets, the drag layer over a stand-in of the native
// reads and moves, the background picture composition and the language window registry filling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/prefs.hpp"
#include "display/windows/drag_layer.hpp"
#include "display/small_widgets.hpp"
#include "display/windows/subtitle_windows.hpp"
#include "display/windows/window_registry.hpp"
#include "display/windows/window_roots.hpp"
#include "fake_native.hpp"
#include "kit/app.hpp"
#include "support/eventually.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

using orvanta::testing::eventually;

// Gives one size for every text and font size, so the expected boxes can be worked out by hand.
CaptionMeasure fixedMeasure(float w, float h) {
    return [w, h](const std::string&, float) { return kit::SizeF{w, h}; };
}

TEST(OverlayRootLayoutTest, PartsBleedCoverAndCaptionAsSized) {
    auto l = overlayRootLayout({720, 96}, false, "英语", fixedMeasure(40, 14));
    // The background reaches past the window on every side: 6 left and right (720 + 12 = 732), 16
    // above and 6 below (96 + 22 = 118).
    EXPECT_EQ(l.background.pos, (kit::PointF{-6, -16}));
    EXPECT_EQ(l.background.size, (kit::SizeF{732, 118}));
    EXPECT_EQ(l.content.pos, (kit::PointF{0, 2}));
    EXPECT_EQ(l.content.size, (kit::SizeF{720, 94}));
    EXPECT_EQ(l.topCover.size, (kit::SizeF{720, 26}));
    EXPECT_EQ(l.dragLayer.size, (kit::SizeF{720, 96}));
    EXPECT_FALSE(l.captionShown);

    // At height 20 the top cover shrinks from 26 to the window's height, and the content keeps its
    // offset of 2, leaving 18. An empty measure function is accepted while the caption is off.
    auto small = overlayRootLayout({300, 20}, false, "", {});
    EXPECT_EQ(small.topCover.size.height, 20);
    EXPECT_EQ(small.content.pos.y, 2);
    EXPECT_EQ(small.content.size.height, 18);
    EXPECT_EQ(overlayRootLayout({300, 0}, false, "", {}).topCover.size.height, 0);
    // 1 - 2 would be negative; the content height is held at 1 or more.
    EXPECT_EQ(overlayRootLayout({300, 1}, false, "", {}).content.size.height, 1);

    // The caption size is 0.12 of the height, held between 12 and 18: 140 gives 16.8, 200 would
    // give 24 and is cut to 18, 50 would give 6 and is raised to 12.
    struct Case {
        float h, size;
    } sizes[] = {{100, 12}, {200, 18}, {50, 12}, {140, 16.8f}};
    for (auto c : sizes) {
        auto cl = overlayRootLayout({720, c.h}, true, "英语", fixedMeasure(40, 14));
        ASSERT_TRUE(cl.captionShown);
        EXPECT_FLOAT_EQ(cl.captionSize, c.size) << "h=" << c.h;
    }
    auto boxed = overlayRootLayout({720, 96}, true, "英语", fixedMeasure(40, 14));
    // The measured text of 40x14 gets 18 of padding at each side and 10 above and below, so 76x34.
    // Centred in 720x96 the box starts at (720 - 76) / 2 = 322 and (96 - 34) / 2 = 31, and the
    // text starts one padding further in.
    EXPECT_EQ(boxed.captionBox.size, (kit::SizeF{76, 34}));
    EXPECT_EQ(boxed.captionBox.pos, (kit::PointF{322, 31}));
    EXPECT_EQ(boxed.captionText.pos, (kit::PointF{340, 41}));
    // A low window keeps the box 6 from the top; a narrow one clips the box to its width.
    EXPECT_EQ(overlayRootLayout({720, 40}, true, "x", fixedMeasure(40, 14)).captionBox.pos.y, 6);
    EXPECT_EQ(overlayRootLayout({50, 96}, true, "x", fixedMeasure(40, 14)).captionBox.size.width, 50);
}

TEST(OverlayRootTest, BlankCaptionStaysHiddenAndTopCoverTakesTheBackgroundColour) {
    auto bg = std::make_shared<kit::Rectangle>(core::Rgba{12, 12, 12, 255});
    auto root = std::make_shared<OverlayWindowRoot>(bg, std::make_shared<kit::Rectangle>(), nullptr, fixedMeasure(40, 14));
    // The cover has the background's colour from construction, before any refresh.
    EXPECT_EQ(root->topCover()->FillColor(), (core::Rgba{12, 12, 12, 255}));
    // The caption is trimmed, so spaces and a line break count as no text. The hover itself is
    // still on; only the box stays hidden, which is why hoverShown() and Visible() differ here.
    root->SetHoverTextProvider([] { return std::string("  \n "); });
    root->SetHoverVisible(true);
    EXPECT_TRUE(root->hoverShown());
    EXPECT_EQ(root->captionText(), "");
    EXPECT_FALSE(root->hoverBox()->Visible());
    // A style change sets the background and refreshes the root: the cover follows.
    bg->SetFillColor(transparentColorKey);
    root->Refresh();
    EXPECT_EQ(root->topCover()->FillColor(), transparentColorKey);
    // The hover was never switched off, so a provider with real text brings the caption up without
    // another SetHoverVisible. The spaces around the name are trimmed away.
    root->SetHoverTextProvider([] { return std::string(" 日语 "); });
    root->Resize({720, 96});
    root->Refresh();
    EXPECT_EQ(root->captionText(), "日语");
    EXPECT_TRUE(root->hoverBox()->Visible());
    EXPECT_EQ(root->hoverText()->GetText(), "日语");
    root->SetHoverVisible(false);
    EXPECT_FALSE(root->hoverText()->Visible());
}

TEST(SmallWidgetsTest, SwatchFrameShowsTheSelectionAndTapsReportTheColour) {
    // A selected swatch is inset by 4 on each side, 28 - 8 = 20, and an unselected one by 2, 28 -
    // 4 = 24, so the selection shows as a wider frame.
    auto sel = swatchGeometry({28, 28}, true);
    EXPECT_EQ(sel.fillPos, (kit::PointF{4, 4}));
    EXPECT_EQ(sel.fillSize, (kit::SizeF{20, 20}));
    EXPECT_EQ(sel.borderColor, kSwatchSelectedBorder);
    auto un = swatchGeometry({28, 28}, false);
    EXPECT_EQ(un.fillSize, (kit::SizeF{24, 24}));
    EXPECT_EQ(un.borderColor, kSwatchBorder);
    // 6 - 8 and 3 - 8 are negative; both sides stop at zero instead of giving an inverted
    // rectangle.
    EXPECT_EQ(swatchGeometry({6, 3}, true).fillSize, (kit::SizeF{0, 0}));

    core::Rgba picked{};
    bool selected = false;
    // Both callbacks refer to locals of this test, so these must live as long as the swatch.
    auto swatch = newColorSwatch({255, 230, 140, 255}, [&](core::Rgba c) { picked = c; }, [&] { return selected; });
    EXPECT_EQ(swatch->MinSize(), (kit::SizeF{28, 28}));
    swatch->Tapped({});
    EXPECT_EQ(picked, (core::Rgba{255, 230, 140, 255}));
    auto bare = newColorSwatch({1, 1, 1, 255}, nullptr, nullptr);
    bare->Tapped({});  // no handler: ignored
    // Without a selection callback the swatch counts as not selected.
    EXPECT_FALSE(bare->selected());
    EXPECT_EQ(newFixedSpacer(12)->MinSize(), (kit::SizeF{12, 1}));
}

// Native reads and moves of one window, driven by the test.
struct FakeDesk {
    // Guards the fields below, because the layer's poller reads and moves the window on its own
    // thread while the test changes the cursor.
    std::mutex mu;
    platform::x11::Point win{200, 150};
    platform::OuterSize size{720, 96};
    // Starts inside the window, 100 right and 30 down from its corner. Empty means that reading
    // the cursor fails.
    std::optional<platform::x11::Point> cursor{platform::x11::Point{300, 180}};
    int moves = 0;

    // The returned functions hold a pointer to this desk, so it must be declared before the layer
    // that uses them and so outlive it. The sleep ignores the requested time and waits 1 ms, which
    // makes the pollers turn over fast enough for short tests.
    DragLayerServices services(std::function<void(std::function<void()>)> runOnUI = {}) {
        return DragLayerServices{
            .native =
                DragNative{
                    .position = [this](kit::NativeWindow*) -> core::Result<platform::x11::Point> {
                        std::lock_guard lock(mu);
                        return win;
                    },
                    .outerSize = [this](kit::NativeWindow*) -> core::Result<platform::OuterSize> {
                        std::lock_guard lock(mu);
                        return size;
                    },
                    .cursor = [this]() -> core::Result<platform::x11::Point> {
                        std::lock_guard lock(mu);
                        if (!cursor) return std::unexpected(core::Error("XQueryPointer failed"));
                        return *cursor;
                    },
                    .setPosition =
                        [this](kit::NativeWindow*, int x, int y) -> core::Status {
                        std::lock_guard lock(mu);
                        win = {x, y};
                        ++moves;
                        return {};
                    },
                },
            .runOnUI = std::move(runOnUI),
            .sleep = [](core::Duration) { std::this_thread::sleep_for(1ms); },
        };
    }
    void moveCursor(int x, int y) {
        std::lock_guard lock(mu);
        cursor = platform::x11::Point{x, y};
    }
    platform::x11::Point where() {
        std::lock_guard lock(mu);
        return win;
    }
};

// Any non-null window pointer will do: the stand-in ignores it.
kit::NativeWindow* someWindow() { return reinterpret_cast<kit::NativeWindow*>(0x1000); }

TEST(DragLayerTest, PrimaryPressMovesTheWindowWithTheCursorAndDragEndCommits) {
    FakeDesk desk;
    int commits = 0;
    WindowDragLayer layer(someWindow(), [&](kit::NativeWindow*) { ++commits; }, desk.services());

    // A secondary press starts neither a drag nor the poller thread.
    layer.MouseDown({.button = kit::MouseButton::Secondary});
    EXPECT_FALSE(layer.dragging());
    EXPECT_FALSE(layer.dragPollerRunning());

    // Pressed at (300, 180) on the screen, 100/30 into the window at (200, 150).
    layer.MouseDown({.absolutePosition = {100, 30}, .button = kit::MouseButton::Primary});
    ASSERT_TRUE(layer.dragPollerRunning());
    desk.moveCursor(340, 120);  // +40, -60
    // The window keeps its distance to the pointer: 200 + 40 = 240 and 150 - 60 = 90. The move
    // comes from the poller alone, as no Dragged event is sent.
    EXPECT_TRUE(eventually([&] { return desk.where() == platform::x11::Point{240, 90}; }));
    layer.DragEnd();
    EXPECT_EQ(commits, 1);
    // DragEnd commits once and has stopped the poller by the time it returns, so no late move can
    // follow the saved position.
    EXPECT_FALSE(layer.dragPollerRunning());

    // The pointer travelled on before the press was handled: the window still moves by the whole
    // distance from the press point, not from where the pointer stood when the press arrived.
    desk.moveCursor(300, 100);  // the press point, (60, 10) into the window at (240, 90)
    // When the press is handled the pointer is already 50 right and 40 down of the press point, so
    // the window must go to 240 + 50 = 290 and 90 + 40 = 130. Measured from the pointer's place at
    // that moment, it would not move at all.
    desk.moveCursor(350, 140);
    layer.MouseDown({.absolutePosition = {60, 10}, .button = kit::MouseButton::Primary});
    EXPECT_TRUE(eventually([&] { return desk.where() == platform::x11::Point{290, 130}; }));
    layer.DragEnd();
    EXPECT_EQ(commits, 2);

    // Press and release without a drag: no commit.
    layer.MouseDown({.button = kit::MouseButton::Primary});
    // MouseUp ends the drag state by itself; the commit belongs to DragEnd.
    layer.MouseUp({});
    EXPECT_EQ(commits, 2);
    EXPECT_FALSE(layer.dragging());
}

TEST(DragLayerTest, WithoutACursorReadingTheToolkitDragMovesTheWindow) {
    FakeDesk desk;
    // The cursor read now fails, so the press starts no poller and the movement has to come from
    // the toolkit's Dragged events.
    desk.cursor.reset();
    WindowDragLayer layer(someWindow(), nullptr, desk.services());
    layer.MouseDown({.button = kit::MouseButton::Primary});
    EXPECT_TRUE(layer.dragging());
    EXPECT_FALSE(layer.dragPollerRunning());
    // The distances are added up before they are cut to whole pixels. Cutting each event alone
    // would give 2 + 2 = 4 to the right instead of 5.
    layer.Dragged({.dx = 2.6f, .dy = -1.2f});
    layer.Dragged({.dx = 2.6f, .dy = -1.2f});
    EXPECT_EQ(desk.where(), (platform::x11::Point{205, 148}));  // integer parts of 5.2 and -2.4
    layer.DragEnd();  // no commit function: nothing to call
    // No drag is under way any more, so a late event must not move the window.
    layer.Dragged({.dx = 10, .dy = 10});
    EXPECT_EQ(desk.where(), (platform::x11::Point{205, 148}));
}

TEST(DragLayerTest, HoverPollerReportsThePointerGoneWithoutALeaveEvent) {
    FakeDesk desk;
    std::mutex mu;
    std::vector<bool> reports;
    std::atomic<int> uiPosts{0};
    // Counts the hand-overs to the UI thread and runs the function at once on the calling thread,
    // here the poller's. The count goes up first, so it is already right when the report it
    // belongs to is seen.
    WindowDragLayer layer(someWindow(), nullptr, desk.services([&](std::function<void()> fn) {
        ++uiPosts;
        fn();
    }));
    // Runs on the test's thread for MouseIn and on the poller's thread later, hence the lock
    // around reports.
    layer.SetOnHover([&](bool over) {
        std::lock_guard lock(mu);
        reports.push_back(over);
    });
    layer.MouseIn({});
    // With 1 ms sleeps this leaves time for several polls, none of which may repeat the report or
    // call the pointer gone.
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(reports, std::vector<bool>{true});  // still inside
    }
    // The window spans 200 to 920 across and 150 to 246 down, so this point is well outside it. No
    // MouseOut is sent: only the poller can notice.
    desk.moveCursor(5, 5);  // out in one jump
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return reports.size() == 2;
    }));
    // Declared after the layer, so it is released before the layer ends and a last report could
    // still take the mutex.
    std::lock_guard lock(mu);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    // Two reports but one hand-over: MouseIn reports directly, and only the poller's finding goes
    // through runOnUI.
    EXPECT_EQ(uiPosts.load(), 1);
}

// A poller's read may let go of the window's last holder, and with the window its content and
// this layer (a window closed while the pointer rests on it): the layer then ends on the poller's
// own thread, which must not wait for itself, and the poller stops after that read.
TEST(DragLayerTest, ALayerLetGoDuringItsHoverPollersReadEndsOnThatThread) {
    FakeDesk desk;
    auto services = desk.services([](std::function<void()> fn) { fn(); });
    std::mutex mu;
    // Becomes the layer's only owner once the test has handed its own pointer over.
    std::shared_ptr<WindowDragLayer> holder;
    bool released = false;
    // Reads that begin after the layer was let go; the poller must make none.
    int readsAfter = 0;
    // Kept by every copy of the reads: gone once the layer and its poller have let go of them.
    auto inUse = std::make_shared<int>(0);
    std::weak_ptr<int> stillInUse = inUse;
    auto position = services.native.position;
    // inUse is captured by value, so each copy of this function holds a share of it. The poller
    // needs a copy of its own: the layer's copy is gone after the reset below, while this one
    // still has to call position.
    services.native.position = [&, position, inUse](kit::NativeWindow* w) {
        std::shared_ptr<WindowDragLayer> last;
        {
            std::lock_guard lock(mu);
            // Checked before the release, so the read that lets the layer go is not counted
            // itself.
            if (released) ++readsAfter;
            if (holder) {
                // Only the pointer changes hands under the lock. The layer is destroyed after the
                // lock is released, so its destructor does not run while mu is held.
                last.swap(holder);
                released = true;
            }
        }
        last.reset();  // the layer ends here, on the poller's thread
        return position(w);
    };
    auto outerSize = services.native.outerSize;
    // Wrapped as well, because a poll needs the size besides the position: going on to it after
    // the layer ended would show up in readsAfter.
    services.native.outerSize = [&, outerSize, inUse](kit::NativeWindow* w) {
        {
            std::lock_guard lock(mu);
            if (released) ++readsAfter;
        }
        return outerSize(w);
    };
    // The test gives up its own share, so stillInUse expires exactly when the last copy of the
    // reads is gone.
    inUse.reset();
    auto layer = std::make_shared<WindowDragLayer>(someWindow(), nullptr, std::move(services));
    std::weak_ptr<WindowDragLayer> gone = layer;
    // Starts the hover poller. The holder is still empty, so reads made up to here leave the layer
    // alone.
    layer->MouseIn({});
    {
        std::lock_guard lock(mu);
        // From here the next position read finds the holder filled and ends the layer on the
        // poller's thread.
        holder = std::move(layer);
    }
    // The two conditions differ: the first says that the layer was destroyed, the second that the
    // poller has also dropped its copies, which it does only when it stops.
    EXPECT_TRUE(eventually([&] { return gone.expired() && stillInUse.expired(); },
                           orvanta::testing::untilTestTimeout()))
        << "the layer or its poller lives on after the read that let it go";
    std::lock_guard lock(mu);
    EXPECT_EQ(readsAfter, 0) << "the poller read on after its layer was gone";
}

TEST(BackgroundImageTest, TilesClipAtTheEdgesAndScalingKeepsAUniformColour) {
    auto pic = std::make_shared<kit::ImageData>();
    pic->width = 100;
    pic->height = 50;
    pic->rgba.resize(100 * 50 * 4);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            auto* p = &pic->rgba[(y * 100 + x) * 4];
            // Red holds the column and green the row, so each pixel of the result tells which
            // source pixel it came from.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    auto tiled = composeBackgroundImage(pic, kBackgroundModeTile, 250, 120);
    ASSERT_EQ(tiled->width, 250);
    ASSERT_EQ(tiled->height, 120);
    auto at = [&](int x, int y) { return &tiled->rgba[(y * 250 + x) * 4]; };
    // Column 249 lies 49 into the tile that starts at 200, and row 119 lies 19 into the one that
    // starts at 100.
    EXPECT_EQ(at(249, 119)[0], 49);  // third column is 50 wide, third row 20 high
    EXPECT_EQ(at(249, 119)[1], 19);
    // The first pixel of the second tile in both directions starts again at the source's corner;
    // the next check is the last column of that second tile, 199 - 100 = 99.
    EXPECT_EQ(at(100, 50)[0], 0);
    EXPECT_EQ(at(199, 0)[0], 99);

    // The picture is refilled with a single colour: blending neighbours while scaling must give
    // that same colour back, whatever the filter's weights.
    for (auto& b : pic->rgba) b = 0;
    for (std::size_t i = 0; i < pic->rgba.size(); i += 4) {
        pic->rgba[i] = 200;
        pic->rgba[i + 3] = 255;
    }
    auto scaled = composeBackgroundImage(pic, kBackgroundModeStretch, 333, 77);
    ASSERT_EQ(scaled->width, 333);
    // Corners, edge middles and the centre are sampled, as a filter that reads past the border
    // would darken the edges first.
    for (int y : {0, 38, 76})
        for (int x : {0, 166, 332}) {
            auto* p = &scaled->rgba[(y * 333 + x) * 4];
            EXPECT_EQ(p[0], 200);
            EXPECT_EQ(p[3], 255);
        }
    // Without a picture the result still has the requested size but is fully transparent, so
    // callers need no null check.
    auto none = composeBackgroundImage(nullptr, kBackgroundModeStretch, 40, 30);
    EXPECT_EQ(none->width, 40);
    EXPECT_EQ(none->rgba[3], 0);
    // A width of zero is raised to 1 and the result is transparent, even though a picture was
    // given.
    auto empty = composeBackgroundImage(pic, kBackgroundModeTile, 0, 30);
    EXPECT_EQ(empty->width, 1);
    EXPECT_EQ(empty->rgba[3], 0);
    // A blank path and a file that does not exist both give null rather than an exception.
    EXPECT_EQ(loadBackgroundImage("   "), nullptr);
    EXPECT_EQ(loadBackgroundImage("/nonexistent/picture.png"), nullptr);
}

class LanguageWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = kit::App::New("com.orvanta.swin-windows");
        windows = std::make_unique<SubtitleWindows>(SubtitleWindowsServices{
            .newUndecoratedWindow = [this](std::string title) {
                // Recorded before the move empties it. The tests count windows by this list.
                titles.push_back(title);
                return app->CreateUndecoratedWindow(std::move(title));
            },
            .prefs = &prefs,
            .registry = &registry,
            .native = ops,
            .currentSourceLang = [] { return std::string("中文"); },
            .singleWindowMode = [this] { return single; },
        });
        // Opens no window through the factory, so titles is still empty when a test starts.
        windows->createSpeakerParts();
    }
    std::shared_ptr<kit::App> app;
    // No event loop runs here: native calls must not wait for one.
    std::shared_ptr<testing::FakeNativeOps> ops = std::make_shared<testing::FakeNativeOps>();
    core::MemoryPreferenceStore prefs;
    WindowRegistry registry;
    // Declared after prefs and registry, to which it holds plain pointers, so it is destroyed
    // before them.
    std::unique_ptr<SubtitleWindows> windows;
    std::vector<std::string> titles;
    // Read through the callback, not copied at set-up, so a test can change the mode between two
    // calls.
    bool single = false;
};

TEST_F(LanguageWindowsTest, EnsureCreatesOnceAndOnlyTheWidgetInSingleWindowMode) {
    // The name is trimmed before use: the title and the later lookups have no spaces.
    windows->ensureTranslationWindow(" 英语 ");
    EXPECT_EQ(titles, std::vector<std::string>{"投屏翻译 - 英语"});
    EXPECT_TRUE(windows->hasWindow("英语"));
    ASSERT_NE(windows->languageDisplay("英语"), nullptr);
    windows->ensureTranslationWindow("英语");
    // A blank name is ignored, and asking again for a known language opens no second window.
    windows->ensureTranslationWindow("  ");
    EXPECT_EQ(titles.size(), 1u);

    single = true;
    // In this mode the language gets a widget to hold its text, but the window factory is not
    // called.
    windows->ensureTranslationWindow("日语");
    EXPECT_EQ(titles.size(), 1u);
    EXPECT_FALSE(windows->hasWindow("日语"));
    EXPECT_NE(windows->languageDisplay("日语"), nullptr);
    // Languages are listed in the order they were added, with or without a window.
    EXPECT_EQ(windows->displayLanguages(), (std::vector<std::string>{"英语", "日语"}));
    EXPECT_FALSE(windows->markShownForArrival("英语"));  // single-window mode

    single = false;
    EXPECT_FALSE(windows->markShownForArrival("英语"));  // projection off
    registry.setProjectionVisible(true);
    // True only on the call that changes the window to shown, so a caller can use the answer to
    // show it just once.
    EXPECT_TRUE(windows->markShownForArrival("英语"));
    EXPECT_FALSE(windows->markShownForArrival("英语"));  // already shown
    // The speaker's caption comes from the current source language callback.
    EXPECT_EQ(windows->speakerHoverText(), "中文");
}

// A language first met while the single window is on has only its widget; once the mode is off
// the same widget gets its own window, once.
TEST_F(LanguageWindowsTest, ALanguageAddedInSingleWindowModeGetsItsWindowWhenTheModeIsOff) {
    single = true;
    windows->ensureTranslationWindow("日语");
    auto widget = windows->languageDisplay("日语");
    ASSERT_NE(widget, nullptr);
    EXPECT_FALSE(windows->hasWindow("日语"));
    // Asking again while the mode is still on must not open the window early.
    windows->ensureTranslationWindow("日语");
    EXPECT_FALSE(windows->hasWindow("日语"));

    single = false;
    windows->ensureTranslationWindow("日语");
    EXPECT_TRUE(windows->hasWindow("日语"));
    // The widget is moved into the new window rather than replaced, so pointers to it and text
    // already streamed stay good.
    EXPECT_EQ(windows->languageDisplay("日语"), widget);
    EXPECT_EQ(titles, std::vector<std::string>{"投屏翻译 - 日语"});
    windows->ensureTranslationWindow("日语");
    EXPECT_EQ(titles.size(), 1u);
    EXPECT_EQ(windows->displayLanguages(), std::vector<std::string>{"日语"});
}

TEST_F(LanguageWindowsTest, PipelineTextReachesTheLanguageStreamWidget) {
    windows->ensureTranslationWindow("英语");
    auto* surface = windows->languageDisplay("英语");
    ASSERT_NE(surface, nullptr);
    // The list holds the finished cues and the last argument is the line still being spoken; the
    // model keeps the two apart.
    surface->SetStreamingLockedCues({"Hello there.", "How are you?"}, "Fine");
    // Looked up in the registry instead of through the surface, which shows that both lead to the
    // same widget.
    auto display = registry.display("英语");
    ASSERT_NE(display, nullptr);
    auto& model = display->model();
    EXPECT_TRUE(model.lockedCueLayout());
    EXPECT_EQ(model.cueTexts(), (std::vector<std::string>{"Hello there.", "How are you?"}));
    EXPECT_EQ(model.live(), "Fine");
    windows->clearAllSubtitleDisplays();  // no clear hook given: the language display keeps its text
    EXPECT_EQ(model.live(), "Fine");
}

}  // namespace
}  // namespace orvanta::display
