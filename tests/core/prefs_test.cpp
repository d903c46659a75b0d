#include <gtest/gtest.h>

#include <limits>

#include "core/prefs.hpp"

namespace orvanta::core {
namespace {

TEST(MemoryPreferenceStore, FloatsConvertToIntegersOnlyWithinRange) {
    // A damaged preferences file may hold any float where the console reads an integer.
    struct Case {
        double stored;
        long long expected;
    };
    const Case cases[] = {
        {12.7, 12},
        {-12.7, -12},
        {0.0, 0},
        {9.2e18, 9200000000000000000LL},
        {-0x1p63, std::numeric_limits<long long>::min()},
        {0x1p63, 7},  // one past the largest integer: the fallback
        {1e300, 7},
        {-1e308, 7},
        {std::numeric_limits<double>::infinity(), 7},
        {std::numeric_limits<double>::quiet_NaN(), 7},
    };
    for (const auto& c : cases) {
        MemoryPreferenceStore prefs;
        prefs.setDouble("ui.text_size", c.stored);
        EXPECT_EQ(prefs.getInt("ui.text_size", 7), c.expected) << c.stored;
    }
    MemoryPreferenceStore prefs;
    prefs.setInt("main.window.width", 1280);
    EXPECT_DOUBLE_EQ(prefs.getDouble("main.window.width", 0), 1280.0);
}

}  // namespace
}  // namespace orvanta::core
