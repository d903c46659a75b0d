#include "display/first_placement.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace orvanta::display {
namespace {

long long coveredArea(const ScreenRect& r, const std::vector<ScreenRect>& others) {
    long long sum = 0;
    for (const auto& o : others) sum += overlapArea(r, o);
    return sum;
}

struct Trial {
    std::vector<ScreenRect> rects;
    long long overlap = 0;
};

// Each window in turn at the candidate corner that covers the least, the highest and then the
// leftmost of equals: corners lie on the work area's edges and against every rectangle already
// there, so windows line up beside and below what they avoid.
Trial placeGreedily(const ScreenRect& area, const std::vector<ScreenRect>& occupied,
                    const std::vector<WindowSize>& wanted, int widthCap, int minWidth) {
    Trial out;
    std::vector<ScreenRect> taken = occupied;
    for (const auto& size : wanted) {
        int w = std::min(size.width, widthCap);
        if (size.width > minWidth) w = std::max(w, minWidth);
        w = std::clamp(w, 1, area.width);
        const int h = std::clamp(size.height, 1, area.height);
        std::vector<int> xs{area.x, area.right() - w}, ys{area.y, area.bottom() - h};
        for (const auto& t : taken) {
            xs.push_back(t.right());
            xs.push_back(t.x - w);
            ys.push_back(t.bottom());
            ys.push_back(t.y - h);
        }
        ScreenRect best{};
        auto bestScore = std::make_tuple(std::numeric_limits<long long>::max(), 0, 0);
        for (int y : ys) {
            y = std::clamp(y, area.y, area.bottom() - h);
            for (int x : xs) {
                x = std::clamp(x, area.x, area.right() - w);
                const ScreenRect r{x, y, w, h};
                const auto score = std::make_tuple(coveredArea(r, taken), y, x);
                if (score < bestScore) {
                    bestScore = score;
                    best = r;
                }
            }
        }
        out.overlap += std::get<0>(bestScore);
        out.rects.push_back(best);
        taken.push_back(best);
    }
    return out;
}

}  // namespace

long long overlapArea(const ScreenRect& a, const ScreenRect& b) {
    const long long w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const long long h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

std::vector<ScreenRect> placeWindowsApart(const ScreenRect& workArea, const std::vector<ScreenRect>& occupied,
                                          const std::vector<WindowSize>& wanted, int minWidth) {
    if (wanted.empty() || workArea.width <= 0 || workArea.height <= 0) return {};
    int widest = 0;
    for (const auto& s : wanted) widest = std::max(widest, s.width);
    widest = std::min(widest, workArea.width);
    // Narrower step by step until everything fits apart; the least covered of all tries otherwise,
    // the widest of equals.
    constexpr int kStep = 8;
    Trial best;
    best.overlap = std::numeric_limits<long long>::max();
    for (int cap = widest;; cap = std::max(cap - kStep, minWidth)) {
        Trial t = placeGreedily(workArea, occupied, wanted, cap, minWidth);
        if (t.overlap < best.overlap) best = std::move(t);
        if (best.overlap == 0 || cap <= minWidth) break;
    }
    return best.rects;
}

}  // namespace orvanta::display
