// calendar.cpp - date stamps (YYDDD or YYYYDDD) to day numbers (day 1 is
// 1 January 1900) and back, time stamps (HHMMSS) to seconds and back.
//
// Every function accepts any int without undefined behaviour: intermediates
// are 64-bit, and a result outside the int range wraps modulo 2^32.

#include "v5d.h"

#include <cstdint>

namespace {

using i64 = std::int64_t;

// Gregorian cycle lengths in days.
constexpr i64 kDays400 = 146097;  // 400 years
constexpr i64 kDays100 = 36524;   // 100 years without the 400-year leap day
constexpr i64 kDays4 = 1461;      // 4 years with one leap day
constexpr i64 kDays1 = 365;

// Day number of 1 January 1601, the first day of a 400-year cycle:
// 299 years of 365 days and 72 leap days before 1900.
constexpr i64 kDay1601 = 1 - (299 * kDays1 + 72);

// Quotient rounded toward minus infinity (b > 0).
i64 floor_div(i64 a, i64 b) { return a / b - (a % b < 0 ? 1 : 0); }

int to_int(i64 x) { return static_cast<int>(x); }  // wraps modulo 2^32

}  // namespace

int v5dYYDDDtoDays(int yyddd) {
    i64 y = yyddd / 1000;
    const i64 d = yyddd - 1000 * y;
    if (y > 1899) {
        y -= 1900;
    } else if (y <= 49) {
        y += 100;
    }
    // y is now years since 1900; the quotients count the leap days before it.
    return to_int(365 * y + (y - 1) / 4 - (y - 1) / 100 + (y + 299) / 400 + d);
}

int v5dDaysToYYDDD(int days) {
    // Days since 1 January 1601, split into whole cycles from the longest down.
    // The floor division makes day numbers below 1 continue the calendar
    // backwards (proleptic Gregorian, year 0 being a leap year).
    const i64 n = static_cast<i64>(days) - kDay1601;
    const i64 q400 = floor_div(n, kDays400);
    i64 r = n - q400 * kDays400;
    // The last day of a 400-year cycle (31 December of a year divisible by
    // 400) would make a fifth century; likewise a fifth year of four.
    const i64 q100 = r / kDays100 < 3 ? r / kDays100 : 3;
    r -= q100 * kDays100;
    const i64 q4 = r / kDays4;
    r -= q4 * kDays4;
    const i64 q1 = r / kDays1 < 3 ? r / kDays1 : 3;
    r -= q1 * kDays1;
    const i64 year = 1601 + 400 * q400 + 100 * q100 + 4 * q4 + q1;
    return to_int(year * 1000 + r + 1);
}

int v5dHHMMSStoSeconds(int hhmmss) {
    const i64 t = hhmmss;
    const i64 h = t / 10000;
    const i64 m = t / 100 - 100 * h;
    const i64 s = t - 100 * (t / 100);
    return to_int(3600 * h + 60 * m + s);
}

int v5dSecondsToHHMMSS(int seconds) {
    const i64 t = seconds;
    const i64 h = t / 3600;
    const i64 m = t / 60 - 60 * h;
    const i64 s = t - 60 * (t / 60);
    return to_int(10000 * h + 100 * m + s);
}
