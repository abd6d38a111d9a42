// The pressure shown for a stored height: the shortest decimal that gives
// that height again, so that pressures written with up to three decimals
// read back as written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "rounded_pressure.h"
#include "v5d.h"

namespace {

using v5d_internal::rounded_pressure;

// The double that the decimal text of p with `decimals` decimals reads as,
// as a user's 850.5 or 0.125 is.
double decimal(long long scaled, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%0*lld", scaled / static_cast<long long>(std::pow(10, decimals)), decimals,
                  scaled % static_cast<long long>(std::pow(10, decimals)));
    return std::strtod(text, nullptr);
}

TEST(RoundedPressure, KnownLevels) {
    EXPECT_EQ(height_to_pressure(pressure_to_height(500.0f)), 500.00003f);
    const double levels[] = {1012.5, 1000, 925, 850, 700, 500, 300, 250, 100, 50, 10, 1, 0.5, 0.01, 0.001};
    for (double p : levels) EXPECT_EQ(rounded_pressure(pressure_to_height(static_cast<float>(p))), p) << p;
    // 1012.5 mb is the height -0.0; the height 0.0 too.
    EXPECT_EQ(rounded_pressure(0.0f), 1012.5);
}

TEST(RoundedPressure, EveryPressureWithThreeDecimalsReadsBackAsWritten) {
    // Every thousandth from 0.001 to 1100 mb in steps that reach every
    // last digit, and every integer and half.
    int checked = 0;
    for (long long scaled = 1; scaled <= 1100000; scaled += 37) {
        const double p = decimal(scaled, 3);
        ASSERT_EQ(rounded_pressure(pressure_to_height(static_cast<float>(p))), p) << p;
        checked++;
    }
    for (long long halves = 1; halves <= 2200; halves++) {
        const double p = halves / 2.0;
        ASSERT_EQ(rounded_pressure(pressure_to_height(static_cast<float>(p))), p) << p;
    }
    EXPECT_GT(checked, 29000);
}

TEST(RoundedPressure, AnyHeightGivesItsOwnHeightAgainOrTheDirectConversion) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> heights(-1.0f, 120.0f);
    for (int i = 0; i < 20000; i++) {
        const float h = heights(random);
        const double p = rounded_pressure(h);
        if (pressure_to_height(static_cast<float>(p)) != h) {
            ASSERT_EQ(p, static_cast<double>(height_to_pressure(h))) << h;
        }
    }
}

TEST(RoundedPressure, HeightsWithoutAPressure) {
    EXPECT_TRUE(std::isnan(rounded_pressure(std::nanf(""))));
    EXPECT_EQ(rounded_pressure(INFINITY), static_cast<double>(height_to_pressure(INFINITY)));
    EXPECT_EQ(rounded_pressure(-INFINITY), static_cast<double>(height_to_pressure(-INFINITY)));
}

}  // namespace
