/*
 * Checks that versions compare number by number, with missing, empty or non-numeric parts counting
 * as zero and a single leading v or V ignored, so "vv1" equals "0".
 */
#include "billing/version_compare.hpp"

#include <gtest/gtest.h>

namespace orvanta::billing {
namespace {

TEST(VersionCompare, Table) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {
        {"1.1.10", "1.1.3", 1},
        {"v1.2", "1.2.0", 0},
        {"1.2-beta", "1.2", 0},
        {"1.x", "1.0", 0},
        {"", "0", 0},
        {"2", "10", -1},
        {"V2.0", "v1.9.9", 1},
        {"1.1.3", "1.1.3", 0},
        {"1..3", "1.0.3", 0},
        {"vv1", "0", 0},
        {"01.002", "1.2", 0},
        // Long digit runs compare exactly instead of overflowing.
        {"1.99999999999999999999999", "1.100000000000000000000000", -1},
        {"18446744073709551616", "18446744073709551615", 1},
        {"9223372036854775808.1", "9223372036854775808.1", 0},
        {"0000000000000000000000000000001", "1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also tests the opposite order:
        // "2" against "10" gives -1, and "10" against "2" gives 1.
        EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace orvanta::billing
