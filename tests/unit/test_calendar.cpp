// Calendar conversions: date stamps and day numbers, time stamps and seconds.

#include <gtest/gtest.h>

#include <climits>

#include "v5d.h"

namespace {

struct Pair {
    int in;
    int out;
};

TEST(Calendar, DateStampToDays) {
    const Pair cases[] = {
        {1900001, 1},    {99365, 36524}, {1, 36525},     {2000001, 36525}, {49001, 54423},   {50001, 18263},
        {101001, 36891}, {1900365, 365}, {1901001, 366}, {2000366, 36890}, {2001001, 36891},
    };
    for (const Pair &c : cases) EXPECT_EQ(v5dYYDDDtoDays(c.in), c.out) << c.in;
    // A day part of 0 or above 366 continues into the neighbouring year.
    EXPECT_EQ(v5dYYDDDtoDays(2000000), 36524);
    EXPECT_EQ(v5dYYDDDtoDays(1999366), 36525);
    // Negative stamps: every division truncates toward zero (flooring would
    // give 37158 and -1095).
    EXPECT_EQ(v5dYYDDDtoDays(-1), 36523);
    EXPECT_EQ(v5dYYDDDtoDays(-103000), -1096);
}

TEST(Calendar, DaysToDateStamp) {
    const Pair cases[] = {
        {1, 1900001},   {36525, 2000001}, {36526, 2000002}, {36584, 2000060}, {36890, 2000366}, {36891, 2001001},
        {365, 1900365}, {366, 1901001},   {59, 1900059},    {60, 1900060},    {1520, 1904060},  {1521, 1904061},
    };
    for (const Pair &c : cases) EXPECT_EQ(v5dDaysToYYDDD(c.in), c.out) << c.in;
}

TEST(Calendar, DaysBeforeDayOneContinueBackwards) {
    // Proleptic Gregorian: day 0 is 31 December 1899; 1896 is a leap year,
    // 1800 and 1700 are not, 1600 is.
    const Pair cases[] = {
        {0, 1899365}, {-364, 1899001}, {-365, 1898365}, {-1095, 1896366}, {-1460, 1896001}, {-1461, 1895365},
    };
    for (const Pair &c : cases) EXPECT_EQ(v5dDaysToYYDDD(c.in), c.out) << c.in;
}

// Day-by-day walk through the Gregorian calendar from 1 January 1900, in
// both directions, compared with the direct arithmetic.
bool is_leap(long long y) {
    auto mod = [](long long a, long long b) { return ((a % b) + b) % b; };
    return mod(y, 4) == 0 && (mod(y, 100) != 0 || mod(y, 400) == 0);
}

TEST(Calendar, DaysToDateStampMatchesWalk) {
    long long year = 1900, doy = 1;
    for (int day = 1; day <= 800000; day++) {
        ASSERT_EQ(v5dDaysToYYDDD(day), year * 1000 + doy) << day;
        if (++doy > (is_leap(year) ? 366 : 365)) {
            year++;
            doy = 1;
        }
    }
    year = 1900;
    doy = 1;
    for (int day = 1; day >= -800000; day--) {
        ASSERT_EQ(v5dDaysToYYDDD(day), year * 1000 + doy) << day;
        if (--doy < 1) {
            year--;
            doy = is_leap(year) ? 366 : 365;
        }
    }
}

TEST(Calendar, RoundTripFromDayOne) {
    for (int day = 1; day <= 2000000; day++) {
        ASSERT_EQ(v5dYYDDDtoDays(v5dDaysToYYDDD(day)), day) << day;
    }
}

TEST(Calendar, TimeStamps) {
    const Pair to_seconds[] = {{123456, 45296}, {240000, 86400}, {7099, 4299}, {0, 0}, {-123456, -45296}};
    for (const Pair &c : to_seconds) EXPECT_EQ(v5dHHMMSStoSeconds(c.in), c.out) << c.in;
    const Pair to_stamp[] = {{45296, 123456}, {86399, 235959}, {90000, 250000}, {0, 0}};
    for (const Pair &c : to_stamp) EXPECT_EQ(v5dSecondsToHHMMSS(c.in), c.out) << c.in;
}

// Extreme arguments must not overflow (the sanitizer build halts on it);
// the values that fit are exact.
TEST(Calendar, ExtremeArgumentsAreDefined) {
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1, INT_MAX - 1, INT_MAX};
    for (int x : extremes) {
        (void)v5dYYDDDtoDays(x);
        (void)v5dDaysToYYDDD(x);
        (void)v5dHHMMSStoSeconds(x);
        (void)v5dSecondsToHHMMSS(x);
    }
    // 2147483647 = 214748 h 36 min 47 s.
    EXPECT_EQ(v5dHHMMSStoSeconds(INT_MAX), 214748 * 3600 + 36 * 60 + 47);
    EXPECT_EQ(v5dSecondsToHHMMSS(-45296), -123456);
    // 596523 h 14 min 7 s: the stamp 5965231407 does not fit and wraps.
    EXPECT_EQ(v5dSecondsToHHMMSS(INT_MAX), static_cast<int>(5965231407LL - 4294967296LL));
}

}  // namespace
