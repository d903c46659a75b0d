// The first placement of subtitle windows: inside the work area and never narrower than the least
// first-show width; apart from each other and from the windows already there while the screen has
// room; clear of the console while that leaves room too, narrowed only as far as that takes; least
// on top of each other when nothing else is left.
#include "display/windows/first_placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/screen_room.hpp"

namespace orvanta::display {
namespace {

std::string show(const ScreenRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

bool inside(const ScreenRect& r, const ScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && r.right() <= area.right() && r.bottom() <= area.bottom();
}

// What the placed windows cover of each other and of the given rectangles.
long long totalOverlap(const std::vector<ScreenRect>& placed, const std::vector<ScreenRect>& others) {
    long long sum = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (const auto& o : others) sum += overlapArea(placed[i], o);
        for (std::size_t j = i + 1; j < placed.size(); ++j) sum += overlapArea(placed[i], placed[j]);
    }
    return sum;
}
long long consoleOverlap(const std::vector<ScreenRect>& placed, const std::vector<ScreenRect>& console) {
    long long sum = 0;
    for (const auto& p : placed)
        for (const auto& c : console) sum += overlapArea(p, c);
    return sum;
}

const ScreenRect kFullHd{0, 0, 1920, 1080};
const ScreenRect kSmall{0, 0, 1280, 720};

TEST(FirstPlacement, OverlapAreaCountsSharedPixelsOnly) {
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {5, 5, 10, 10}), 25);
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {10, 0, 10, 10}), 0);  // touching edges
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {20, 20, 5, 5}), 0);
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {2, 2, 3, 3}), 9);
}

TEST(FirstPlacement, TheLeastWidthIs640OrTheWorkArea) {
    EXPECT_EQ(leastFirstShowWidth(kFullHd), 640);
    EXPECT_EQ(leastFirstShowWidth({0, 0, 500, 400}), 500);
}

// Where the windows go and what they keep clear of, case by case.
TEST(FirstPlacement, WindowsLieApartInsideTheWorkAreaAndClearOfTheConsoleWhereThereIsRoom) {
    struct Case {
        const char* name;
        ScreenRect area;
        std::vector<ScreenRect> occupied;  // windows with a saved place
        std::vector<ScreenRect> console;
        std::vector<WindowSize> wanted;
        bool clearOfConsole;
        bool ownWidths;  // each keeps its own width
    };
    const std::vector<WindowSize> speakerAndSix{{720, 207}, {720, 207}, {720, 207}, {720, 232},
                                                {720, 207}, {720, 219}, {720, 207}};
    const std::vector<WindowSize> speakerAndTen(11, WindowSize{720, 170});
    for (const auto& c : std::vector<Case>{
             {"one window, empty screen", kFullHd, {}, {}, {{720, 207}}, true, true},
             {"console top left, two windows", kFullHd, {}, {{0, 0, 902, 845}}, {{720, 207}, {720, 207}}, true, true},
             {"console on the left third, speaker and six languages", kFullHd, {}, {{0, 0, 560, 845}}, speakerAndSix,
              true, false},
             {"a panel at the top and one on the left", {64, 28, 1856, 1052}, {}, {{64, 28, 500, 700}}, speakerAndSix,
              true, false},
             {"a saved window in the way", kFullHd, {{1000, 300, 720, 207}}, {{0, 0, 902, 845}},
              {{720, 207}, {720, 207}, {720, 207}}, true, true},
             {"a second screen's work area", {1920, 0, 1280, 1024}, {}, {{0, 0, 902, 845}}, {{720, 207}, {720, 207}},
              true, true},
             // No room beside a centred console of 1227 px: they cover it, at their own width.
             {"centred console, speaker and six languages", kFullHd, {}, {{346, 118, 1229, 843}}, speakerAndSix, false,
              true},
             {"centred console, speaker and ten languages", kFullHd, {}, {{346, 118, 1229, 843}}, speakerAndTen, false,
              true},
             // A console as large as the screen leaves room for two columns of the least width.
             {"a small screen's console, speaker and seven languages", kSmall, {}, {{0, 0, 1229, 720}},
              std::vector<WindowSize>(8, WindowSize{720, 170}), false, false},
             {"a window larger than the work area", {0, 0, 800, 600}, {}, {}, {{1000, 700}}, true, false},
         }) {
        SCOPED_TRACE(c.name);
        const auto placed = placeWindowsApart(c.area, c.occupied, c.console, c.wanted, leastFirstShowWidth(c.area));
        ASSERT_EQ(placed.size(), c.wanted.size());
        EXPECT_EQ(totalOverlap(placed, c.occupied), 0);
        if (c.clearOfConsole) {
            EXPECT_EQ(consoleOverlap(placed, c.console), 0);
        }
        for (std::size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(show(placed[i]));
            EXPECT_TRUE(inside(placed[i], c.area));
            EXPECT_GE(placed[i].width, leastFirstShowWidth(c.area));
            EXPECT_EQ(placed[i].height, std::min(c.wanted[i].height, c.area.height));
            if (c.ownWidths) {
                EXPECT_EQ(placed[i].width, c.wanted[i].width);
            }
        }
    }
}

// Narrowed only as far as it takes to keep clear of the console: 8 px wider would not fit beside it.
TEST(FirstPlacement, WindowsAreNarrowedNoMoreThanTheyMustBe) {
    const std::vector<ScreenRect> console{{0, 0, 600, 720}};
    const auto placed = placeWindowsApart(kSmall, {}, console, std::vector<WindowSize>(3, WindowSize{720, 207}), 640);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(totalOverlap(placed, console), 0);
    for (const auto& r : placed) {
        SCOPED_TRACE(show(r));
        EXPECT_LT(r.width, 720);
        EXPECT_GT(r.width + 8, 1280 - 600);
    }
}

// Never below the least width, even where a narrower window would keep clear of the console; a
// window that wants less (the operator made it so) keeps its width.
TEST(FirstPlacement, NoWindowIsNarrowedBelowTheLeastWidth) {
    const std::vector<ScreenRect> console{{0, 0, 1400, 1080}};
    const auto placed = placeWindowsApart(kFullHd, {}, console, {{720, 207}, {720, 207}, {400, 207}}, 640);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(totalOverlap(placed, {}), 0);
    EXPECT_EQ(placed[0].width, 720) << "narrowed although it covers the console anyway";
    EXPECT_EQ(placed[2].width, 400);
    EXPECT_EQ(overlapArea(placed[2], console[0]), 0) << "520 px beside the console hold the narrow one";
}

// Whenever the work area holds a grid of cells as large as the largest window at the least width,
// the windows lie apart, and whenever the bands around the console hold them, clear of it too;
// however many and wherever the console is.
TEST(FirstPlacement, WindowsLieApartAndOffTheConsoleWheneverTheScreenHoldsThem) {
    struct Screen {
        ScreenRect area;
        ScreenRect console;
    };
    auto box = [](const ScreenRect& r) { return testing::RoomBox{r.x, r.y, r.width, r.height}; };
    int besideTheConsole = 0;
    for (const auto& s : std::vector<Screen>{{kFullHd, {346, 118, 1229, 843}},
                                             {kFullHd, {0, 0, 1229, 843}},
                                             {kFullHd, {0, 0, 900, 627}},
                                             {kFullHd, {500, 300, 900, 627}},
                                             {kSmall, {0, 0, 1229, 720}},
                                             {kSmall, {25, 0, 1229, 720}},
                                             {kSmall, {0, 0, 600, 400}},
                                             {{0, 0, 1366, 768}, {60, 20, 1229, 700}},
                                             {{0, 28, 1024, 740}, {0, 28, 1024, 740}}}) {
        for (const auto& heights : std::vector<std::vector<int>>{{170}, {207, 232, 207, 219}, {120, 170, 96}}) {
            for (std::size_t n = 1; n <= 12; ++n) {
                std::vector<WindowSize> wanted;
                int tallest = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    wanted.push_back({720, heights[i % heights.size()]});
                    tallest = std::max(tallest, wanted.back().height);
                }
                const int least = leastFirstShowWidth(s.area);
                const auto placed = placeWindowsApart(s.area, {}, {s.console}, wanted, least);
                SCOPED_TRACE(show(s.area) + " console " + show(s.console) + ", " + std::to_string(n) + " windows");
                ASSERT_EQ(placed.size(), n);
                if (testing::roomApart(box(s.area), n, tallest)) {
                    EXPECT_EQ(totalOverlap(placed, {}), 0);
                }
                if (testing::roomBesideConsole(box(s.area), box(s.console), n, tallest)) {
                    ++besideTheConsole;
                    EXPECT_EQ(consoleOverlap(placed, {s.console}), 0);
                }
                for (const auto& r : placed) {
                    EXPECT_TRUE(inside(r, s.area)) << show(r);
                    EXPECT_GE(r.width, least) << show(r);
                }
            }
        }
    }
    EXPECT_GT(besideTheConsole, 20) << "too few cases with room beside the console";
}

// More than the screen holds: every window stays on the work area at the least width or more, and
// they cover each other less than stacked all in one place would.
TEST(FirstPlacement, TooManyWindowsStayOnTheWorkAreaOverlappingLeast) {
    const std::vector<ScreenRect> console{{0, 0, 902, 700}};
    const std::vector<WindowSize> many(12, WindowSize{720, 207});
    const auto placed = placeWindowsApart(kSmall, {}, console, many, 640);
    ASSERT_EQ(placed.size(), many.size());
    std::vector<ScreenRect> stacked(many.size(), ScreenRect{0, 0, 640, 207});
    EXPECT_LT(totalOverlap(placed, {}), totalOverlap(stacked, {}));
    for (const auto& r : placed) {
        SCOPED_TRACE(show(r));
        EXPECT_TRUE(inside(r, kSmall));
        EXPECT_GE(r.width, 640);
    }
}

TEST(FirstPlacement, NothingToPlaceOrNoAreaGivesNothing) {
    EXPECT_TRUE(placeWindowsApart(kFullHd, {}, {}, {}, 640).empty());
    EXPECT_TRUE(placeWindowsApart({0, 0, 0, 0}, {}, {}, {{720, 207}}, 640).empty());
}

TEST(FirstPlacement, KeptInsideMovesAsLittleAsItTakes) {
    struct Case {
        ScreenRect r, want;
    };
    for (const auto& c : std::vector<Case>{
             {{100, 100, 640, 400}, {100, 100, 640, 400}},   // inside already
             {{100, 500, 640, 400}, {100, 320, 640, 400}},   // off the bottom
             {{900, -20, 640, 400}, {640, 0, 640, 400}},     // off the right and the top
             {{-50, 100, 640, 900}, {0, 0, 640, 720}},       // taller than the area: cut to it
             {{3000, 3000, 2000, 100}, {0, 620, 1280, 100}},  // far away and wider than the area
         }) {
        SCOPED_TRACE(show(c.r));
        EXPECT_EQ(keptInside(c.r, kSmall), c.want);
    }
}


// Which monitor's work area the console and the subtitle windows open in, and which saved places
// still count: a laptop's screen (primary) beside a projector, a bigger monitor as the primary one,
// three monitors, one monitor, and a desktop whose monitors are unknown.
TEST(FirstPlacement, TheConsoleOpensOnThePrimaryMonitorAndTheWindowsOnTheProjector) {
    // Each monitor's work area is cut by a 30 px panel at its top.
    auto monitor = [](int x, int y, int w, int h, bool primary) {
        return ScreenMonitor{{x, y, w, h}, {x, y + 30, w, h - 30}, primary};
    };
    const ScreenMonitor laptop = monitor(0, 0, 1280, 720, true), projector = monitor(1280, 0, 1920, 1080, false);
    const ScreenMonitor bigPrimary = monitor(0, 0, 2560, 1440, true), small = monitor(2560, 0, 1280, 1024, false);
    const ScreenMonitor third = monitor(3200, 0, 1024, 768, false);
    struct Case {
        const char* name;
        std::vector<ScreenMonitor> monitors;
        std::optional<ScreenRect> console;
        std::optional<ScreenRect> consoleArea, windowsArea;
    };
    const std::vector<Case> cases{
        {"console on the laptop", {laptop, projector}, ScreenRect{100, 100, 900, 600}, laptop.workArea,
         projector.workArea},
        {"console not shown yet", {laptop, projector}, std::nullopt, laptop.workArea, projector.workArea},
        {"console moved to the projector", {laptop, projector}, ScreenRect{1400, 100, 900, 600}, laptop.workArea,
         laptop.workArea},
        {"console across the bezel, mostly on the projector", {laptop, projector}, ScreenRect{1000, 100, 900, 600},
         laptop.workArea, laptop.workArea},
        {"console off every monitor", {laptop, projector}, ScreenRect{9000, 9000, 900, 600}, laptop.workArea,
         projector.workArea},
        {"the primary monitor the larger one", {bigPrimary, small}, ScreenRect{100, 100, 900, 600},
         bigPrimary.workArea, small.workArea},
        {"the primary monitor listed second", {projector, laptop}, std::nullopt, laptop.workArea,
         projector.workArea},
        {"no monitor primary: the first counts", {monitor(0, 0, 1280, 720, false), projector}, std::nullopt,
         ScreenRect{0, 30, 1280, 690}, projector.workArea},
        {"three monitors: the largest the console is not on", {laptop, third, projector}, std::nullopt,
         laptop.workArea, projector.workArea},
        {"one monitor holds both", {laptop}, ScreenRect{100, 100, 900, 600}, laptop.workArea, laptop.workArea},
        {"no monitor known", {}, ScreenRect{100, 100, 900, 600}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(consoleWorkArea(c.monitors), c.consoleArea);
        EXPECT_EQ(projectionWorkArea(c.monitors, c.console), c.windowsArea);
    }

    // A saved place counts while a monitor it lies on is there.
    const std::vector<ScreenMonitor> both{laptop, projector};
    EXPECT_TRUE(liesOnAMonitor({1500, 200, 700, 300}, both)) << "on the projector";
    EXPECT_TRUE(liesOnAMonitor({1000, 200, 700, 300}, both)) << "across the bezel";
    EXPECT_FALSE(liesOnAMonitor({1500, 200, 700, 300}, {laptop})) << "the projector unplugged";
    EXPECT_FALSE(liesOnAMonitor({-900, 200, 700, 300}, both)) << "left of every monitor";
    EXPECT_TRUE(liesOnAMonitor({-900, 200, 700, 300}, {})) << "monitors unknown: the place is kept";
    EXPECT_EQ(monitorOf({1000, 200, 700, 300}, both), 1u) << "the monitor holding most of it";
    EXPECT_EQ(monitorOf({1280, 200, 700, 300}, both), 1u) << "touching the laptop's edge only";
}

}  // namespace
}  // namespace orvanta::display
