/*
 * Checks how window sizes and positions are limited, saved and restored, and how work is retried
 * until a window's native side is ready. Saving a language window reads its native position and
 * outer size and writes entries under a key made from the language; restoring reads them and sets
 * the bounds, or resizes and moves separately. In the rig, UI and background tasks run inline and
 * sleeping advances a manual clock, so call order and times are exact and thirty seconds of
 * back-off pass without waiting. The closing tests cover logging of setup steps and the table of
 * window labels.
 */
#include "display/windows/window_geometry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "display/windows/window_diag_labels.hpp"
#include "kit/native.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;
using platform::OuterSize;
using platform::x11::Point;

// A window whose native side is what the test says: no position means "not ready" (before the
// first show, or iconified).
class FakeWindow final : public GeometryWindow {
public:
    std::string label = "unknown";
    std::string diagLabel() const override { return label; }
    bool canvas = true;
    kit::SizeF canvasSz{700, 90};
    // Decides readiness: while it is empty, reading the position, moving and setting bounds fail
    // with ErrWindowNotReady.
    std::optional<Point> pos;
    // Independent of pos, so a window can have a position while its frame can't be measured.
    std::optional<OuterSize> outer;
    // Makes setting the bounds fail on a ready window, which leads to the separate resize and
    // move.
    bool boundsFail = false;
    std::vector<std::string> calls;

    bool hasCanvas() const override { return canvas; }
    kit::SizeF canvasSize() const override { return canvasSz; }
    // The log drops fractions, while canvasSz keeps the exact size.
    void resizeCanvas(kit::SizeF s) override {
        canvasSz = s;
        calls.push_back("resize " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
    }
    core::Result<Point> nativePosition() override {
        if (!pos) return core::fail(platform::ErrWindowNotReady);
        return *pos;
    }
    core::Result<OuterSize> nativeOuterSize() override {
        if (!outer) return core::fail(platform::ErrWindowNotReady);
        return *outer;
    }
    core::Status setNativePosition(int x, int y) override {
        // Logged before the readiness check, so refused moves appear in calls as well.
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        if (!pos) return core::fail(platform::ErrWindowNotReady);
        pos = Point{x, y};
        return {};
    }
    core::Status setNativeOuterBounds(int x, int y, int w, int h) override {
        // Logged before the outcome is known, as with moves: a "bounds" entry shows an attempt,
        // not a success.
        calls.push_back("bounds " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                        std::to_string(h));
        if (!pos || boundsFail) return core::fail(platform::ErrWindowNotReady);
        pos = Point{x, y};
        outer = OuterSize{w, h};
        return {};
    }
    // Succeeds without readiness and leaves pos alone, so its effect shows in calls and nowhere
    // else.
    core::Status setPositionSmooth(int x, int y) override {
        calls.push_back("smooth " + std::to_string(x) + "," + std::to_string(y));
        return {};
    }
};

// geo keeps pointers to prefs and clock and callbacks on the rig, so it is declared last, and
// start follows the clock it reads. The defaults model a UI side that answers at once.
struct Rig {
    core::MemoryPreferenceStore prefs;
    testing::ManualClock clock;
    std::vector<std::string> tasks;  // names of started background tasks
    std::vector<long long> postsAtMs;
    std::chrono::steady_clock::time_point start = clock.now();
    // What a posted UI task does: run (the UI side answers) or drop (no answer within 2 s).
    bool answer = true;
    // Kept so that a test can run them later, as late answers.
    std::vector<std::function<void()>> dropped;

    WindowGeometry geo{WindowGeometryServices{
        .prefs = &prefs,
        .clock = &clock,
        .sleep = [this](core::Duration d) { clock.advance(d); },
        .postUI =
            [this](std::string source, std::function<void()> task) {
                // A post under another source name fails the test that caused it.
                EXPECT_EQ(source, "retry_until_window_ready");
                postsAtMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
                if (answer) {
                    // Runs before the post returns, so the answer is there when the caller looks
                    // for it.
                    task();
                } else {
                    dropped.push_back(std::move(task));
                    // Spends the caller's 2 s wait here, since the manual clock doesn't move by
                    // itself.
                    clock.advance(2s);
                }
            },
        .safeGo =
            [this](std::string name, std::function<void()> fn) {
                tasks.push_back(name);
                // Runs to its end before safeGo returns, so tests can check a background restore
                // right after starting it.
                fn();
            },
    }};
};

TEST(WindowKeyTest, LanguageKeysNormaliseToOneCode) {
    struct Case {
        std::string key, want;
    };
    // A key is trimmed, loses its proj_trans_ prefix and is mapped to a language code. A name
    // without a code is lower-cased, as in "some lang", and __speaker__ stays as it is.
    // "proj_trans_英语" and "English" therefore share one set of entries.
    for (const auto& c : std::vector<Case>{
             {"中文", "translate.window.zh.width"},
             {"  proj_trans_中文 ", "translate.window.zh.width"},
             {"proj_trans_英语", "translate.window.en.width"},
             {"English", "translate.window.en.width"},
             {"__speaker__", "translate.window.__speaker__.width"},
             {"Some Lang", "translate.window.some lang.width"},
         })
        EXPECT_EQ(windowStateKey(c.key, "width"), c.want) << c.key;
    EXPECT_EQ(backgroundWindowPrefKey("pos_x"), "background.image.window.pos_x");
    EXPECT_EQ(mainWindowPrefKey("pos_saved"), "main.window.pos_saved");
    // The limit of 32000 is exclusive in both directions, and one bad coordinate makes the pair
    // invalid.
    EXPECT_TRUE(isValidWindowPosition(-31999, 31999));
    EXPECT_FALSE(isValidWindowPosition(32000, 0));
    EXPECT_FALSE(isValidWindowPosition(0, -32000));
}

TEST(WindowGeometrySaveTest, LanguageWindowSizesAreLimitedAndBadPositionsKeepThePreviousOne) {
    struct Case {
        const char* name;
        std::optional<Point> pos;
        std::optional<OuterSize> outer;
        // What the preferences should hold after the save; values equal to the starting 500, 100,
        // 10 or 20 mean that the entry was kept.
        long long wantW, wantH, wantX, wantY;
    };
    // Every case starts from a saved 500 x 100 at (10, 20).
    for (const auto& c : std::vector<Case>{
             {"ordinary", Point{-1500, 300}, OuterSize{800, 120}, 800, 120, -1500, 300},
             {"too large and too small", Point{100, 200}, OuterSize{2500, 40}, 1920, 64, 100, 200},
             {"too narrow", Point{100, 200}, OuterSize{100, 800}, 320, 720, 100, 200},
             {"off-screen keeps the position", Point{32000, 5}, OuterSize{900, 100}, 900, 100, 10, 20},
             {"iconified changes nothing", std::nullopt, std::nullopt, 500, 100, 10, 20},
             {"unmeasurable frame keeps the size", Point{50, 60}, OuterSize{0, 0}, 500, 100, 50, 60},
         }) {
        Rig rig;
        // The first flag says that a position comes with the size. The bare name used here and the
        // prefixed key below lead to the same entries.
        rig.geo.saveWindowBounds("英语", 10, 20, true, true, 500, 100);
        auto w = std::make_shared<FakeWindow>();
        w->pos = c.pos;
        w->outer = c.outer;
        // Size and position are judged separately. 2500 x 40 becomes 1920 x 64 and 100 x 800
        // becomes 320 x 720, so widths are held to 320..1920 and heights to 64..720. With x =
        // 32000 the position stays at 10, 20 while the width of 900 is still stored.
        rig.geo.saveWindowState(w, "proj_trans_英语");
        EXPECT_EQ(rig.prefs.getInt("translate.window.en.width"), c.wantW) << c.name;
        EXPECT_EQ(rig.prefs.getInt("translate.window.en.height"), c.wantH) << c.name;
        EXPECT_EQ(rig.prefs.getInt("translate.window.en.pos_x"), c.wantX) << c.name;
        EXPECT_EQ(rig.prefs.getInt("translate.window.en.pos_y"), c.wantY) << c.name;
        EXPECT_TRUE(rig.prefs.getBool("translate.window.en.pos_saved")) << c.name;
    }
}

TEST(WindowGeometrySaveTest, FirstSaveOffScreenStoresNoPositionAndNoCanvasSavesNothing) {
    Rig rig;
    auto w = std::make_shared<FakeWindow>();
    // Nothing was saved before, so there is no earlier position to keep: the entries must be
    // absent rather than false or zero, hence contains() below. The size is stored all the same.
    w->pos = Point{40000, 0};
    w->outer = OuterSize{800, 100};
    rig.geo.saveWindowState(w, "日语");
    EXPECT_EQ(rig.prefs.getInt("translate.window.ja.width"), 800);
    EXPECT_FALSE(rig.prefs.contains("translate.window.ja.pos_saved"));
    EXPECT_FALSE(rig.prefs.contains("translate.window.ja.pos_x"));

    auto closed = std::make_shared<FakeWindow>();
    // Without a canvas the window counts as closed, so even a usable position and size are not
    // stored.
    closed->canvas = false;
    closed->pos = Point{1, 1};
    closed->outer = OuterSize{900, 100};
    rig.geo.saveWindowState(closed, "韩语");
    rig.geo.saveWindowState(nullptr, "韩语");
    EXPECT_FALSE(rig.prefs.contains("translate.window.ko.width"));
}

TEST(WindowGeometrySaveTest, SizesRoundHalfUpAndTheBackgroundWindowHasNoUpperLimit) {
    Rig rig;
    // 800.5 gives 801 and 99.49 gives 99. With the position flag false, pos_saved isn't written at
    // all.
    rig.geo.saveWindowBounds("中文", 0, 0, false, true, 800.5, 99.49);
    EXPECT_EQ(rig.prefs.getInt("translate.window.zh.width"), 801);
    EXPECT_EQ(rig.prefs.getInt("translate.window.zh.height"), 99);
    EXPECT_FALSE(rig.prefs.contains("translate.window.zh.pos_saved"));

    auto bg = std::make_shared<FakeWindow>();
    bg->pos = Point{-200, 30};
    // A language window would be cut to 1920; here 2500 is kept, but the height is still raised
    // from 40 to 64.
    bg->outer = OuterSize{2500, 40};
    rig.geo.saveBackgroundWindowState(bg);
    EXPECT_EQ(rig.prefs.getInt("background.image.window.width"), 2500);
    EXPECT_EQ(rig.prefs.getInt("background.image.window.height"), 64);
    EXPECT_EQ(rig.prefs.getInt("background.image.window.pos_x"), -200);
    EXPECT_TRUE(rig.prefs.getBool("background.image.window.pos_saved"));
}

TEST(WindowGeometryRestoreTest, BoundsFromSavedValuesWithLowerLimitsOnly) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, long long>> ints;
        // Empty means that the entry is absent; false means that it is stored as false. Neither
        // leads to a move.
        std::optional<bool> posSaved;
        bool ready, boundsFail;
        std::vector<std::string> want;
    };
    for (const auto& c : std::vector<Case>{
             // With no width saved the window keeps the 700 it has (made so, or first placed so).
             {"nothing saved", {}, std::nullopt, true, false, {"resize 700x96"}},
             {"too small", {{"width", 100}, {"height", 10}}, std::nullopt, true, false, {"resize 320x64"}},
             {"wide from another writer",
              {{"width", 5000}, {"height", 100}, {"pos_x", 10}, {"pos_y", 20}},
              true,
              true,
              false,
              {"bounds 10,20 5000x100"}},
             {"position without pos_saved", {{"pos_x", 10}, {"pos_y", 20}}, false, true, false, {"resize 700x96"}},
             {"off-screen position",
              {{"width", 800}, {"pos_x", 40000}, {"pos_y", 20}},
              true,
              true,
              false,
              {"resize 800x96"}},
             {"not ready yet",
              {{"width", 800}, {"height", 100}, {"pos_x", -10}, {"pos_y", 20}},
              true,
              false,
              false,
              {"bounds -10,20 800x100", "resize 800x100", "move -10,20"}},
             {"bounds refused",
              {{"width", 800}, {"height", 100}, {"pos_x", 5}, {"pos_y", 6}},
              true,
              true,
              true,
              {"bounds 5,6 800x100", "resize 800x100", "move 5,6"}},
         }) {
        // A usable saved position on a ready window takes one bounds call. If that call fails, the
        // size is set first and then the position, each by its own call. Without a usable position
        // there is a resize alone. A missing height becomes 96, not the canvas's 90, whereas a
        // missing width stays at the canvas's 700.
        Rig rig;
        for (auto [field, v] : c.ints) rig.prefs.setInt(windowStateKey("英语", field), v);
        if (c.posSaved) rig.prefs.setBool(windowStateKey("英语", "pos_saved"), *c.posSaved);
        auto w = std::make_shared<FakeWindow>();
        // Having a position makes the window ready; 0,0 matches none of the saved ones.
        if (c.ready) w->pos = Point{0, 0};
        w->boundsFail = c.boundsFail;
        rig.geo.restoreWindowBounds(w, "proj_trans_英语");
        EXPECT_EQ(w->calls, c.want) << c.name;
    }
}

TEST(WindowGeometryRestoreTest, RestoreSizeClampsBothWaysAndSavedPositionIsPlacedSmoothly) {
    Rig rig;
    rig.prefs.setInt("translate.window.en.width", 5000);
    rig.prefs.setInt("translate.window.en.height", 10);
    auto w = std::make_shared<FakeWindow>();
    // Here 5000 is cut to 1920, unlike in restoreWindowBounds, which passes a large saved width
    // through.
    rig.geo.restoreWindowSize(w, "英语");
    EXPECT_EQ(w->calls, (std::vector<std::string>{"resize 1920x64"}));

    // No saved position is a plain false, not an error, so callers can tell it from a failed
    // placement.
    EXPECT_EQ(rig.geo.applySavedWindowPosition(w, "英语"), core::Result<bool>(false));
    rig.prefs.setBool("translate.window.en.pos_saved", true);
    rig.prefs.setInt("translate.window.en.pos_x", -1919);
    rig.prefs.setInt("translate.window.en.pos_y", 40);
    // True although the fake has no native position, because smooth placement doesn't ask for one
    // in this fake.
    EXPECT_EQ(rig.geo.applySavedWindowPosition(w, "英语"), core::Result<bool>(true));
    EXPECT_EQ(w->calls.back(), "smooth -1919,40");
}

TEST(WindowGeometryRestoreTest, SpeakerWindowFallsBackToSpeakerEntriesUntilItsLanguageHasItsOwn) {
    Rig rig;
    rig.prefs.setInt("translate.window.__speaker__.width", 1000);
    rig.prefs.setInt("translate.window.__speaker__.height", 200);
    auto w = std::make_shared<FakeWindow>();
    // With false, the size alone is restored, here from the __speaker__ entries because the
    // language has none yet.
    rig.geo.restoreWindowForKey(w, "中文", false);
    EXPECT_EQ(w->calls, (std::vector<std::string>{"resize 1000x200"}));

    w->pos = Point{30, 40};
    w->outer = OuterSize{640, 120};
    // From here on the language has entries of its own, and they win over the __speaker__ ones.
    rig.geo.saveWindowState(w, " 中文 ");
    EXPECT_TRUE(rig.geo.hasSavedWindowState("中文"));
    w->calls.clear();
    rig.geo.restoreWindowForKey(w, "中文", true);
    // Full: the bounds now, then the same again once the window is ready.
    EXPECT_EQ(w->calls, (std::vector<std::string>{"bounds 30,40 640x120", "bounds 30,40 640x120"}));
    // One task over both restores, so the size-only restore started none.
    EXPECT_EQ(rig.tasks, (std::vector<std::string>{"restore_translation_window_bounds"}));
    // The fallback entries are read, never written.
    EXPECT_EQ(rig.prefs.getInt("translate.window.__speaker__.width"), 1000);
}

TEST(WindowGeometryRestoreTest, ClearRemovesTheFiveEntriesOfTheKey) {
    Rig rig;
    rig.geo.saveWindowBounds("德语", 1, 2, true, true, 800, 100);
    rig.geo.saveWindowBounds("法语", 1, 2, true, true, 800, 100);
    rig.geo.clearWindowState("proj_trans_德语");
    // A blank key clears nothing; the entries of the other language are checked below.
    rig.geo.clearWindowState("  ");
    // pos_saved has to go with the rest: left behind, it would announce a position whose
    // coordinates are gone.
    for (const char* f : {"width", "height", "pos_x", "pos_y", "pos_saved"}) {
        EXPECT_FALSE(rig.prefs.contains(windowStateKey("德语", f))) << f;
        EXPECT_TRUE(rig.prefs.contains(windowStateKey("法语", f))) << f;
    }
}

TEST(MainWindowGeometryTest, StartSizeAndPositionWithLimits) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, long long>> ints;
        // Empty leaves pos_saved unset, which reads as false at the end.
        std::optional<bool> posSaved;
        int wantW, wantH;
        std::optional<Point> wantPos;
        bool wantPosSaved;
    };
    for (const auto& c : std::vector<Case>{
             {"nothing saved", {}, std::nullopt, 900, 820, std::nullopt, false},
             {"clamped", {{"width", 5000}, {"height", 100}}, std::nullopt, 2200, 600, std::nullopt, false},
             {"coordinates missing", {{"width", 1000}, {"height", 700}}, true, 1000, 700, Point{80, 80}, true},
             {"saved position", {{"pos_x", -300}, {"pos_y", 10}}, true, 900, 820, Point{-300, 10}, true},
             {"off-screen", {{"pos_x", 40000}, {"pos_y", 10}}, true, 900, 820, std::nullopt, false},
         }) {
        Rig rig;
        for (auto [field, v] : c.ints) rig.prefs.setInt(mainWindowPrefKey(field), v);
        if (c.posSaved) rig.prefs.setBool(mainWindowPrefKey("pos_saved"), *c.posSaved);
        // Sizes default to 900 x 820 and are clamped both ways: 5000 x 100 gives 2200 x 600. With
        // pos_saved set, missing coordinates read as 80, 80. An off-screen position gives none and
        // also turns the stored pos_saved to false, so this call can write preferences as well as
        // read them.
        auto start = rig.geo.mainWindowAtStart();
        EXPECT_EQ(start.width, c.wantW) << c.name;
        EXPECT_EQ(start.height, c.wantH) << c.name;
        EXPECT_EQ(start.position, c.wantPos) << c.name;
        EXPECT_EQ(rig.prefs.getBool(mainWindowPrefKey("pos_saved")), c.wantPosSaved) << c.name;
    }
}

TEST(MainWindowGeometryTest, RestoreAtStartMovesOnceReadyAndSaveUsesTheCanvasSize) {
    Rig rig;
    rig.prefs.setBool("main.window.pos_saved", true);
    rig.prefs.setInt("main.window.pos_x", 120);
    rig.prefs.setInt("main.window.pos_y", 60);
    auto w = std::make_shared<FakeWindow>();
    // Ready from the start, so the first attempt of the background task is enough and one move is
    // logged.
    w->pos = Point{0, 0};
    rig.geo.restoreMainWindowAtStart(w);
    EXPECT_EQ(rig.tasks, (std::vector<std::string>{"apply_window_options_later"}));
    EXPECT_EQ(w->calls, (std::vector<std::string>{"resize 900x820", "move 120,60"}));

    // The outer size is left empty, so the saved size can come from the canvas alone: 1000.5
    // rounds to 1001 and 700.2 to 700.
    w->canvasSz = {1000.5f, 700.2f};
    // x = -5 would be fine alone, but y = 32000 rejects the pair, so neither coordinate is stored.
    w->pos = Point{-5, 32000};
    rig.geo.saveMainWindowState(w);
    EXPECT_EQ(rig.prefs.getInt("main.window.width"), 1001);
    EXPECT_EQ(rig.prefs.getInt("main.window.height"), 700);
    EXPECT_EQ(rig.prefs.getInt("main.window.pos_x"), 120);  // unusable position: left as it was
    w->pos = Point{-5, 7};
    rig.geo.saveMainWindowState(w);
    EXPECT_EQ(rig.prefs.getInt("main.window.pos_x"), -5);
    EXPECT_EQ(rig.prefs.getInt("main.window.pos_y"), 7);
}

TEST(RetryUntilWindowReadyTest, NeverReadyWindowIsAskedAgainWithBackOffUntilThirtySeconds) {
    Rig rig;
    auto w = std::make_shared<FakeWindow>();
    int applies = 0;
    EXPECT_FALSE(rig.geo.retryUntilWindowReady(w, [&] { ++applies; }, 30s));
    // The pause starts at 20 ms and doubles: 20, 40, 80, 160, 320. The next would be 640 but is
    // capped at 500, so the post after 620 comes at 1120.
    std::vector<long long> want{0, 20, 60, 140, 300, 620};
    // The limit is checked after an attempt. At 29620 the 30 s aren't over, so one more pause
    // leads to a last attempt at 30120.
    for (long long t = 1120; t <= 30120; t += 500) want.push_back(t);
    EXPECT_EQ(rig.postsAtMs, want);
    // The apply runs on each attempt, even while the window isn't ready, so it must bear being
    // repeated.
    EXPECT_EQ(applies, static_cast<int>(want.size()));
    // A timer set for an answer that came in time must be cancelled, or it would still be pending
    // here.
    EXPECT_EQ(rig.clock.pendingTimers(), 0u);
}

TEST(RetryUntilWindowReadyTest, StopsAfterTheFirstReadyAnswer) {
    Rig rig;
    auto w = std::make_shared<FakeWindow>();
    int applies = 0;
    EXPECT_TRUE(rig.geo.retryUntilWindowReady(w,
                                              [&] {
                                                  // The third apply, at 60 ms, makes the window ready,
                                                  // but its attempt has already read "not ready". The
                                                  // one at 140 ms therefore applies once more, now on
                                                  // a ready window.
                                                  if (++applies == 3) w->pos = Point{0, 0};
                                              },
                                              30s));
    // Readiness is read before the apply: the fourth answer is the first that says ready.
    EXPECT_EQ(rig.postsAtMs, (std::vector<long long>{0, 20, 60, 140}));
}

TEST(RetryUntilWindowReadyTest, UnansweredTaskCountsAsNotReadyAndItsLateAnswerIsIgnored) {
    Rig rig;
    rig.answer = false;
    auto w = std::make_shared<FakeWindow>();
    // The window is ready all along, so a false result can come from the missing answers alone.
    w->pos = Point{0, 0};
    EXPECT_FALSE(rig.geo.retryUntilWindowReady(w, [] {}, 5s));
    // Each unanswered post costs its 2 s wait, then the back-off.
    EXPECT_EQ(rig.postsAtMs, (std::vector<long long>{0, 2020, 4060}));
    int late = 0;
    for (auto& task : rig.dropped) {
        // The retry has returned by now, so whatever the task writes its answer to must be owned
        // by the task and not live on that call's stack.
        task();
        ++late;
    }
    EXPECT_EQ(late, 3);
}

TEST(RunWindowSetupStepTest, LogsTheFirstRealFailureAndTheRecovery) {
    std::vector<std::string> lines;
    // The sink is global and captures lines by reference, so it has to be taken off before lines
    // goes out of scope.
    core::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    Rig rig;
    auto w = std::make_shared<FakeWindow>();
    w->label = "speaker";
    int calls = 0;
    // Call 1 fails as not ready, which isn't logged. Call 2 makes the window ready and fails for a
    // real reason: first log line. Call 3 fails the same way and is not logged again. Call 4
    // succeeds: second log line, the recovery.
    auto outcome = rig.geo.runWindowSetupStep(w, "borderless", [&]() -> core::Status {
        ++calls;
        if (calls == 1) return core::fail(platform::ErrWindowNotReady);
        if (calls == 2) w->pos = Point{0, 0};
        if (calls < 4) return core::fail("SetBorderless failed: BadWindow");
        return {};
    });
    core::setLogSink(nullptr);
    EXPECT_TRUE(outcome.ready);
    EXPECT_TRUE(outcome.status);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("window_setup_failed window=\"speaker\" step=\"borderless\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("window_setup_recovered window=\"speaker\" step=\"borderless\""), std::string::npos) << lines[1];
    // A null window gives "not ready" even though the step itself would succeed.
    EXPECT_FALSE(rig.geo.runWindowSetupStep(nullptr, "x", [] { return core::Status{}; }).ready);
}

// A native window as far as the label table sees it: its identity.
class LabelledWindow final : public kit::NativeWindow {
public:
    // The table goes by address, so the values returned by these overrides play no part in the
    // test.
    bool nativeReady() const override { return false; }
    bool createdUndecorated() const override { return true; }
    bool transparentFramebuffer() const override { return false; }
    void runNative(std::function<void(const kit::NativeHandle&)>, std::function<void(kit::NativeUnavailable)>) override {}
    kit::NativeGeometry nativeGeometry() const override { return {}; }
    void setMapHook(std::function<void(const kit::NativeHandle&)>) override {}
    void setConfigureHook(std::function<void(const kit::NativeHandle&, const kit::NativeGeometry&)>) override {}
    void setResizeEndHook(std::function<void(const kit::NativeHandle&)>) override {}
};

TEST(WindowDiagLabels, NilUnknownAndRegisteredLabels) {
    LabelledWindow main, other;
    // Null and unlabelled windows get different texts, so a log line can tell a missing window
    // from an unnamed one.
    EXPECT_EQ(windowDiagLabel(nullptr), "nil");
    EXPECT_EQ(windowDiagLabel(&other), "unknown");
    setWindowDiagLabel(&main, "main");
    setWindowDiagLabel(&other, "");       // ignored
    setWindowDiagLabel(nullptr, "speaker");  // ignored
    EXPECT_EQ(windowDiagLabel(&main), "main");
    EXPECT_EQ(windowDiagLabel(&other), "unknown");
    auto table = windowDiagLabels();
    EXPECT_EQ(table.count(&main), 1u);
    // Neither the earlier lookup of this window nor the ignored empty label may leave an entry
    // behind.
    EXPECT_EQ(table.count(&other), 0u);
}

}  // namespace
}  // namespace orvanta::display
