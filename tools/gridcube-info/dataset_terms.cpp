// dataset_terms.cpp - the names and meanings of a dataset's numbers.
#include "dataset_terms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rounded_pressure.h"

namespace {

constexpr ArgumentTerm kGenericLevels[] = {
    {"bottom bound", "bottom_bound", "", 0},
    {"increment", "increment", "", 1},
};
constexpr ArgumentTerm kKmLevels[] = {
    {"bottom bound", "bottom_bound", "km", 0},
    {"increment", "increment", "km", 1},
};

// N is taken from the array, so the count cannot drift from the table. The result points into the
// table, which must therefore outlive it.
template <int N>
SystemTerms terms(const char *name, const ArgumentTerm (&args)[N]) {
    return {name, args, N};
}

constexpr const char *kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Systems 2 and 3 have a name but no arguments to list, as they store a height per level; an
// unknown system has a null name.
SystemTerms vertical_terms(int vertical) {
    switch (vertical) {
    case 0: return terms("generic linear, equally spaced", kGenericLevels);
    case 1: return terms("equally spaced levels in km", kKmLevels);
    case 2: return {"unequally spaced levels in km", nullptr, 0};
    case 3: return {"unequally spaced levels in mb", nullptr, 0};
    default: return {nullptr, nullptr, 0};
    }
}

int grid_corners(const v5dstruct &v, GridCorner corners[4]) {
    // Returns 0 with the corners untouched for projection 0, an unknown projection or an empty
    // grid.
    if (v.Projection < 1 || v.Projection >= v5d_internal::kProjectionCount || v.Nr < 1 || v.Nc < 1) return 0;
    // First row, then last, each from first to last column: 10 x 12 gives (0,0), (0,11), (9,0),
    // (9,11).
    const int rows[4] = {0, 0, v.Nr - 1, v.Nr - 1}, columns[4] = {0, v.Nc - 1, 0, v.Nc - 1};
    for (int i = 0; i < 4; i++) {
        GridCorner &c = corners[i];
        c = GridCorner{};
        c.row = rows[i];
        c.column = columns[i];
        c.placed = v5d_internal::grid_to_latlon(v.Projection, v.ProjArgs, v.Nr, v.Nc, c.row, c.column, &c.latitude,
                                                &c.longitude);
        // Brings the longitude into -180 up to but not including 180: 200 becomes -160, and 180
        // becomes -180.
        if (c.placed) c.longitude -= 360.0 * std::floor((c.longitude + 180.0) / 360.0);
    }
    return 4;
}

bool level_height(const v5dstruct &v, int k, float *height, const char **unit) {
    // Keeps k inside VertArgs; on false the outputs are not written.
    if (k < 0 || k >= MAXVERTARGS) return false;
    switch (v.VerticalSystem) {
    case 0:
    case 1:
        *height = static_cast<float>(static_cast<double>(v.VertArgs[0]) + static_cast<double>(v.VertArgs[1]) * k);
        *unit = v.VerticalSystem == 0 ? "" : "km";
        return true;
    case 2:
    // System 3 stores heights in km too; level_pressure derives the pressure from them.
    case 3:
        *height = v.VertArgs[k];
        *unit = "km";
        return true;
    default: return false;
    }
}

bool level_pressure(const v5dstruct &v, int k, float *pressure) {
    if (v.VerticalSystem != 3 || k < 0 || k >= MAXVERTARGS) return false;
    *pressure = static_cast<float>(v5d_internal::rounded_pressure(v.VertArgs[k]));
    return true;
}

StepTime step_time(int datestamp, int timestamp) {
    StepTime s;
    // Seconds beyond a day (a time stamp of 25 hours, or a negative one)
    // carry into the date.
    long long days = v5dYYDDDtoDays(datestamp);
    long long seconds = v5dHHMMSStoSeconds(timestamp);
    // Division truncates towards zero, so a negative remainder needs the step below: -3600 seconds
    // gives carry 0, then 82800 and carry -1, 23:00 of the day before. 250000 gives carry 1 and
    // 01:00.
    long long carry = seconds / 86400;
    seconds -= carry * 86400;
    if (seconds < 0) {
        seconds += 86400;
        carry--;
    }
    days += carry;
    // The upper limit also keeps the cast to int in range. Early returns leave valid unset.
    if (days < 1 || days > 100000000) return s;  // the calendar counts from 1 January 1900
    const int yyyyddd = v5dDaysToYYDDD(static_cast<int>(days));
    s.year = yyyyddd / 1000;
    int doy = yyyyddd % 1000;
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    for (; month < 12; month++) {
        // February gets its extra day from the bool: day 60 of 2000 is 29 after January, hence 29
        // February.
        const int length = kMonthDays[month] + (month == 1 && leap_year(s.year));
        if (doy <= length) break;
        doy -= length;
    }
    // Month 12 means the day number ran past the year's end.
    if (month == 12 || doy < 1) return s;
    s.month = month + 1;
    s.day = doy;
    s.hour = static_cast<int>(seconds / 3600);
    s.minute = static_cast<int>(seconds / 60 % 60);
    s.second = static_cast<int>(seconds % 60);
    // Uses the carried date; day 1, 1 January 1900, was a Monday, index 1.
    s.weekday = kWeekdays[days % 7];
    s.valid = true;
    return s;
}

std::string StepTime::date_text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string StepTime::time_text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}

// A field filled to its width has no zero, so the search stops at width. The view points into the
// field and must not outlive it.
std::string_view field_text(const char *field, std::size_t width) {
    const void *nul = std::memchr(field, '\0', width);
    return {field, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : width};
}

std::string float_text(float x) {
    char text[64];
    // Gives the shortest text that reads back as the same float, 0.1 rather than 0.100000001, and
    // writes no terminator, hence r.ptr.
    const auto r = std::to_chars(text, text + sizeof text, x);
    return std::string(text, r.ptr);
}

std::string display_text(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        // As a signed char, bytes from 0x80 up would be negative and count as control characters;
        // this way UTF-8 passes unchanged.
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped as well, as \x5c, so that text already containing \x09 cannot
        // be mistaken for an escaped tab.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out;
}
