// level_scan_number.cpp - one number of a level file, read as fscanf with
// "%g" reads a float.
//
// Nearly every number of a level file is a plain decimal followed by white
// space, which std::from_chars takes (scan_plain_number).  Everything else
// (hexadecimal numbers, infinity and NaN words, numbers cut short by another
// character, partial numbers) goes through the character-by-character rule
// of the platform's scanf and then strtof on the characters it took.
#include "level_scan_number.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ASCII lower case; the end (-1) stays -1.
int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// What the scanf rule took: the number of bytes and whether they may be a
// number (strtof decides then), or are a failure already.
struct TakenText {
    std::size_t taken;
    bool candidate;
};

// The bytes of one conversion as the platform's scanf takes them, reading
// one character at a time with one character of push-back.  A character
// that ends a number is pushed back; one that breaks a word (infinity, nan)
// or comes right after a lone sign is kept.  The caller learns through
// *short_of_bytes that the rule looked past end while the file goes on.
TakenText take_number_text(const char *text, const char *end, bool at_eof, bool *short_of_bytes) {
    const std::size_t n = static_cast<std::size_t>(end - text);
    std::size_t i = 0;
    auto get = [&]() -> int {
        if (i < n) return static_cast<unsigned char>(text[i++]);
        if (!at_eof) *short_of_bytes = true;
        return -1;
    };
    auto put_back = [&](int c) {
        if (c >= 0) --i;
    };
    auto failure = [&]() { return TakenText{i, false}; };

    int c = get();
    if (c < 0) return failure();
    std::size_t sign = 0;
    if (c == '-' || c == '+') {
        sign = 1;
        c = get();
        if (c < 0) return failure();
    }

    if (Lower(c) == 'n') {
        if (Lower(get()) != 'a' || Lower(get()) != 'n') return failure();
        return TakenText{i, true};
    }
    if (Lower(c) == 'i') {
        if (Lower(get()) != 'n' || Lower(get()) != 'f') return failure();
        c = get();
        if (Lower(c) == 'i') {
            for (const char *rest = "nity"; *rest; ++rest)
                if (Lower(get()) != *rest) return failure();
        } else {
            put_back(c);
        }
        return TakenText{i, true};
    }

    bool hexa = false, got_digit = false, got_dot = false, got_e = false;
    int exp_char = 'e';
    int last = 0;  // the last character taken into the number
    if (c == '0') {
        last = '0';
        c = get();
        if (Lower(c) == 'x') {
            hexa = true;
            exp_char = 'p';
            last = 'x';
            c = get();
        } else {
            got_digit = true;
        }
    }
    for (;;) {
        if (is_digit(c) || (!got_e && hexa && is_hex_digit(c))) {
            got_digit = true;
        } else if (got_e && last == exp_char && (c == '-' || c == '+')) {
        } else if (got_digit && !got_e && Lower(c) == exp_char) {
            c = exp_char;
            got_e = got_dot = true;
        } else if (!got_dot && c == '.') {
            got_dot = true;
        } else {
            put_back(c);
            break;
        }
        last = c;
        c = get();
        if (c < 0) break;
    }
    // Nothing but a sign, or nothing but the "0x" of a hexadecimal number.
    if (i == sign || (hexa && i == sign + 2)) return failure();
    return TakenText{i, true};
}

// strtof on a NUL-terminated copy of the taken characters; false when it
// finds no number at their start.
bool convert_taken(const char *text, std::size_t taken, float *value) {
    char small[64];
    std::string large;
    char *copy = small;
    if (taken < sizeof small) {
        std::memcpy(small, text, taken);
        small[taken] = '\0';
    } else {
        large.assign(text, taken);
        copy = large.data();
    }
    const int saved_errno = errno;
    char *stop = nullptr;
    const float v = std::strtof(copy, &stop);
    errno = saved_errno;
    if (stop == copy) return false;
    *value = v;
    return true;
}

}  // namespace

NumberScan scan_number(const char *text, const char *end, bool at_eof, float *value, const char **next) {
    if (scan_plain_number(text, end, at_eof, *value, *next)) return NumberScan::converted;

    bool short_of_bytes = false;
    const TakenText t = take_number_text(text, end, at_eof, &short_of_bytes);
    if (short_of_bytes) return NumberScan::need_more;
    if (t.candidate && convert_taken(text, t.taken, value)) {
        *next = text + t.taken;
        return NumberScan::converted;
    }
    *next = text + t.taken;
    return NumberScan::failed;
}
