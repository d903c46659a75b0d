// The work area from the window manager's _NET_WORKAREA values: the current desktop's entry,
// clipped to the screen, and none when the entry is missing or empty.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/x11_window.hpp"

namespace orvanta::platform::x11 {
namespace {

TEST(WorkArea, TheCurrentDesktopsEntryClippedToTheScreen) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::vector<long> values;
        long desktop;
        std::optional<Rect> want;
    };
    for (const auto& c : std::vector<Case>{
             {"no panels", {0, 0, 1920, 1080}, 0, Rect{0, 0, 1920, 1080}},
             {"a panel at the top", {0, 28, 1920, 1052}, 0, Rect{0, 28, 1920, 1052}},
             {"the second desktop", {0, 0, 1920, 1080, 64, 0, 1856, 1080}, 1, Rect{64, 0, 1856, 1080}},
             {"an unset desktop counts as the first", {0, 30, 1920, 1050}, -1, Rect{0, 30, 1920, 1050}},
             {"larger than the screen", {-10, -10, 4000, 3000}, 0, Rect{0, 0, 1920, 1080}},
             {"no entry for the desktop", {0, 0, 1920, 1080}, 2, std::nullopt},
             {"an empty entry", {0, 0, 0, 0}, 0, std::nullopt},
             {"a short property", {0, 0, 1920}, 0, std::nullopt},
             {"wholly off the screen", {3000, 0, 100, 100}, 0, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workAreaOfDesktop(c.values, c.desktop, screen), c.want);
    }
}

}  // namespace
}  // namespace orvanta::platform::x11
