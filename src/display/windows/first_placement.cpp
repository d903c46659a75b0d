/*
 * Chooses rectangles for windows on their first show, and the monitor work area they belong in.
 * placeWindowsApart tries greedy layouts at falling widths, adds one grid layout when none of them
 * is entirely clear, and keeps the best by overlap. Shared area is the common measure: it scores
 * the layouts and also decides which monitor a rectangle lies on. The results depend on the
 * arguments alone, with no state kept between calls.
 */
#include "display/windows/first_placement.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

namespace orvanta::display {
namespace {

// Overlaps are added per rectangle, so a spot under two of the others counts twice and the sum can
// exceed the area of r.
long long coveredArea(const ScreenRect& r, const std::vector<ScreenRect>& others) {
    long long sum = 0;
    for (const auto& o : others) sum += overlapArea(r, o);
    return sum;
}

struct Trial {
    std::vector<ScreenRect> rects;
    long long covered = 0;  // of the occupied rectangles and of each other
    long long yielded = 0;  // of the yielding rectangles
};

// Less of each other covered first; then clear of the yielding rectangles rather than not. Between
// equals the trial found first (the wider) stays: narrower windows that cover the console anyway
// gain nothing.
bool better(const Trial& a, const Trial& b) {
    // Covered 0 with yielded 500 beats covered 10 with yielded 0. At equal covered, yielded 300
    // does not beat 500; only 0 does.
    if (a.covered != b.covered) return a.covered < b.covered;
    return a.yielded == 0 && b.yielded != 0;
}

// The cap narrows only windows wider than minWidth, and never below it. With minWidth 640 and cap
// 800, a width of 1000 becomes 800 while 500 stays 500. The last clamp needs an area at least 1
// wide, which placeWindowsApart ensures.
int widthAt(const WindowSize& size, int cap, int minWidth, const ScreenRect& area) {
    int w = std::min(size.width, cap);
    if (size.width > minWidth) w = std::max(w, minWidth);
    return std::clamp(w, 1, area.width);
}

// Heights do not follow the cap: a narrower trial keeps the same height, cut only to the work
// area.
int heightIn(const WindowSize& size, const ScreenRect& area) { return std::clamp(size.height, 1, area.height); }

// Each window in turn at the candidate corner that covers the least of the other windows, then of
// the yielding rectangles, the highest and then the leftmost of equals: corners lie on the work
// area's edges and against every rectangle already there, so windows line up beside and below
// what they avoid.
Trial placeGreedily(const ScreenRect& area, const std::vector<ScreenRect>& occupied,
                    const std::vector<ScreenRect>& yielding, const std::vector<WindowSize>& wanted, int cap,
                    int minWidth) {
    Trial out;
    // Grows with each window placed, so later windows avoid earlier ones. Earlier ones are not
    // moved again, which makes the result depend on the order of wanted.
    std::vector<ScreenRect> taken = occupied;
    for (const auto& size : wanted) {
        const int w = widthAt(size, cap, minWidth, area), h = heightIn(size, area);
        std::vector<int> xs{area.x, area.right() - w}, ys{area.y, area.bottom() - h};
        auto besideEach = [&](const std::vector<ScreenRect>& rects) {
            for (const auto& t : rects) {
                // A rectangle from x 100 to 300 and a window 80 wide give the candidates 300 and
                // 20. Each x is tried with each y, so n rectangles make (2 + 2n) squared
                // positions.
                xs.push_back(t.right());
                xs.push_back(t.x - w);
                ys.push_back(t.bottom());
                ys.push_back(t.y - h);
            }
        };
        besideEach(taken);
        besideEach(yielding);
        ScreenRect best{};
        constexpr long long kMost = std::numeric_limits<long long>::max();
        // The areas start at the largest value, so the first real candidate replaces them and best
        // is set.
        auto bestScore = std::make_tuple(kMost, kMost, 0, 0);
        for (int y : ys) {
            // A candidate outside the work area is pulled to its edge rather than dropped. The
            // bounds are in order because h is at most the area's height.
            y = std::clamp(y, area.y, area.bottom() - h);
            for (int x : xs) {
                x = std::clamp(x, area.x, area.right() - w);
                const ScreenRect r{x, y, w, h};
                const auto score = std::make_tuple(coveredArea(r, taken), coveredArea(r, yielding), y, x);
                if (score < bestScore) {
                    bestScore = score;
                    best = r;
                }
            }
        }
        // taken holds the windows placed so far, so an overlap between two new windows is counted
        // once, when the later one is placed.
        out.covered += std::get<0>(bestScore);
        out.yielded += std::get<1>(bestScore);
        out.rects.push_back(best);
        taken.push_back(best);
    }
    return out;
}

// The windows at their least widths in the cells of a grid over the work area (a cell as large as
// the largest window), the cells that cover least taken first. Where the work area holds that many
// cells, this keeps the windows apart however the corners of the greedy trials fell.
std::optional<Trial> placeInGrid(const ScreenRect& area, const std::vector<ScreenRect>& occupied,
                                 const std::vector<ScreenRect>& yielding, const std::vector<WindowSize>& wanted,
                                 int minWidth) {
    int cellW = 1, cellH = 1;
    for (const auto& s : wanted) {
        cellW = std::max(cellW, widthAt(s, minWidth, minWidth, area));
        cellH = std::max(cellH, heightIn(s, area));
    }
    // Only whole cells count: an area of 1920 by 1080 with cells of 640 by 200 gives 3 columns and
    // 5 rows. Cells are cut to the area, so there is at least one of each.
    const int columns = area.width / cellW, rows = area.height / cellH;
    // Each window needs a cell of its own; with fewer cells the grid could not keep them apart.
    if (static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) < wanted.size()) return std::nullopt;
    struct Cell {
        ScreenRect rect;
        long long covered, yielded;
    };
    std::vector<Cell> cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const ScreenRect rect{area.x + c * cellW, area.y + r * cellH, cellW, cellH};
            cells.push_back({rect, coveredArea(rect, occupied), coveredArea(rect, yielding)});
        }
    // The stable sort leaves equal cells in the order they were made, so ties fill the top row
    // from the left.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return std::tie(a.covered, a.yielded) < std::tie(b.covered, b.yielded);
    });
    Trial out;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A window sits at its cell's top left corner and is no larger than the cell, so windows
        // in different cells cannot overlap and only the occupied rectangles add to covered. The
        // overlap is measured again because a smaller window may cover less than its cell.
        const ScreenRect r{cells[i].rect.x, cells[i].rect.y, widthAt(wanted[i], minWidth, minWidth, area),
                           heightIn(wanted[i], area)};
        out.covered += coveredArea(r, occupied);
        out.yielded += coveredArea(r, yielding);
        out.rects.push_back(r);
    }
    return out;
}

}  // namespace

int leastFirstShowWidth(const ScreenRect& workArea) {
    // The limit falls to the area's width when that is under 640, and to 1 when the area has no
    // width.
    return std::max(1, std::min(kFirstShowLeastWidth, workArea.width));
}

long long overlapArea(const ScreenRect& a, const ScreenRect& b) {
    const long long w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const long long h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    // Both sides must be tested: rectangles apart in both directions give two negative values,
    // such as -10 and -20, whose product would look like a shared area of 200.
    return w > 0 && h > 0 ? w * h : 0;
}

long long overlapAmong(const std::vector<ScreenRect>& rects, const std::vector<ScreenRect>& others) {
    long long sum = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        sum += coveredArea(rects[i], others);
        // Starting at i + 1 counts each pair once and never compares a rectangle with itself.
        for (std::size_t j = i + 1; j < rects.size(); ++j) sum += overlapArea(rects[i], rects[j]);
    }
    return sum;
}

std::vector<ScreenRect> placeWindowsApart(const ScreenRect& workArea, const std::vector<ScreenRect>& occupied,
                                          const std::vector<ScreenRect>& yielding,
                                          const std::vector<WindowSize>& wanted, int minWidth) {
    // Here the result is empty rather than one rectangle per wanted size, so callers must check
    // before indexing. The clamps further on also rely on a work area of at least 1 by 1.
    if (wanted.empty() || workArea.width <= 0 || workArea.height <= 0) return {};
    minWidth = std::clamp(minWidth, 1, workArea.width);
    int widest = minWidth;
    for (const auto& s : wanted) widest = std::max(widest, s.width);
    widest = std::min(widest, workArea.width);
    // Narrower step by step until everything fits apart.
    constexpr int kStep = 8;
    std::optional<Trial> best;
    auto consider = [&best](Trial t) {
        if (!best || better(t, *best)) best = std::move(t);
    };
    // The last step lands exactly on minWidth: from 660 down to 640 the caps are 660, 652, 644 and
    // 640.
    for (int cap = widest;; cap = std::max(cap - kStep, minWidth)) {
        consider(placeGreedily(workArea, occupied, yielding, wanted, cap, minWidth));
        // Stopping at the first clear layout keeps the windows as wide as the steps allow.
        if ((best->covered == 0 && best->yielded == 0) || cap <= minWidth) break;
    }
    // The grid goes through the same comparison, so it replaces the greedy result only when it is
    // strictly better.
    if (best->covered != 0 || best->yielded != 0)
        if (auto grid = placeInGrid(workArea, occupied, yielding, wanted, minWidth)) consider(std::move(*grid));
    return best->rects;
}

ScreenRect keptInside(const ScreenRect& r, const ScreenRect& area) {
    ScreenRect out = r;
    // The size is cut before the position is clamped, otherwise the upper bound could fall below
    // the lower one. In an area from 0 to 1000, a rectangle at x 900 with width 300 moves to 700.
    out.width = std::min(r.width, area.width);
    out.height = std::min(r.height, area.height);
    out.x = std::clamp(r.x, area.x, area.right() - out.width);
    out.y = std::clamp(r.y, area.y, area.bottom() - out.height);
    return out;
}

std::optional<std::size_t> monitorOf(const ScreenRect& r, const std::vector<ScreenMonitor>& monitors) {
    std::optional<std::size_t> best;
    // Starting from 0 with a strict comparison means that touching a monitor does not count, and
    // equal shares go to the earlier monitor.
    long long most = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (const long long shared = overlapArea(r, monitors[i].area); shared > most) {
            most = shared;
            best = i;
        }
    return best;
}

bool liesOnAMonitor(const ScreenRect& r, const std::vector<ScreenMonitor>& monitors) {
    // The empty list is tested first, because monitorOf finds nothing in it and the rectangle
    // would count as off the screen.
    return monitors.empty() || monitorOf(r, monitors).has_value();
}

namespace {

std::optional<std::size_t> primaryMonitor(const std::vector<ScreenMonitor>& monitors) {
    if (monitors.empty()) return std::nullopt;
    auto it = std::find_if(monitors.begin(), monitors.end(), [](const ScreenMonitor& m) { return m.primary; });
    // The first monitor marked primary wins; when none is marked, index 0 stands in.
    return static_cast<std::size_t>(it == monitors.end() ? 0 : it - monitors.begin());
}

}  // namespace

std::optional<ScreenRect> consoleWorkArea(const std::vector<ScreenMonitor>& monitors) {
    if (auto i = primaryMonitor(monitors)) return monitors[*i].workArea;
    return std::nullopt;
}

std::optional<ScreenRect> projectionWorkArea(const std::vector<ScreenMonitor>& monitors,
                                             const std::optional<ScreenRect>& console) {
    if (monitors.empty()) return std::nullopt;
    if (monitors.size() == 1) return monitors.front().workArea;
    std::optional<std::size_t> consoleOn = console ? monitorOf(*console, monitors) : std::nullopt;
    // Also reached when a console rectangle is given but lies on no monitor. The list is not empty
    // here, so consoleOn holds an index from now on.
    if (!consoleOn) consoleOn = primaryMonitor(monitors);
    std::optional<std::size_t> best;
    auto size = [&](std::size_t i) {
        // Widened before the multiplication, so that the product is not computed in int.
        return static_cast<long long>(monitors[i].workArea.width) * monitors[i].workArea.height;
    };
    // Exactly one monitor is left out, and at least two exist by now, so best gets set. Of equally
    // large work areas the earlier stays.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (i != consoleOn && (!best || size(i) > size(*best))) best = i;
    return monitors[best.value_or(0)].workArea;
}

}  // namespace orvanta::display
