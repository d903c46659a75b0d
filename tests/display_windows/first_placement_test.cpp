// The first placement of subtitle windows: apart from the console and each other inside the work
// area, narrowed when they do not fit at their widths, and least on top of each other when they
// do not fit at all.
#include "display/first_placement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::display {
namespace {

std::string show(const ScreenRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

bool inside(const ScreenRect& r, const ScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && r.right() <= area.right() && r.bottom() <= area.bottom();
}

long long totalOverlap(const std::vector<ScreenRect>& placed, const std::vector<ScreenRect>& occupied) {
    long long sum = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (const auto& o : occupied) sum += overlapArea(placed[i], o);
        for (std::size_t j = i + 1; j < placed.size(); ++j) sum += overlapArea(placed[i], placed[j]);
    }
    return sum;
}

TEST(FirstPlacement, OverlapAreaCountsSharedPixelsOnly) {
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {5, 5, 10, 10}), 25);
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {10, 0, 10, 10}), 0);  // touching edges
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {20, 20, 5, 5}), 0);
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {2, 2, 3, 3}), 9);
}

// Every case fits: the windows lie apart from what is there and from each other, on the work area,
// at their own size where that fits and never narrower than the least width.
TEST(FirstPlacement, WindowsThatFitLieApartInsideTheWorkArea) {
    const ScreenRect fullHd{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        ScreenRect area;
        std::vector<ScreenRect> occupied;  // the console and windows with a saved place
        std::vector<WindowSize> wanted;
        bool ownWidths;  // each keeps its own width
    };
    const std::vector<WindowSize> speakerAndSix{{720, 207}, {720, 207}, {720, 207}, {720, 232},
                                                {720, 207}, {720, 219}, {720, 207}};
    for (const auto& c : std::vector<Case>{
             {"one window, empty screen", fullHd, {}, {{720, 207}}, true},
             {"console top left, two windows", fullHd, {{0, 0, 902, 845}}, {{720, 207}, {720, 207}}, true},
             {"console top left, speaker and six languages", fullHd, {{0, 0, 902, 845}}, speakerAndSix, false},
             {"console in the middle, speaker and six languages", fullHd, {{510, 130, 902, 845}}, speakerAndSix, false},
             {"console on the right, speaker and six languages", fullHd, {{1018, 0, 902, 845}}, speakerAndSix, false},
             {"a panel at the top and one on the left", {64, 28, 1856, 1052}, {{64, 28, 902, 845}}, speakerAndSix, false},
             {"a saved window in the way", fullHd, {{0, 0, 902, 845}, {1000, 300, 720, 207}},
              {{720, 207}, {720, 207}, {720, 207}}, true},
             {"a second screen's work area", {1920, 0, 1280, 1024}, {{0, 0, 902, 845}}, {{720, 207}, {720, 207}}, true},
             {"a window larger than the work area", {0, 0, 800, 600}, {}, {{1000, 700}}, false},
         }) {
        SCOPED_TRACE(c.name);
        const auto placed = placeWindowsApart(c.area, c.occupied, c.wanted, 320);
        ASSERT_EQ(placed.size(), c.wanted.size());
        EXPECT_EQ(totalOverlap(placed, c.occupied), 0);
        for (std::size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(show(placed[i]));
            EXPECT_TRUE(inside(placed[i], c.area));
            EXPECT_GE(placed[i].width, std::min(320, c.area.width));
            EXPECT_EQ(placed[i].height, std::min(c.wanted[i].height, c.area.height));
            if (c.ownWidths) EXPECT_EQ(placed[i].width, c.wanted[i].width);
        }
    }
}

// Narrowed only as far as it takes: a window 8 px wider than the widths found would not fit.
TEST(FirstPlacement, WindowsAreNarrowedNoMoreThanTheyMustBe) {
    const ScreenRect area{0, 0, 1920, 1080};
    const std::vector<ScreenRect> console{{0, 0, 902, 845}};
    const std::vector<WindowSize> seven(7, WindowSize{720, 207});
    const auto placed = placeWindowsApart(area, console, seven, 320);
    ASSERT_EQ(placed.size(), 7u);
    EXPECT_LT(placed.front().width, 720);
    // Two columns of the 1018 px beside the console.
    EXPECT_GE(placed.front().width, 1018 / 2 - 8);
}

// More than the screen holds: every window stays on the work area at the least width, and they
// cover each other less than stacked all in one place would.
TEST(FirstPlacement, TooManyWindowsStayOnTheWorkAreaOverlappingLeast) {
    const ScreenRect area{0, 0, 1280, 720};
    const std::vector<ScreenRect> console{{0, 0, 902, 700}};
    const std::vector<WindowSize> many(12, WindowSize{720, 207});
    const auto placed = placeWindowsApart(area, console, many, 320);
    ASSERT_EQ(placed.size(), many.size());
    std::vector<ScreenRect> stacked(many.size(), ScreenRect{0, 0, 320, 207});
    EXPECT_LT(totalOverlap(placed, console), totalOverlap(stacked, console));
    for (const auto& r : placed) {
        SCOPED_TRACE(show(r));
        EXPECT_TRUE(inside(r, area));
        EXPECT_EQ(r.width, 320);
    }
    // The strip beside the console is used before anything covers it.
    EXPECT_EQ(overlapArea(placed.front(), console.front()), 0);
}

TEST(FirstPlacement, NothingToPlaceOrNoAreaGivesNothing) {
    EXPECT_TRUE(placeWindowsApart({0, 0, 1920, 1080}, {}, {}, 320).empty());
    EXPECT_TRUE(placeWindowsApart({0, 0, 0, 0}, {}, {{720, 207}}, 320).empty());
}

}  // namespace
}  // namespace orvanta::display
