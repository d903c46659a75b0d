#include "display/windows/single_window.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "../display/font_fixture.hpp"
#include "core/prefs.hpp"
#include "display/windows/single_window_settings.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::display {
namespace {

using Keys = std::vector<std::string>;

// A native window that records what the manager asks of it; "ready" decides whether native
// geometry calls succeed.
class FakeHandle final : public SingleWindowHandle {
public:
    bool ready = true;
    platform::x11::Point pos{10, 20};
    platform::OuterSize size{640, 100};
    kit::ObjectPtr content;
    std::function<void()> closeIntercept;
    int shows = 0, hides = 0, outerSizeCalls = 0, boundsCalls = 0, canvasResizes = 0, fronts = 0;
    std::optional<platform::x11::Point> smoothPos;
    std::optional<platform::x11::Point> boundsPos;
    std::optional<bool> borderless, topMost, colorKeyOn;
    core::Rgba colorKey{};

    kit::WindowPtr kitWindow() const override { return nullptr; }
    void setContent(kit::ObjectPtr c) override { content = std::move(c); }
    void setCloseIntercept(std::function<void()> fn) override { closeIntercept = std::move(fn); }
    void show() override { ++shows; }
    void hide() override { ++hides; }
    void resizeCanvas(kit::SizeF) override { ++canvasResizes; }
    // Runs as a native size request begins (a request waits for the toolkit's main thread).
    std::function<void()> beforeResize;

    core::Status setOuterSize(int w, int h) override {
        if (beforeResize) beforeResize();
        ++outerSizeCalls;
        if (!ready) return core::fail(platform::ErrWindowNotReady);
        size = {w, h};
        return {};
    }
    core::Status setOuterBounds(int x, int y, int w, int h) override {
        ++boundsCalls;
        if (!ready) return core::fail(platform::ErrWindowNotReady);
        boundsPos = platform::x11::Point{x, y};
        pos = {x, y};
        size = {w, h};
        return {};
    }
    core::Result<platform::x11::Point> position() override {
        if (!ready) return core::fail(platform::ErrWindowNotReady);
        return pos;
    }
    core::Result<platform::OuterSize> outerSize() override {
        if (!ready) return core::fail(platform::ErrWindowNotReady);
        return size;
    }
    core::Status setBorderless(bool on) override {
        borderless = on;
        return {};
    }
    core::Status setAlwaysOnTop(bool on, platform::LeaveTop) override {
        topMost = on;
        return {};
    }
    core::Status setColorKey(core::Rgba c, bool on) override {
        colorKey = c;
        colorKeyOn = on;
        return {};
    }
    core::Status bringToFront() override {
        ++fronts;
        return {};
    }
    core::Status setPositionSmooth(int x, int y) override {
        smoothPos = platform::x11::Point{x, y};
        return {};
    }
};

class SingleWindowTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_FONT(testfonts::kCJK); }

    SingleWindowManagerPtr make() {
        SingleWindowCallbacks cb;
        cb.styleFor = [this](std::string_view key) {
            SourceStreamStyle s;
            s.fontPath = testfonts::kCJK;
            s.textSize = key.empty() ? 30 : 24;
            s.visibleLines = key == "日语" ? 3 : englishLines;
            s.padding = 12;
            s.backgroundColor = {12, 12, 12, 255};
            return s;
        };
        cb.alwaysOnTop = [this] { return topMost; };
        cb.displayLabel = [](std::string_view key) {
            return key.empty() ? std::string("原文 - 中文") : std::string(key);
        };
        cb.onManualResize = [this](const kit::WindowPtr&, std::function<void()> handler) {
            manualResize = std::move(handler);
        };
        cb.applyColorKey = [this](const kit::WindowPtr&, core::Rgba, bool on) { colorKeyHooks.push_back(on); };
        cb.retryLayout = [this](const kit::WindowPtr&, std::function<bool()> step) { retrySteps.push_back(step); };
        cb.bumpVisibilityGen = [this](const kit::WindowPtr&) { ++bumps; };
        cb.ensureVisible = [this](const kit::WindowPtr&, std::string reason, std::function<bool()> stillWanted,
                                  std::function<void()>, std::function<void()>) {
            healReasons.push_back(reason);
            wanted = std::move(stillWanted);
        };
        SingleWindowEnvironment env;
        env.createWindow = [this](std::string title) {
            titles.push_back(title);
            handle = std::make_shared<FakeHandle>();
            handle->ready = nativeReady;
            return handle;
        };
        env.clock = &clock;
        if (workArea) env.workArea = [this] { return workArea; };
        if (placeAt) {
            env.placeFirstShow = [this](int width, int height) -> std::optional<platform::x11::Rect> {
                placeAsked.push_back({width, height});
                return platform::x11::Rect{placeAt->x, placeAt->y, width, height};
            };
        }
        if (roomWidth)
            env.roomFor = [this](int width, int height) -> std::optional<platform::x11::Rect> {
                return platform::x11::Rect{0, 0, std::min(width, *roomWidth), height};
            };
        return newSingleWindowManager(nullptr, nullptr, &prefs, cb, env);
    }

    // The mode on with an English row, shown while the native window cannot take a size yet.
    SingleWindowManagerPtr shownBeforeTheWindowIsReady() {
        nativeReady = false;
        auto m = make();
        m->SetEnabled(true);
        m->Rebuild({"英语"});
        m->Show();
        return m;
    }

    float expectedHeight(const SingleWindowManager& m, const Keys& keys) {
        float h = 0;
        for (const auto& k : keys) h += *m.rowHeight(k);
        return h + 6 * static_cast<float>(keys.size() - 1);
    }

    // The bottom of the window on the screen.
    int bottomOf() const { return handle->pos.y + handle->size.height; }

    testing::ManualClock clock;
    core::MemoryPreferenceStore prefs;
    std::optional<platform::x11::Rect> workArea;   // none: no limit
    std::optional<platform::x11::Point> placeAt;   // the first placement's answer; none: no placement
    std::vector<platform::OuterSize> placeAsked;   // the sizes the first placement was asked for
    std::optional<int> roomWidth;                  // how wide the placement leaves room for; none: no answer
    std::shared_ptr<FakeHandle> handle;
    bool nativeReady = true;
    bool topMost = true;
    int englishLines = 2;
    std::vector<std::string> titles;
    std::function<void()> manualResize;
    std::vector<bool> colorKeyHooks;
    std::vector<std::function<bool()>> retrySteps;
    std::vector<std::string> healReasons;
    std::function<bool()> wanted;
    int bumps = 0;
};

TEST(SingleWindowOrderTest, EncodingDecodingAndReconciliation) {
    std::string marker(kSingleWindowSourceMarker);
    EXPECT_EQ(marker.size(), 8u);
    EXPECT_EQ(encodeSingleWindowOrder({"", "英语"}), marker + "\n英语");
    EXPECT_EQ(decodeSingleWindowOrder(marker + "\n英语"), (Keys{"", "英语"}));
    EXPECT_EQ(decodeSingleWindowOrder("  \n "), Keys{});
    EXPECT_EQ(decodeSingleWindowOrder("泰语\n\n  \n" + marker + "\n英语"), (Keys{"泰语", "", "英语"}));

    struct Case {
        Keys stored, wanted, result;
    };
    const Case cases[] = {
        {{"泰语", ""}, {"英语", "泰语"}, {"泰语", "", "英语"}},
        {{}, {"英语", "日语"}, {"", "英语", "日语"}},
        {{"法语", "英语", "英语"}, {"英语"}, {"", "英语"}},
        {{"日语", "英语"}, {"英语", "日语", "韩语"}, {"", "日语", "英语", "韩语"}},
    };
    for (const auto& c : cases) EXPECT_EQ(reconcileSingleWindowOrder(c.stored, c.wanted), c.result);
}

TEST(SingleWindowColoursTest, OpaqueRowAlphaFollowsTheLimitedOpacity) {
    const std::pair<double, int> cases[] = {{0.7, 178}, {0.01, 12}, {1.5, 255}, {1.0, 255}};
    for (auto [opacity, alpha] : cases) {
        core::Rgba c = singleWindowRowBackground(opacity);
        EXPECT_EQ(c.a, alpha) << opacity;
        EXPECT_EQ(c.r, 60);
        EXPECT_EQ(c.g, 62);
        EXPECT_EQ(c.b, 68);
    }
}

// Rows against the height there is, a 6 px divider between each two.
TEST(SingleWindowRowsTest, RowsTakeFewerLinesThenLoseTheirPaddingButNeverALine) {
    struct Case {
        const char* name;
        std::vector<SingleRowNeed> rows;
        float available;
        std::vector<SingleRowFit> want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const SingleRowNeed three{40, 3, 12};
    for (const auto& c : std::vector<Case>{
             {"no rows", {}, 720, {}},
             {"no limit", {three, three}, inf, {{3, 12, 144}, {3, 12, 144}}},
             {"all lines fit", {three, three}, 294, {{3, 12, 144}, {3, 12, 144}}},
             {"two lines each", {three, three, three, three}, 450, std::vector<SingleRowFit>(4, {2, 12, 104})},
             {"the cap leaves shorter rows alone", {three, {40, 1, 12}, {50, 2, 12}}, 310,
              {{2, 12, 104}, {1, 12, 64}, {2, 12, 124}}},
             {"one line each, no padding taken", {three, three}, 134, {{1, 12, 64}, {1, 12, 64}}},
             // Eleven rows of one line at 47 px and 12 px padding need 841 px: the padding gives way.
             {"padding gives way", std::vector<SingleRowNeed>(11, {47, 3, 12}), 720,
              std::vector<SingleRowFit>(11, {1, 6.5f, 60})},
             // Eleven rows of one line at 73 px need 863 px even without padding: one whole line each.
             {"never less than a line", std::vector<SingleRowNeed>(11, {73, 3, 12}), 720,
              std::vector<SingleRowFit>(11, {1, 0, 73})},
         }) {
        SCOPED_TRACE(c.name);
        const auto fits = fitSingleWindowRows(c.rows, c.available);
        ASSERT_EQ(fits.size(), c.want.size());
        float total = c.rows.empty() ? 0 : 6 * static_cast<float>(c.rows.size() - 1);
        for (std::size_t i = 0; i < fits.size(); ++i) {
            EXPECT_EQ(fits[i].lines, c.want[i].lines) << i;
            EXPECT_FLOAT_EQ(fits[i].padding, c.want[i].padding) << i;
            EXPECT_FLOAT_EQ(fits[i].height, c.want[i].height) << i;
            total += fits[i].height;
        }
        if (std::string_view(c.name) != "never less than a line") { EXPECT_LE(total, c.available); }
    }
}

// Nothing saved: the window is placed on its first show for the size its rows take, and on a
// 720 px work area six rows take fewer lines rather than leave it.
TEST_F(SingleWindowTest, FirstShowIsPlacedForItsSizeAndTheRowsFitTheWorkArea) {
    workArea = platform::x11::Rect{0, 0, 1280, 720};
    placeAt = platform::x11::Point{600, 300};
    englishLines = 3;
    auto m = make();
    m->SetEnabled(true);
    const Keys languages{"英语", "日语", "法语", "德语", "泰语"};
    m->Rebuild(languages);
    m->Show();
    ASSERT_TRUE(handle);
    ASSERT_EQ(placeAsked.size(), 1u);
    EXPECT_EQ(placeAsked[0].width, 640);
    EXPECT_LE(placeAsked[0].height, 720);
    // Where the placement said, moved up as far as the window would leave the work area.
    ASSERT_TRUE(handle->smoothPos);
    EXPECT_EQ(handle->smoothPos->x, 600);
    EXPECT_EQ(handle->smoothPos->y, std::min(300, 720 - placeAsked[0].height));
    EXPECT_LE(bottomOf(), 720);
    int fewer = 0;
    for (const auto& k : languages) {
        EXPECT_GE(m->rowDisplay(k)->GetStyle().visibleLines, 1);
        if (m->rowDisplay(k)->GetStyle().visibleLines < 3) ++fewer;
    }
    EXPECT_GT(fewer, 0) << "six rows of three lines fit 720 px";
    EXPECT_LE(m->layoutHeight(), 720);
    EXPECT_FLOAT_EQ(m->layoutHeight(), expectedHeight(*m, {"", "英语", "日语", "法语", "德语", "泰语"}));

    // Shown again after a hide: at the place it was hidden at, not placed anew.
    m->Hide();
    m->Show();
    EXPECT_EQ(placeAsked.size(), 1u);
}

// A saved place near the bottom, and languages added while the window is up: the window moves up
// rather than past the work area's bottom, and its rows share the height once it is full.
TEST_F(SingleWindowTest, ARowAddedWhileShownKeepsTheWindowInsideTheWorkArea) {
    workArea = platform::x11::Rect{0, 0, 1280, 720};
    placeAt = platform::x11::Point{0, 0};
    prefs.setInt("single_window_pos_x", 100);
    prefs.setInt("single_window_pos_y", 600);
    auto m = make();
    m->SetEnabled(true);
    m->Rebuild({"英语"});
    m->Show();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(placeAsked.empty()) << "a saved place is not placed anew";
    EXPECT_EQ(handle->pos.x, 100);
    EXPECT_EQ(bottomOf(), 720);
    Keys languages{"英语"};
    for (const char* more : {"日语", "法语", "德语", "泰语", "韩语", "俄语", "越南语", "阿拉伯语", "印尼语"}) {
        languages.push_back(more);
        m->Rebuild(languages);
        SCOPED_TRACE(std::to_string(languages.size()) + " languages");
        EXPECT_EQ(handle->pos.x, 100);
        EXPECT_GE(handle->pos.y, 0);
        EXPECT_LE(bottomOf(), 720) << "the window left the work area";
        EXPECT_EQ(handle->size.height, static_cast<int>(m->layoutHeight() + 0.5f));
    }
    EXPECT_GE(m->layoutHeight(), 700) << "ten languages share the whole height";
}

// Rows cut to fewer lines than they are set to lose less of their text in a wider window: it
// grows as wide as its placement leaves room for on the work area, unless every line fits or the
// operator stored a width.
TEST_F(SingleWindowTest, RowsCutToFewerLinesWidenTheWindowUnlessAWidthIsStored) {
    const Keys one{"英语"};
    const Keys ten{"英语", "日语", "法语", "德语", "泰语", "韩语", "俄语", "越南语", "阿拉伯语", "印尼语"};
    struct Case {
        const char* name;
        Keys languages;
        std::optional<int> stored;
        int room;
        int want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"every line fits", one, std::nullopt, 1100, 640},
             {"fewer lines: as wide as the room", ten, std::nullopt, 1100, 1100},
             {"fewer lines: no wider than the work area", ten, std::nullopt, 4000, 1280},
             {"a stored width wins", ten, 800, 1100, 800},
         }) {
        SCOPED_TRACE(c.name);
        workArea = platform::x11::Rect{0, 0, 1280, 720};
        placeAt = platform::x11::Point{0, 0};
        roomWidth = c.room;
        englishLines = 3;
        prefs.remove("single_window_width");
        if (c.stored) prefs.setInt("single_window_width", *c.stored);
        auto m = make();
        m->SetEnabled(true);
        m->Rebuild(c.languages);
        m->Show();
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->size.width, c.want);
        EXPECT_LE(bottomOf(), 720);
        m->Hide();
    }
}

// A width stored on a wider screen: the window is no wider than the work area it opens on, and
// the stored width stays for a screen that has room for it.
TEST_F(SingleWindowTest, AStoredWidthWiderThanTheWorkAreaIsCutToIt) {
    workArea = platform::x11::Rect{0, 0, 1280, 720};
    prefs.setInt("single_window_width", 2000);
    prefs.setInt("single_window_pos_x", 300);
    prefs.setInt("single_window_pos_y", 100);
    auto m = make();
    m->SetEnabled(true);
    m->Rebuild({"英语"});
    m->Show();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->size.width, 1280);
    EXPECT_EQ(handle->pos.x, 0);
    EXPECT_EQ(handle->pos.y, 100);
    EXPECT_EQ(prefs.getInt("single_window_width"), 2000);
}

TEST_F(SingleWindowTest, ModeOffChangesNothingAndShowsNothing) {
    auto m = make();
    EXPECT_FALSE(m->Enabled());
    m->Rebuild({"英语"});
    m->Show();
    EXPECT_TRUE(m->Order().empty());
    EXPECT_FALSE(m->rowDisplay(""));
    EXPECT_TRUE(titles.empty());
    EXPECT_FALSE(prefs.contains("single_window_order"));
    // The feeds of a key without a row are ignored.
    m->UpdateSource("a", "b", pipeline::JoinSpacing::ByScript);
    m->UpdateLang("英语", {"x"}, "y");
}

TEST_F(SingleWindowTest, ShowsSourceAndTargetRowsSizedToTheirHeightsAndFeedsThem) {
    auto m = make();
    m->SetEnabled(true);
    EXPECT_TRUE(prefs.getBool("single_window_mode_enabled"));
    m->Rebuild({"英语", "日语"});
    EXPECT_EQ(m->Order(), (Keys{"", "英语", "日语"}));
    EXPECT_EQ(prefs.getString("single_window_order"), encodeSingleWindowOrder({"", "英语", "日语"}));

    m->Show();
    ASSERT_TRUE(handle);
    EXPECT_EQ(titles, Keys{"单窗口投屏"});
    EXPECT_TRUE(m->Shown());
    EXPECT_EQ(handle->shows, 1);
    EXPECT_EQ(handle->borderless, true);
    EXPECT_EQ(handle->topMost, true);
    EXPECT_EQ(handle->colorKeyOn, false);
    EXPECT_EQ(handle->colorKey, singleWindowColorKey);
    EXPECT_EQ(handle->fronts, 1);
    EXPECT_FALSE(handle->smoothPos);  // nothing stored: where the toolkit puts it
    EXPECT_EQ(healReasons, Keys{"single_window_show"});
    EXPECT_TRUE(wanted());
    EXPECT_TRUE(handle->content);

    // Rows top to bottom with a divider between each two; the window is as tall as the rows.
    auto objects = m->rowsBoxObjects();
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_GT(*m->rowHeight("日语"), *m->rowHeight("英语"));  // three lines against two
    float h = expectedHeight(*m, {"", "英语", "日语"});
    EXPECT_FLOAT_EQ(m->layoutHeight(), h);
    EXPECT_EQ(handle->size, (platform::OuterSize{640, static_cast<int>(h + 0.5f)}));
    EXPECT_EQ(objects[1]->MinSize().height, 6);
    // The row's own rectangle paints the background: the stream's background is clear.
    EXPECT_EQ(m->rowDisplay("英语")->GetStyle().backgroundColor.a, 0);
    EXPECT_EQ(m->rowBackground("英语"), singleWindowRowBackground(0.7));

    m->UpdateSource("大家好", "今天", pipeline::JoinSpacing::ByScript);
    EXPECT_EQ(m->rowDisplay("")->model().committed(), "大家好");
    EXPECT_EQ(m->rowDisplay("")->model().live(), "今天");
    m->UpdateLang("英语", {"Hello everyone."}, "Today");
    EXPECT_EQ(m->rowDisplay("英语")->model().cueTexts(), Keys{"Hello everyone."});
    EXPECT_EQ(m->rowDisplay("英语")->model().live(), "Today");
    EXPECT_TRUE(m->rowDisplay("日语")->model().cueTexts().empty());
    m->ClearLang("英语");
    EXPECT_TRUE(m->rowDisplay("英语")->model().cueTexts().empty());
    EXPECT_EQ(m->rowDisplay("英语")->model().live(), "");
    m->ClearSource();
    EXPECT_EQ(m->rowDisplay("")->model().committed(), "");

    // A layout that ends at the size last applied makes no native call.
    int calls = handle->outerSizeCalls;
    m->RefreshStyles();
    EXPECT_EQ(handle->outerSizeCalls, calls);

    // Restyled rows take their new height, and the window with them.
    float before = *m->rowHeight("英语");
    englishLines = 4;
    m->RefreshStyles();
    EXPECT_FLOAT_EQ(*m->rowHeight("英语"), before * 2 - 2 * 12);  // twice the lines, the same padding
    EXPECT_EQ(m->rowDisplay("英语")->GetStyle().visibleLines, 4);
    EXPECT_EQ(handle->size.height, static_cast<int>(expectedHeight(*m, {"", "英语", "日语"}) + 0.5f));

    // Dropping a target drops its row and shrinks the window.
    auto sourceDisplay = m->rowDisplay("");
    m->Rebuild({"日语"});
    EXPECT_EQ(m->Order(), (Keys{"", "日语"}));
    EXPECT_FALSE(m->rowDisplay("英语"));
    EXPECT_EQ(m->rowDisplay(""), sourceDisplay);  // kept rows keep their widget
    EXPECT_EQ(m->rowsBoxObjects().size(), 3u);
    EXPECT_EQ(handle->size.height, static_cast<int>(expectedHeight(*m, {"", "日语"}) + 0.5f));

    // The close button only hides.
    handle->closeIntercept();
    EXPECT_FALSE(m->Shown());
    EXPECT_EQ(handle->hides, 1);
    EXPECT_FALSE(wanted());
}

TEST_F(SingleWindowTest, SavedPositionIsAppliedWithTheFirstSizeOnceTheWindowIsReady) {
    prefs.setInt("single_window_pos_x", 200);
    prefs.setInt("single_window_pos_y", 50);
    auto m = shownBeforeTheWindowIsReady();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->smoothPos, (platform::x11::Point{200, 50}));
    // Not ready: the toolkit resize stands in and the retried step reports failure.
    EXPECT_GE(handle->canvasResizes, 1);
    ASSERT_EQ(retrySteps.size(), 1u);
    EXPECT_FALSE(retrySteps[0]());
    handle->ready = true;
    EXPECT_TRUE(retrySteps[0]());
    EXPECT_EQ(handle->boundsPos, (platform::x11::Point{200, 50}));
    int bounds = handle->boundsCalls;
    EXPECT_TRUE(retrySteps[0]());  // pending position used up, size unchanged: no native call
    EXPECT_EQ(handle->boundsCalls, bounds);
}

// A show's retried step and the UI thread's layout request the native size at once: a step that
// read the size before a restyle must not land after the restyle's request and undo it.
TEST_F(SingleWindowTest, ARetriedSizeStepThatReadTheOldLayoutNeverLandsAfterANewerOne) {
    auto m = shownBeforeTheWindowIsReady();
    ASSERT_TRUE(handle);
    ASSERT_EQ(retrySteps.size(), 1u);
    handle->ready = true;
    const int before = static_cast<int>(expectedHeight(*m, {"", "英语"}) + 0.5f);

    // The step's request for the old size waits on the main thread until released.
    std::mutex mu;
    std::condition_variable cv;
    bool stepWaiting = false, release = false;
    std::thread step([&] {
        handle->beforeResize = [&] {
            std::unique_lock lock(mu);
            if (stepWaiting) return;  // only the step's own first request waits
            stepWaiting = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        };
        (void)retrySteps[0]();
    });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return stepWaiting; }));
    }
    // The restyle on the UI thread meanwhile.
    englishLines = 5;
    std::atomic<bool> restyled{false};
    std::thread ui([&] {
        m->RefreshStyles();
        restyled = true;
    });
    // It may not finish while the older request is in flight; give it the chance to.
    (void)testing::eventually([&] { return restyled.load(); }, std::chrono::milliseconds(300));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    step.join();
    ui.join();
    const int after = static_cast<int>(expectedHeight(*m, {"", "英语"}) + 0.5f);
    ASSERT_GT(after, before);
    EXPECT_EQ(handle->size.height, after) << "the window went back to the height of the old layout (" << before << ")";
}

// A restyle whose native size the window cannot take yet (its native handle not there) is not
// lost: a readiness retry applies it once the window can take it, one retry at a time, also
// after the show's retry has ended, whether that succeeded or gave up.
TEST_F(SingleWindowTest, ARestyleRefusedBeforeTheWindowIsReadyIsAppliedOnceItIs) {
    for (bool showRetrySucceeded : {true, false}) {
        SCOPED_TRACE(showRetrySucceeded ? "after the show's retry succeeded" : "after the show's retry gave up");
        retrySteps.clear();
        englishLines = 2;
        auto m = shownBeforeTheWindowIsReady();
        ASSERT_TRUE(handle);
        ASSERT_EQ(retrySteps.size(), 1u);
        if (showRetrySucceeded) {
            handle->ready = true;
            EXPECT_TRUE(retrySteps[0]());
            handle->ready = false;
        }
        retrySteps.clear();  // the show's retry ends

        englishLines = 5;
        m->RefreshStyles();
        ASSERT_EQ(retrySteps.size(), 1u) << "the refused size has no retry";
        englishLines = 6;
        m->RefreshStyles();
        EXPECT_EQ(retrySteps.size(), 1u) << "a second retry beside the running one";
        EXPECT_FALSE(retrySteps[0]());
        handle->ready = true;
        EXPECT_TRUE(retrySteps[0]());
        EXPECT_EQ(handle->size.height, static_cast<int>(expectedHeight(*m, {"", "英语"}) + 0.5f));
        // Taken up: the next refused request starts a retry of its own.
        retrySteps.clear();
        handle->ready = false;
        englishLines = 3;
        m->RefreshStyles();
        EXPECT_EQ(retrySteps.size(), 1u);
    }
}

TEST_F(SingleWindowTest, PartlyStoredPositionLeavesPlacementToTheToolkit) {
    prefs.setInt("single_window_pos_x", -1);
    prefs.setInt("single_window_pos_y", 50);
    auto m = make();
    m->SetEnabled(true);
    m->Rebuild({});
    m->Show();
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->smoothPos);
    EXPECT_EQ(handle->boundsCalls, 0);
    EXPECT_EQ(m->Order(), Keys{""});
    EXPECT_EQ(m->rowsBoxObjects().size(), 1u);
}

TEST_F(SingleWindowTest, ManualResizeKeepsWidthsOf320AndMore) {
    prefs.setInt("single_window_width", 100);
    auto m = make();
    EXPECT_FLOAT_EQ(m->width(), 320);
    m->SetEnabled(true);
    m->Rebuild({"英语"});
    m->Show();
    ASSERT_TRUE(manualResize);
    int rowsHeight = handle->size.height;

    handle->size = {300, 500};
    manualResize();
    EXPECT_FLOAT_EQ(m->width(), 320);
    EXPECT_FALSE(prefs.contains("single_window_width") && prefs.getInt("single_window_width") != 100);

    handle->size = {800, 500};
    manualResize();
    EXPECT_FLOAT_EQ(m->width(), 800);
    EXPECT_EQ(prefs.getInt("single_window_width"), 800);
    // The height goes back to the rows' total.
    EXPECT_EQ(handle->size, (platform::OuterSize{800, rowsHeight}));
    // So does a height changed alone (the window manager putting back an older size), while the
    // toolkit's pixel of rounding is left as it is.
    handle->size = {800, rowsHeight + 1};
    const int calls = handle->outerSizeCalls;
    manualResize();
    EXPECT_EQ(handle->outerSizeCalls, calls);
    handle->size = {800, rowsHeight - 90};
    manualResize();
    EXPECT_EQ(handle->size, (platform::OuterSize{800, rowsHeight}));
    // Refused again (a window manager keeping it within the screen): asked for once only.
    handle->size = {800, rowsHeight - 90};
    const int again = handle->outerSizeCalls;
    manualResize();
    EXPECT_EQ(handle->outerSizeCalls, again);
    EXPECT_EQ(prefs.getInt("single_window_width"), 800);

    // Nothing in the rows asks for more than the least width, so the window can be narrowed again.
    auto objects = m->rowsBoxObjects();
    ASSERT_EQ(objects.size(), 3u);
    for (const auto& o : objects) EXPECT_LE(o->MinSize().width, 320);
    objects[1]->Resize({800, 6});
    kit::Objects bar;
    objects[1]->collectChildren(bar);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0]->Size(), (kit::SizeF{740, 6}));
    EXPECT_EQ(bar[0]->Position(), (kit::PointF{30, 0}));
    handle->size = {500, 500};
    manualResize();
    EXPECT_EQ(prefs.getInt("single_window_width"), 500);
    EXPECT_EQ(handle->size, (platform::OuterSize{500, rowsHeight}));
}

TEST_F(SingleWindowTest, SettingsSurviveARestartThroughThePreferenceStore) {
    {
        auto m = make();
        m->SetEnabled(true);
        m->Rebuild({"英语", "泰语"});
        m->SetOrder({"泰语", "", "英语"});
        m->Show();
        handle->size = {720, 300};
        manualResize();
        m->SetTransparentBackground(true);
        EXPECT_EQ(handle->colorKeyOn, true);
        EXPECT_EQ(colorKeyHooks.back(), true);
        EXPECT_EQ(m->rowBackground("泰语"), singleWindowColorKey);
        handle->pos = {333, 444};
        m->Hide();
        EXPECT_EQ(bumps, 1);
        EXPECT_EQ(handle->hides, 1);
    }
    EXPECT_EQ(prefs.getInt("single_window_pos_x"), 333);
    EXPECT_EQ(prefs.getInt("single_window_pos_y"), 444);

    auto m = make();
    EXPECT_TRUE(m->Enabled());
    EXPECT_TRUE(m->TransparentBackground());
    EXPECT_FLOAT_EQ(m->width(), 720);
    EXPECT_EQ(m->Order(), (Keys{"泰语", "", "英语"}));
    m->Rebuild({"英语", "泰语"});
    EXPECT_EQ(m->Order(), (Keys{"泰语", "", "英语"}));
    m->Show();
    EXPECT_EQ(handle->smoothPos, (platform::x11::Point{333, 444}));
    EXPECT_EQ(handle->boundsPos, (platform::x11::Point{333, 444}));
    EXPECT_EQ(handle->size.width, 720);
    EXPECT_EQ(handle->colorKeyOn, true);
    EXPECT_EQ(m->rowBackground(""), singleWindowColorKey);
}

TEST_F(SingleWindowTest, HideWithoutAReadablePositionKeepsTheStoredOne) {
    prefs.setInt("single_window_pos_x", 5);
    prefs.setInt("single_window_pos_y", 6);
    auto m = make();
    m->Hide();  // no window yet: nothing at all
    EXPECT_EQ(bumps, 0);
    m->SetEnabled(true);
    m->Rebuild({});
    m->Show();
    handle->ready = false;
    m->Hide();
    EXPECT_EQ(prefs.getInt("single_window_pos_x"), 5);
    EXPECT_EQ(prefs.getInt("single_window_pos_y"), 6);
    EXPECT_EQ(handle->hides, 1);
}

// ---- the settings window ----

TEST_F(SingleWindowTest, SettingsViewMovesRowsAndTheWindowFollowsAtOnce) {
    auto m = make();
    m->SetEnabled(true);
    m->Rebuild({"英语", "泰语"});
    m->Show();
    SingleWindowSettingsView view(m);
    auto lines = view.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].label->GetText(), "第 1 行：原文 - 中文");
    EXPECT_EQ(lines[2].label->GetText(), "第 3 行：泰语");
    EXPECT_TRUE(lines[0].up->Disabled());
    EXPECT_FALSE(lines[0].down->Disabled());
    EXPECT_TRUE(lines[2].down->Disabled());

    auto sourceCell = m->rowsBoxObjects()[0];
    view.moveDown(0);
    EXPECT_EQ(m->Order(), (Keys{"英语", "", "泰语"}));
    EXPECT_EQ(prefs.getString("single_window_order"), encodeSingleWindowOrder({"英语", "", "泰语"}));
    // The speaker row is now the second row of the window.
    auto objects = m->rowsBoxObjects();
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(objects[2], sourceCell);
    lines = view.lines();
    EXPECT_EQ(lines[1].label->GetText(), "第 2 行：原文 - 中文");

    view.moveUp(2);
    EXPECT_EQ(m->Order(), (Keys{"英语", "泰语", ""}));
    view.moveUp(0);  // the first line has nowhere to go
    view.moveDown(2);
    EXPECT_EQ(m->Order(), (Keys{"英语", "泰语", ""}));
}

TEST_F(SingleWindowTest, SettingsViewWithOneRowOrNone) {
    auto m = make();
    {
        SingleWindowSettingsView view(m);  // mode never on, nothing stored
        EXPECT_TRUE(view.lines().empty());
        EXPECT_EQ(view.listObjects().size(), 2u);
    }
    m->SetEnabled(true);
    m->Rebuild({});
    SingleWindowSettingsView view(m);
    auto lines = view.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].up->Disabled());
    EXPECT_TRUE(lines[0].down->Disabled());
}

TEST_F(SingleWindowTest, TransparentCheckBeforeTheFirstShowOnlyStoresThePreference) {
    auto m = make();
    SingleWindowSettingsView view(m);
    EXPECT_FALSE(view.transparentCheck()->Checked());
    view.transparentCheck()->SetChecked(true);
    EXPECT_TRUE(prefs.getBool("single_window_background_transparent"));
    EXPECT_TRUE(m->TransparentBackground());
    EXPECT_FALSE(handle);
    EXPECT_TRUE(colorKeyHooks.empty());

    m->SetEnabled(true);
    m->Rebuild({"英语"});
    m->Show();
    EXPECT_EQ(handle->colorKeyOn, true);
    EXPECT_EQ(m->rowBackground("英语"), singleWindowColorKey);

    SingleWindowSettingsView reopened(m);
    EXPECT_TRUE(reopened.transparentCheck()->Checked());
    reopened.transparentCheck()->SetChecked(false);
    EXPECT_EQ(handle->colorKeyOn, false);
    EXPECT_EQ(m->rowBackground("英语"), singleWindowRowBackground(0.7));
    EXPECT_FALSE(prefs.getBool("single_window_background_transparent", true));
}

}  // namespace
}  // namespace orvanta::display
