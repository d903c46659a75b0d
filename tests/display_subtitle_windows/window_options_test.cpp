// Window options, the deferred set-up tasks, the pulse to the front and the visibility repair,
// over a recording stand-in of native window control and a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/prefs.hpp"
#include "display/windows/visibility_repair.hpp"
#include "display/windows/window_options.hpp"
#include "display/windows/window_registry.hpp"
#include "fake_native.hpp"
#include "kit/app.hpp"

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;
using testing::FakeGeometryWindow;
using testing::FakeNativeOps;

// Checks window options and visibility repair by comparing the lines that FakeNativeOps records
// for each native call, such as top:speaker:off/bottom. Background work runs inline, UI posts run
// at once and sleeps move a manual clock, so a call has finished all its retries and time-outs
// when it returns. Settings, windows and buttons are fixture members that the services read
// through lambdas, so a test can change them before or even during a call. ops->take() hands over
// the lines recorded so far and empties the record, which splits one test into separate phases.
// RepairFixture builds on the same set-up and passes the finished options object to the repair
// code.
class OptionsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app = kit::App::New("com.orvanta.swin-unit");
        ops = std::make_shared<FakeNativeOps>();
        speaker = app->CreateUndecoratedWindow("原文窗口（流式）");
        background = app->CreateUndecoratedWindow("背景图窗口");
        mainWin = app->NewWindow("console");
        // These names are what the recorded lines carry, so every expected string below depends on
        // them.
        ops->name(speaker.get(), "speaker");
        ops->name(background.get(), "bg");
        ops->name(mainWin.get(), "main");
        // Built before the options, which take its raw pointer. Its sleep moves the clock but
        // neither records the duration nor runs duringSleep.
        geometry = std::make_unique<WindowGeometry>(WindowGeometryServices{
            .prefs = &prefs,
            .clock = &clock,
            .sleep = [this](core::Duration d) { clock.advance(d); },
            .postUI = nullptr,
            .safeGo = inlineGo(),
        });
        options = std::make_unique<WindowOptions>(WindowOptionsServices{
            .native = ops,
            .geometry = geometry.get(),
            .geometryOf = geometryOf(),
            .safeGo = inlineGo(),
            .optionTasks =
                [this](std::string name, std::function<void()> fn) {
                    // When not held, the task goes through inlineGo and its name lands in tasks. A
                    // held task leaves no name there, which lets a test tell the two routes apart.
                    if (!holdOptionTasks) return inlineGo()(std::move(name), std::move(fn));
                    heldOptionTasks.push_back(std::move(fn));
                },
            .sleep = [this](core::Duration d) {
                // The duration is recorded and the clock moved before the hook runs, so a hook
                // that changes a setting acts as if the change came during the wait, and the code
                // sees it on waking.
                slept.push_back(d);
                clock.advance(d);
                if (duringSleep) duringSleep();
            },
            .postUI = [this](std::string source, std::function<void()> task) {
                // The task runs before the post returns, so its native calls are in the record as
                // soon as the method under test ends.
                posted.push_back(source);
                task();
            },
            .topMost = [this] { return topMost.load(); },
            .opacity = [this] { return opacity.load(); },
            .backgroundVisible = [this] { return bgVisible; },
            .speakerWindow = [this] { return speaker; },
            .backgroundWindow = [this] { return background; },
            .mainWindow = [this] { return mainWin; },
            .registry = &registry,
            .backgroundButton = [this] { return bgButton; },
            .topMostButton = [this] { return topButton; },
            .transparencyButton = [this] { return transButton; },
        });
    }

    // Registers the language first and then attaches its window, without marking it shown. The
    // window is named after the language, so its calls read like show:日语.
    kit::WindowPtr addLanguage(const std::string& lang) {
        auto w = app->CreateUndecoratedWindow("投屏翻译 - " + lang);
        ops->name(w.get(), lang);
        registry.addLanguage(lang, nullptr, nullptr);
        registry.setWindow(lang, w);
        return w;
    }

    // The name is stored before the body runs, so a task started from within another one stands
    // after its starter in tasks.
    core::SafeGo inlineGo() {
        return [this](std::string name, std::function<void()> fn) {
            tasks.push_back(name);
            fn();
        };
    }
    std::function<GeometryWindowPtr(kit::NativeWindow*)> geometryOf() {
        return [this](kit::NativeWindow* w) { return std::make_shared<FakeGeometryWindow>(*ops, w); };
    }

    std::shared_ptr<kit::App> app;
    std::shared_ptr<FakeNativeOps> ops;
    orvanta::testing::ManualClock clock;
    core::MemoryPreferenceStore prefs;
    WindowRegistry registry;
    // Members are destroyed in reverse order, so options goes before the geometry, registry,
    // preferences and clock it points to. Keep these declarations in this order.
    std::unique_ptr<WindowGeometry> geometry;
    std::unique_ptr<WindowOptions> options;
    kit::WindowPtr speaker, background, mainWin;
    std::atomic<bool> topMost{false};
    std::atomic<double> opacity{1.0};
    bool bgVisible = false;
    // Empty until the button test assigns them. The services fetch them through lambdas at each
    // call, so assigning them after SetUp is enough.
    std::shared_ptr<kit::Button> bgButton, topButton, transButton;
    std::vector<std::string> tasks, posted;
    bool holdOptionTasks = false;  // the options tasks wait in heldOptionTasks, as on a busy pool
    std::vector<std::function<void()>> heldOptionTasks;
    // Filled by the options' sleep alone; waits of the geometry and of the repair code do not
    // appear here.
    std::vector<core::Duration> slept;
    // Runs inside each sleep of the options and of the repair code once the clock has moved. An
    // empty function is skipped.
    std::function<void()> duringSleep;
};

TEST_F(OptionsFixture, OverlayOptionsFollowTopMostAndTransparency) {
    struct Case {
        bool top;
        double opacity;
        std::vector<std::string> want;
    } cases[] = {
        {false, 1.0, {"top:speaker:off/bottom", "opacity:speaker:1.0", "key:speaker:#010203/off"}},
        {true, 1.0, {"top:speaker:on/bottom", "opacity:speaker:1.0", "key:speaker:#010203/off"}},
        // Transparent: the opacity stays as it is, only the key colour goes.
        {false, 0.2, {"top:speaker:off/bottom", "key:speaker:#010203/on"}},
    };
    for (const auto& c : cases) {
        topMost = c.top;
        opacity = c.opacity;
        ASSERT_TRUE(options->applyWindowOptions(speaker.get()));
        EXPECT_EQ(ops->take(), c.want) << "top=" << c.top << " opacity=" << c.opacity;
    }
}

// Uses the same 0.2 that keys the speaker window, to show the difference: here the key stays off
// and the opacity is passed on. The push to the back comes last, after the top-most step has
// placed the window.
TEST_F(OptionsFixture, BackgroundWindowIsNeverKeyedTakesTheOpacityAndGoesToTheBack) {
    opacity = 0.2;
    ASSERT_TRUE(options->applyWindowOptions(background.get()));
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"noactivate:bg:on", "top:bg:off/bottom", "key:bg:#010203/off",
                                                      "opacity:bg:0.2", "back:bg"}));
}

TEST_F(OptionsFixture, StepErrorsAreJoinedNotReadyIsDroppedAndTheWalkStopsAtTheFirstFailure) {
    // Not ready yet: every step is tried, and none counts as a failure.
    ops->of(speaker.get()).ready = false;
    EXPECT_TRUE(options->applyOverlayWindowOptions(speaker.get()));
    // Three lines, one each for top-most, opacity and key colour, show that a window which is not
    // ready does not cut the sequence short.
    EXPECT_EQ(ops->take().size(), 3u);
    ops->of(speaker.get()).ready = true;

    // Failures are looked up by step and window name. The first and the last step fail here, so
    // both texts in the joined error prove that the last one still ran after the first had failed.
    ops->failures["top:speaker"] = core::Error("SetWindowPos failed: boom");
    ops->failures["key:speaker"] = core::Error("SetLayeredWindowAttributes failed: no compositor");
    auto st = options->applyOverlayWindowOptions(speaker.get());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "SetWindowPos failed: boom\nSetLayeredWindowAttributes failed: no compositor");
    ops->take();

    // The failures set above are still in force, so the walk over all windows fails at the speaker
    // window and must not reach this language window. Within one window the steps go on after an
    // error; between windows they do not.
    addLanguage("英语");
    auto all = options->applyWindowOptionsToAll();
    ASSERT_FALSE(all);
    auto calls = ops->take();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.find(":英语") != std::string::npos; }));

    // With the failures gone the same walk runs through. Its first line belongs to the speaker
    // window and its last is the background window going to the back.
    ops->failures.clear();
    ASSERT_TRUE(options->applyWindowOptionsToAll());
    calls = ops->take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "top:speaker:off/bottom");
    EXPECT_EQ(calls.back(), "back:bg");
}

TEST_F(OptionsFixture, PulseLiftsTheWindowAndLeavesItInFront) {
    options->pulseWindowToFrontLater(speaker);
    EXPECT_EQ(tasks, std::vector<std::string>{"pulse_window_to_front_later"});
    // Both calls keep the stacking: ending the pulse must not send the window to the bottom.
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"top:speaker:on/keep", "top:speaker:off/keep", "raise:speaker"}));
    // Looks for the hold among all the sleeps instead of comparing the list, so other waits around
    // the pulse do not matter.
    EXPECT_NE(std::find(slept.begin(), slept.end(), core::Duration(150ms)), slept.end());

    // The setting switched on during the hold: the window stays on top.
    duringSleep = [this] { topMost = true; };
    // The setting is off when the pulse starts and on when the hold ends, so it must be read again
    // after the sleep. The second call then keeps the window on top, and the raise is left out.
    options->pulseWindowToFrontLater(speaker);
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"top:speaker:on/keep", "top:speaker:on/keep"}));
    // Left in place, the hook would switch the setting back on at the next sleep and spoil the
    // background and unreadable cases that follow.
    duringSleep = nullptr;

    // Already on top, the background window, and a window whose position cannot be read: nothing.
    options->pulseWindowToFrontLater(speaker);
    // Off again, so that the next two calls cannot be skipped merely because the setting is on.
    topMost = false;
    options->pulseWindowToFrontLater(background);
    ops->of(speaker.get()).ready = false;
    options->pulseWindowToFrontLater(speaker);
    EXPECT_TRUE(ops->take().empty());
}

TEST_F(OptionsFixture, DeferredStepsRetryUntilTheWindowIsReadyAndGiveUpAfterThirtySeconds) {
    ops->of(speaker.get()).ready = false;
    int attempts = 0;
    ops->onCall = [&](const std::string& line) {
        // rfind with position 0 is a starts-with test, and the short circuit means that attempts
        // counts borderless calls alone.
        if (line.rfind("borderless:speaker", 0) == 0 && ++attempts == 3) ops->of(speaker.get()).ready = true;
    };
    auto start = clock.now();
    options->applyBorderlessLater(speaker);
    EXPECT_EQ(attempts, 4);  // the third found it not ready yet
    // Three waits lie between the four attempts, so this bounds the retry delays: together they
    // must stay below one second of manual clock.
    EXPECT_LT(clock.now() - start, std::chrono::seconds(1));
    ops->onCall = nullptr;
    ops->take();

    // A window that never comes up: the task ends after the time-out without effect.
    ops->of(speaker.get()).ready = false;
    start = clock.now();
    options->applyWindowOptionsLater(speaker);
    // The upper bound leaves two seconds for a last wait that began shortly before the time-out.
    EXPECT_GE(clock.now() - start, std::chrono::seconds(30));
    EXPECT_LT(clock.now() - start, std::chrono::seconds(32));
    EXPECT_EQ(tasks.back(), "apply_window_options_later");

    // No callback, no task.
    auto before = tasks.size();
    // A null callback and a null window must both be turned away before a task starts. Options
    // tasks are not held in this test, so either one would have added its name to tasks.
    options->applyManualChangeCallbackLater(speaker, nullptr);
    options->applyWindowOptionsLater(nullptr);
    EXPECT_EQ(tasks.size(), before);
}

// Every translation a shown window receives applies its options again: a window has one such
// task at a time, so that they never hold more threads than there are windows.
TEST_F(OptionsFixture, RepeatedOptionsOfAWindowShareOneTask) {
    holdOptionTasks = true;
    auto en = addLanguage("en");
    auto ja = addLanguage("ja");
    // Counts how often the options were applied, as one application records this line once. It
    // also empties the record, so lines of other windows up to this point are lost.
    auto applied = [&](const std::string& who) {
        auto calls = ops->take();
        return std::count(calls.begin(), calls.end(), "top:" + who + ":off/bottom");
    };

    // Queued: the calls after the first add nothing, the task reads the options when it runs.
    for (int i = 0; i < 3; ++i) options->applyWindowOptionsLater(en);
    options->applyWindowOptionsLater(ja);
    // Four calls gave two tasks, one for each window: index 0 belongs to en and index 1 to ja.
    ASSERT_EQ(heldOptionTasks.size(), 2u);
    EXPECT_TRUE(tasks.empty()) << "an options task went to the general tasks";
    heldOptionTasks[0]();
    EXPECT_EQ(applied("en"), 1);

    // Under way: a call while the options are being applied has them applied once more.
    options->applyWindowOptionsLater(en);
    ASSERT_EQ(heldOptionTasks.size(), 3u);
    int calls = 0;
    ops->onCall = [&](const std::string& line) {
        // Asks again during the first application only. Without the count each repeat would ask
        // for another and the task would not end.
        if (line == "top:en:off/bottom" && ++calls == 1) {
            options->applyWindowOptionsLater(en);
            options->applyWindowOptionsLater(en);
        }
    };
    heldOptionTasks[2]();
    ops->onCall = nullptr;
    // The first pass plus one repeat: the two calls made during that pass merge into one, and they
    // add no held task.
    EXPECT_EQ(applied("en"), 2);
    EXPECT_EQ(heldOptionTasks.size(), 3u);

    // Done: the next call starts a task again.
    options->applyWindowOptionsLater(en);
    EXPECT_EQ(heldOptionTasks.size(), 4u);
    // The ja task has waited since the start while en ran twice, and it still applies its options
    // exactly once, so the merging is kept per window.
    heldOptionTasks[1]();
    EXPECT_EQ(applied("ja"), 1);
}

TEST_F(OptionsFixture, RaiseMainWindowRepeatsThroughUiTasks) {
    options->raiseMainWindowAfterDialog();
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"front:main", "front:main", "front:main", "front:main"}));
    EXPECT_EQ(posted, (std::vector<std::string>{"save_dialog_result", "save_dialog_result", "save_dialog_result"}));
    // Three waits, 400 ms together, go with four raises and three posts, which fits one raise at
    // once and one more after each wait.
    EXPECT_EQ(slept, (std::vector<core::Duration>{40ms, 120ms, 240ms}));
}

TEST_F(OptionsFixture, ButtonTextsFollowTheSettings) {
    bgButton = std::make_shared<kit::Button>();
    topButton = std::make_shared<kit::Button>();
    transButton = std::make_shared<kit::Button>();
    opacity = 0.2;
    topMost = true;
    options->refreshTransparencyButton();
    options->refreshTopMostButton();
    options->refreshBackgroundWindowButton();
    EXPECT_EQ(transButton->GetText(), "窗口透明：开启");
    EXPECT_EQ(transButton->GetImportance(), kit::Importance::High);
    EXPECT_EQ(topButton->GetText(), "窗口置顶：开启");
    EXPECT_EQ(bgButton->GetText(), "背景图窗口：隐藏");
    EXPECT_EQ(bgButton->GetImportance(), kit::Importance::Medium);
    // The settings change without touching the buttons; the refresh calls below read them anew and
    // rewrite the texts.
    opacity = 1.0;
    bgVisible = true;
    options->refreshTransparencyButton();
    options->refreshBackgroundWindowButton();
    EXPECT_EQ(transButton->GetText(), "窗口透明：关闭");
    EXPECT_EQ(bgButton->GetText(), "背景图窗口：显示");
    EXPECT_EQ(options->windowTitleForKey(""), "原文 - ");
    EXPECT_EQ(options->windowTitleForKey("英语"), "英语");
}

// ---- visibility repair ----

class RepairFixture : public OptionsFixture {
protected:
    // The base set-up must come first, because the repair services copy ops and take raw pointers
    // to the geometry and the options.
    void SetUp() override {
        OptionsFixture::SetUp();
        repair = std::make_unique<VisibilityRepair>(VisibilityRepairServices{
            .native = ops,
            .geometry = geometry.get(),
            .geometryOf = geometryOf(),
            .tracker = &tracker,
            .options = options.get(),
            .registry = &registry,
            .sleep = [this](core::Duration d) {
                clock.advance(d);
                if (duringSleep) duringSleep();
            },
            .safeGo = inlineGo(),
            .speakerWindow = [this] { return speaker; },
            .currentSourceLang = [] { return std::string("中文"); },
            .targetsExceptSource = [this](std::string_view) { return targets; },
            .ensureTranslationWindow = [this](std::string_view lang) {
                // The check keeps a window that is already registered; calling addLanguage
                // regardless would replace it with a new one.
                if (!registry.window(lang)) addLanguage(std::string(lang));
            },
            .clearTranslationDisplay = [this](std::string_view lang) { cleared.emplace_back(lang); },
            .refreshSourceStreamDisplay = [this] { ++sourceRefreshes; },
            .clearLastRequestSignature = [this] { ++signatureClears; },
            .persistProjectionVisible = nullptr,
            .singleWindow = {
                .enabled = [this] { return singleMode; },
                .rebuild = [this](const std::vector<std::string>& t) { rebuilt.push_back(t); },
                .show = [this] { ++singleShows; },
            },
        });
    }
    // Matches by prefix, so hide: counts every window's hides and hide:speaker those of one.
    static long count(const std::vector<std::string>& calls, const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }

    // Holds a generation per window. A watch that finds its window's generation changed stops, so
    // a test can end one from outside with Bump. Declared before repair, which points to it and is
    // destroyed first.
    WindowVisibilityTracker tracker;
    std::unique_ptr<VisibilityRepair> repair;
    std::vector<std::string> targets, cleared;
    std::vector<std::vector<std::string>> rebuilt;
    bool singleMode = false;
    int singleShows = 0, sourceRefreshes = 0, signatureClears = 0;
};

TEST_F(RepairFixture, AHealthyWindowIsNudgedAndNotHidden) {
    int repaired = 0;
    repair->healWindowVisibility(speaker, "toggle", nullptr, [&] { ++repaired; });
    // The nudge makes the window one pixel taller, 96 to 97, and then puts the old height back, so
    // it ends with the bounds it had.
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"bounds:speaker:100,100,720x97", "bounds:speaker:100,100,720x96"}));
    EXPECT_EQ(repaired, 0);
}

TEST_F(RepairFixture, BrokenWindowsAreReShownAtMostThreeTimes) {
    struct Case {
        const char* what;
        platform::VisibilitySnapshot snap;
    } cases[] = {
        {"minimised", {.visible = true, .minimized = true, .x = -32000, .y = -32000, .width = 720, .height = 96}},
        {"unmapped", {.visible = false, .x = 10, .y = 10, .width = 720, .height = 96}},
        {"no size", {.visible = true, .x = 10, .y = 10, .width = 0, .height = 96}},
        {"off screen", {.visible = true, .x = 40000, .y = 10, .width = 720, .height = 96}},
    };
    // Nothing here mends the snapshot, so every look finds the window broken until the limit of
    // three. The callback runs once per repair, and no nudge follows, since the window never
    // became healthy.
    for (const auto& c : cases) {
        ops->of(speaker.get()).snap = c.snap;
        int repaired = 0;
        repair->healWindowVisibility(speaker, "toggle", nullptr, [&] { ++repaired; });
        auto calls = ops->take();
        EXPECT_EQ(count(calls, "hide:speaker"), 3) << c.what;
        EXPECT_EQ(count(calls, "show:speaker"), 3) << c.what;
        EXPECT_EQ(count(calls, "bounds:"), 0) << c.what;
        EXPECT_EQ(repaired, 3) << c.what;
    }
    // Repaired on the second look: one repair, then the nudge.
    ops->of(speaker.get()).snap.visible = false;
    ops->onCall = [this](const std::string& line) {
        // The show replaces the whole snapshot, including the off-screen position left by the last
        // case. The nudge must use these new values, 90 to 91 and back, not those from before the
        // repair.
        if (line == "show:speaker") ops->of(speaker.get()).snap = {.visible = true, .x = 5, .y = 5, .width = 700, .height = 90};
    };
    repair->healWindowVisibility(speaker, "toggle", nullptr, nullptr);
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"hide:speaker", "show:speaker", "bounds:speaker:5,5,700x91",
                                                      "bounds:speaker:5,5,700x90"}));
}

TEST_F(RepairFixture, AGenerationBumpOrAnUnwantedWindowStopsTheRepair) {
    ops->of(speaker.get()).snap.minimized = true;
    // Bumped from another thread while the window is hidden: it is not shown again.
    ops->onCall = [this](const std::string& line) {
        if (line == "hide:speaker") tracker.Bump(speaker.get());
    };
    repair->healWindowVisibility(speaker, "single_window_show", nullptr, nullptr);
    // The window stays hidden after the bump: whoever changed the generation now decides about it,
    // and a late show would undo that.
    EXPECT_EQ(ops->take(), std::vector<std::string>{"hide:speaker"});
    ops->onCall = nullptr;

    bool wanted = true;
    // The window is still minimised, so a repair would be due. It becomes unwanted during the
    // first wait, and the empty record shows that the condition is asked again after waking and
    // before any hide.
    duringSleep = [&] { wanted = false; };
    repair->healWindowVisibility(speaker, "toggle", [&] { return wanted; }, nullptr);
    EXPECT_TRUE(ops->take().empty());
}

TEST_F(RepairFixture, ShowProjectionWindowsShowsSpeakerAndUnshownTargetsOnly) {
    targets = {"英语", "日语"};
    addLanguage("英语");
    registry.setShown("英语", true);  // counts as shown already
    repair->showProjectionWindows("toggle");
    auto calls = ops->take();
    EXPECT_TRUE(registry.projectionVisible());
    EXPECT_EQ(count(calls, "show:speaker"), 1);
    EXPECT_EQ(count(calls, "show:英语"), 0);
    // This language had no window, so ensureTranslationWindow made one before the show.
    EXPECT_EQ(count(calls, "show:日语"), 1);
    EXPECT_TRUE(registry.shown("日语"));
    EXPECT_EQ(sourceRefreshes, 1);
    // The healthy windows were nudged, not repaired: no set-up tasks beyond the nudge ran.
    EXPECT_EQ(count(calls, "hide:"), 0);

    // Single-window mode: neither the speaker nor a language window.
    singleMode = true;
    // Cleared so that the last check proves the single-window path sets the flag itself.
    registry.setProjectionVisible(false);
    repair->showProjectionWindows("single_window_mode_toggle");
    calls = ops->take();
    EXPECT_EQ(count(calls, "show:"), 0);
    EXPECT_EQ(singleShows, 1);
    // Counted over both shows, so the earlier one with separate windows did not rebuild the single
    // window.
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0], targets);
    EXPECT_TRUE(registry.projectionVisible());
}

TEST_F(RepairFixture, SpeakerWindowGetsItsSetUpTasksAfterTheWatchAndAfterEachRepair) {
    ops->of(speaker.get()).snap.visible = false;
    int shows = 0;
    ops->onCall = [&](const std::string& line) {
        // The first show comes from showProjectionWindows and leaves the window unmapped, which
        // makes the watch repair it. The second show, the repair's own, brings it up.
        if (line == "show:speaker" && ++shows == 2) ops->of(speaker.get()).snap.visible = true;
    };
    repair->showProjectionWindows("after_login");
    ops->onCall = nullptr;
    EXPECT_EQ(shows, 2);
    // One pulse for the single repair and one for the end of the watch; a window that was healthy
    // at once would not get the first.
    EXPECT_EQ(std::count(tasks.begin(), tasks.end(), "pulse_window_to_front_later"), 2);
    EXPECT_NE(std::find(tasks.begin(), tasks.end(), "apply_borderless_later"), tasks.end());
    // Found in tasks because options tasks are not held here and so run through inlineGo.
    EXPECT_NE(std::find(tasks.begin(), tasks.end(), "apply_window_options_later"), tasks.end());
    EXPECT_NE(std::find(tasks.begin(), tasks.end(), "apply_manual_change_callback_later"), tasks.end());
    EXPECT_NE(std::find(tasks.begin(), tasks.end(), "pulse_window_to_front_later"), tasks.end());
}

TEST_F(RepairFixture, SyncHidesRemovedLanguagesAndShowsNewOnes) {
    registry.setProjectionVisible(true);
    addLanguage("英语");
    addLanguage("日语");
    registry.setShown("英语", true);
    registry.setShown("日语", true);
    targets = {"英语", "法语"};
    // Hiding a removed language must change its generation. Otherwise a watch still running on
    // that window could take the hide for a fault and show it again.
    const auto genBefore = tracker.Current(registry.window("日语").get());
    repair->syncLanguageWindows();
    auto calls = ops->take();
    EXPECT_EQ(count(calls, "hide:日语"), 1);
    EXPECT_FALSE(registry.shown("日语"));
    EXPECT_NE(tracker.Current(registry.window("日语").get()), genBefore);
    EXPECT_EQ(cleared, std::vector<std::string>{"日语"});
    // A language that stays a target and is already shown must be left alone, as hiding and
    // showing it again would flicker.
    EXPECT_EQ(count(calls, "hide:英语") + count(calls, "show:英语"), 0);
    EXPECT_EQ(count(calls, "show:法语"), 1);
    EXPECT_TRUE(registry.shown("法语"));
    EXPECT_EQ(signatureClears, 1);
    // The rows are rebuilt although single-window mode is off in this test.
    ASSERT_EQ(rebuilt.size(), 1u);

    // Projection off: nothing is shown, the signature and the single window still follow.
    registry.setProjectionVisible(false);
    // 德语 is new, so with the projection on it would be shown. With it off, the language reaches
    // the rebuilt rows but no window appears.
    targets = {"英语", "法语", "德语"};
    repair->syncLanguageWindows();
    calls = ops->take();
    EXPECT_EQ(count(calls, "show:"), 0);
    EXPECT_EQ(signatureClears, 2);
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[1], targets);
}

}  // namespace
}  // namespace orvanta::display
