/*
 * Pins how doubles become text and how they are rounded to a number of decimals. Fixed tables
 * cover the known forms and ties, and a long seeded run compares round_to with the C library's
 * printed text read back.
 */
#include "core/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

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

// What counts is the stored double, not the decimal in the source. 2.675 is stored slightly below
// the tie and gives 2.67, while 0.125 is stored exactly, a true tie, and goes to the even 0.12.
TEST(NumberText, RoundsOnStoredValueWithTiesToEven) {
    const struct { double value; int decimals; double expected; } cases[] = {
        {2.675, 2, 2.67}, {0.125, 2, 0.12}, {0.375, 2, 0.38}, {2.5, 0, 2.0}, {3.5, 0, 4.0},
        {66.66666, 1, 66.7}, {-0.125, 2, -0.12}, {1.005, 2, 1.0}
    };
    for (const auto& c : cases) EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value;
}

// round_to must equal what printf's exact "%.*f" text reads back as, bit for bit, whatever the
// value: prices, scores, exact ties, values a hair off a tie, negatives and huge magnitudes.
TEST(NumberText, RoundingEqualsThePrintedTextReadBack) {
    auto by_text = [](double value, int decimals) {
        // The largest double prints 309 digits before the point, so with sign, point, nine
        // decimals and the closing zero 400 bytes are enough.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        return std::strtod(buf, nullptr);
    };
    std::mt19937_64 rng(20260406);
    std::uniform_real_distribution<double> price(-5000.0, 5000.0);
    std::uniform_int_distribution<int> cents(-50'000'000, 50'000'000);
    std::uniform_int_distribution<int> places(0, 9);
    std::uniform_int_distribution<int> exponent(-30, 60);
    auto check = [&](double value, int decimals) {
        const double fast = round_to(value, decimals);
        const double text = by_text(value, decimals);
        // The sign is compared separately because -0.0 == 0.0. A value such as -1e-300 prints as
        // "-0.00", which reads back as negative zero, and round_to must keep that sign.
        ASSERT_EQ(std::signbit(fast), std::signbit(text)) << value << " " << decimals;
        ASSERT_EQ(fast, text) << std::hexfloat << value << " " << decimals;
    };
    for (int i = 0; i < 300'000; ++i) {
        const int d = places(rng);
        check(price(rng), d);
        // Exact and near ties: k + 1/2 units of the last kept place, and its neighbours.
        const double tie = (cents(rng) + 0.5) / std::pow(10.0, d);
        check(tie, d);
        check(std::nextafter(tie, 0.0), d);
        check(std::nextafter(tie, 1e300), d);
        // Scales a price by a power of two from 2^-30 to 2^60, reaching values that round to zero
        // and values too large to hold a fraction.
        check(std::ldexp(price(rng), exponent(rng)), d);
    }
    for (const double v : {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, -0.125, 1e-300, -1e-300, 1e300, 0x1p52 + 1})
        for (int d = 0; d <= 9; ++d) check(v, d);
}

TEST(NumberText, FixedAndSignedForms) {
    EXPECT_EQ(format_fixed(8.0, 2), "8.00");
    EXPECT_EQ(format_fixed(2.675, 2), "2.67");
    EXPECT_EQ(format_signed1(0.0), "+0.0");
    EXPECT_EQ(format_signed1(-12.34), "-12.3");
    // 12.25 is stored exactly, so this is a tie and goes to the even 12.2.
    EXPECT_EQ(format_signed1(12.25), "+12.2");
    EXPECT_EQ(format_signed1(7.0), "+7.0");
    EXPECT_EQ(format_int(-42), "-42");
}

}  // namespace
}  // namespace solvane::core
