#include "core/numfmt.h"

#include <gtest/gtest.h>

namespace solvane::core {
namespace {

TEST(NumberText, ShortestRoundTripKeepsOneDecimal) {
    const struct { double value; const char* text; } cases[] = {
        {12.0, "12.0"}, {23.5, "23.5"}, {0.1, "0.1"}, {0.0, "0.0"}, {-3.0, "-3.0"},
        {72.3, "72.3"}, {0.1 + 0.2, "0.30000000000000004"}, {2650.35, "2650.35"},
        {1e-5, "1e-05"}, {1e16, "1e+16"}, {0.0001, "0.0001"}, {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

TEST(NumberText, RoundsOnStoredValueWithTiesToEven) {
    const struct { double value; int decimals; double expected; } cases[] = {
        {2.675, 2, 2.67}, {0.125, 2, 0.12}, {0.375, 2, 0.38}, {2.5, 0, 2.0}, {3.5, 0, 4.0},
        {66.66666, 1, 66.7}, {-0.125, 2, -0.12}, {1.005, 2, 1.0}
    };
    for (const auto& c : cases) EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value;
}

TEST(NumberText, FixedAndSignedForms) {
    EXPECT_EQ(format_fixed(8.0, 2), "8.00");
    EXPECT_EQ(format_fixed(2.675, 2), "2.67");
    EXPECT_EQ(format_signed1(0.0), "+0.0");
    EXPECT_EQ(format_signed1(-12.34), "-12.3");
    EXPECT_EQ(format_signed1(12.25), "+12.2");
    EXPECT_EQ(format_signed1(7.0), "+7.0");
    EXPECT_EQ(format_int(-42), "-42");
}

}  // namespace
}  // namespace solvane::core
