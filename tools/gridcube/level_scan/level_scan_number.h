// level_scan_number.h - reading one number of a level file from a buffer,
// exactly as fscanf with "%g" reads a float.
#ifndef GRIDCUBE_LEVEL_SCAN_NUMBER_H
#define GRIDCUBE_LEVEL_SCAN_NUMBER_H

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <system_error>

// The white space that fscanf skips around a number: blank, \t, \n, \v, \f
// and \r.
inline bool is_scan_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

enum class NumberScan {
    converted,  // a number was stored
    failed,     // no number: the level ends here
    need_more,  // the bytes end before the number does; call again with more
};

// Reads the number that starts at text (no white space is skipped here; the
// caller skips it before and after, as the blank of "%g " does).  The bytes
// run up to end; at_eof tells whether the file ends there too.
//
// The bytes taken are those fscanf takes: its one character of look-ahead
// is given back when it ends a number and kept when it ends a failed one
// ("1.5abc" gives 1.5 and stops before 'a'; "1ex" gives 1 and stops before
// 'x'; "0x" and "infinit" fail after taking every character).  The value is
// rounded once from the decimal or hexadecimal text to single precision, as
// strtof rounds it, and NaN and infinity words give strtof's bits.
//
// converted: *value is the number and *next the first byte after it.
// failed: *value is untouched and *next the first byte not taken.
// need_more: neither is touched; the bytes from text on must be given again
// with more after them (only when at_eof is false).
NumberScan scan_number(const char *text, const char *end, bool at_eof, float *value, const char **next);

// Short decimals, the bulk of most level files ("273.418", "-0.0123457",
// "1.5e-05"): at most 19 digits, together an integer w of at most 2^24, and
// a power of ten k = exponent - fraction digits within -10 to 10.  Both w
// and 10^|k| are exact in single precision, so one multiplication or
// division (the sign applied first) rounds the exact value once, in the
// current rounding mode, as strtof does.  Gives false for anything else.
inline bool scan_short_decimal(const char *text, const char *end, bool at_eof, float &value, const char *&next) {
#if FLT_EVAL_METHOD == 0
    static constexpr float POWERS[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    auto digit = [](char ch) { return static_cast<unsigned>(ch - '0') < 10u; };
    const char *s = text;
    const bool negative = s < end && *s == '-';
    if (s < end && (*s == '-' || *s == '+')) ++s;
    std::uint64_t w = 0;
    int digits = 0, fraction = 0;
    for (; s < end && digit(*s) && digits < 20; ++s, ++digits) w = w * 10 + static_cast<unsigned>(*s - '0');
    if (s < end && *s == '.')
        for (++s; s < end && digit(*s) && digits < 20; ++s, ++digits, ++fraction)
            w = w * 10 + static_cast<unsigned>(*s - '0');
    if (digits == 0 || digits > 19) return false;
    int exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        const char *e = s + 1;
        const bool below = e < end && *e == '-';
        if (e < end && (*e == '-' || *e == '+')) ++e;
        if (e == end || !digit(*e)) return false;  // "1e", "1e+": the scanf rule decides
        for (; e < end && digit(*e) && exponent < 100; ++e) exponent = exponent * 10 + (*e - '0');
        if (below) exponent = -exponent;
        s = e;
    }
    if (s < end ? !is_scan_space(static_cast<unsigned char>(*s)) : !at_eof) return false;
    const int k = exponent - fraction;
    if (w > (std::uint64_t{1} << 24) || k < -10 || k > 10) return false;
    float f = static_cast<float>(w);
    if (negative) f = -f;
    value = k < 0 ? f / POWERS[-k] : f * POWERS[k];
    next = s;
    return true;
#else
    (void)text, (void)end, (void)at_eof, (void)value, (void)next;
    return false;
#endif
}

// The common case of scan_number, kept inline for the reading loop: a plain
// decimal (an optional sign, then a digit or the decimal point) that
// from_chars takes up to white space or the end of the file.  The scanf rule
// takes exactly those characters, and from_chars rounds them as strtof.
// Gives false for anything else, which scan_number then decides.
inline bool scan_plain_number(const char *text, const char *end, bool at_eof, float &value, const char *&next) {
    if (scan_short_decimal(text, end, at_eof, value, next)) return true;
    if (text == end) return false;
    const bool signed_number = *text == '+' || *text == '-';
    const char *lead = text + signed_number;
    if (lead == end || !((*lead >= '0' && *lead <= '9') || *lead == '.')) return false;
    // from_chars takes a '-' itself but no '+'.
    float v;
    const std::from_chars_result r = std::from_chars(*text == '+' ? lead : text, end, v);
    if (r.ec != std::errc()) return false;
    if (r.ptr < end ? !is_scan_space(static_cast<unsigned char>(*r.ptr)) : !at_eof) return false;
    value = v;
    next = r.ptr;
    return true;
}

#endif
