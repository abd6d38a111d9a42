// level_scan_block.cpp - short decimals of a level file read many at a time,
// with AVX2, used only when the processor has it.
//
// A block of 64 bytes is first classified with two 32-byte vectors into
// white space, digits and points, as one bit per byte.  The numbers of the
// block are then the runs of other bytes that end inside it, found by
// counting bits, so finding the next number never waits for the digits of
// the last one.  A number that is a short decimal (an optional sign, digits
// with at most one point among or around them in at most 16 characters, an
// optional exponent of one or two digits) is read from those bits without
// a loop: one shuffle of its 16 bytes drops the point and moves the digits
// to the end, and three multiply-adds join pairs, fours and eights of
// digits.  Any other number (a word, a hexadecimal number, one cut short by
// a comma, a longer one) is left to the caller, which reads it as fscanf
// does.
//
// The value of a short decimal w x 10^k (w the digits as an integer) is
// rounded once from the exact value, as strtof rounds it:
//   - w <= 2^24 and |k| <= 10: w and 10^|k| are exact floats, and one float
//     multiplication or division rounds the exact value;
//   - w < 2^53 and |k| <= 22: w and 10^|k| are exact doubles, so one double
//     operation gives the exact value rounded to double, which then rounds to
//     float the way the exact value does unless it lies halfway between two
//     floats (the first rounding may have moved it there); those few go to
//     the caller.  The value stays within the normal floats, so both
//     roundings happen at fixed places.
#include "level_scan_block.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"

#if defined(__x86_64__) && FLT_EVAL_METHOD == 0
#define LEVEL_SCAN_AVX2 1
#include <immintrin.h>
#endif

#if defined(LEVEL_SCAN_AVX2)

// The block reader's steps, inlined into it.
#define BLOCK_FN AVX2_BMI2_FN __attribute__((always_inline)) inline

namespace {

// A number ends in the 64 bytes of its block, and the 16 bytes of its digits
// start at most at the block's last byte: the bytes a block needs.
constexpr std::ptrdiff_t kBlockBytes = 64 + 16;

constexpr float kFloatPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double kDoublePowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value w x 10^k (negative when negative is set) rounded to a float
// once, when it can be done exactly (above); false when it cannot.
BLOCK_FN bool round_short_decimal(std::uint64_t w, int k, bool negative, float &value) {
    if (w <= (std::uint64_t{1} << 24) && k >= -10 && k <= 10) {
        float f = static_cast<float>(w);
        if (negative) f = -f;
        value = k < 0 ? f / kFloatPowers[-k] : f * kFloatPowers[k];
        return true;
    }
    if (w < (std::uint64_t{1} << 53) && k >= -22 && k <= 22) {
        double d = static_cast<double>(w);
        if (negative) d = -d;
        d = k < 0 ? d / kDoublePowers[-k] : d * kDoublePowers[k];
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        // The 29 bits that a float lacks: exactly half of its last place.
        if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
        value = static_cast<float>(d);
        return true;
    }
    return false;
}

// The bits of bytes from to to - 1 of a block (from <= to <= 63).
BLOCK_FN std::uint64_t bit_range(unsigned from, unsigned to) {
    return (std::uint64_t{1} << to) - (std::uint64_t{1} << from);
}

// How the 16 bytes of a mantissa are shuffled so that its digits, without
// the point, end up at the end with zeros before them: for a mantissa of
// length bytes with kept digits before the point (kept == length: none),
// lane i takes digit j = i - (16 - digits), from byte j, or j + 1 after the
// point; lanes with j < 0 take nothing (0x80).  With each, the number of
// digits after the point, or kNoDigits for a mantissa without any.
struct MantissaShuffles {
    alignas(16) unsigned char lanes[17][32][16];  // [length][kept], 32 for a shift
    unsigned char fraction[17][32];
};

constexpr unsigned kNoDigits = 255;

constexpr MantissaShuffles make_mantissa_shuffles() {
    MantissaShuffles t{};
    for (int length = 0; length <= 16; ++length)
        for (int kept = 0; kept <= length; ++kept) {
            const int digits = length - (kept < length);
            for (int i = 0; i < 16; ++i) {
                const int j = i - (16 - digits);
                t.lanes[length][kept][i] = static_cast<unsigned char>(j < 0 ? 0x80 : j + (j >= kept));
            }
            t.fraction[length][kept] = static_cast<unsigned char>(digits == 0 ? kNoDigits : digits - kept);
        }
    return t;
}

constexpr MantissaShuffles kMantissaShuffles = make_mantissa_shuffles();

alignas(16) constexpr unsigned char kAsciiZeros[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                                       '0', '0', '0', '0', '0', '0', '0', '0'};

// The digits of the mantissa at base as an integer (its length and kept as
// above).
BLOCK_FN std::uint64_t mantissa_digits(const char *base, unsigned length, unsigned kept) {
    const __m128i from = _mm_load_si128(reinterpret_cast<const __m128i *>(kMantissaShuffles.lanes[length][kept]));
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base));
    // The lanes that take nothing stay 0 in the unsigned saturating subtraction.
    const __m128i values =
        _mm_subs_epu8(_mm_shuffle_epi8(text, from), _mm_load_si128(reinterpret_cast<const __m128i *>(kAsciiZeros)));
    const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
    const __m128i pairs = _mm_maddubs_epi16(values, tens);
    const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    const __m128i eights =
        _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    const std::uint64_t both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
}

// f with the sign bit of a float set when sign is (sign is 0 or 1 << 31).
BLOCK_FN float with_sign(float f, std::uint32_t sign) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits |= sign;
    std::memcpy(&f, &bits, sizeof bits);
    return f;
}

// The mantissa from p + q to p + end of a number, digits and at most one
// point (the block's bits of points are point_bits), times 10^exponent,
// when it has digits, at most 16 bytes and rounds exactly.
BLOCK_FN bool read_mantissa(const char *p, unsigned q, unsigned end, std::uint64_t point_bits, int exponent,
                            std::uint32_t sign, float &value) {
    const std::uint64_t point = point_bits & bit_range(q, end);
    if (point & (point - 1)) return false;
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(point | std::uint64_t{1} << end));  // end: none
    const unsigned length = end - q, kept = at - q;
    if (length > 16) return false;
    const unsigned fraction = kMantissaShuffles.fraction[length][kept];
    if (fraction == kNoDigits) return false;
    const std::uint64_t w = mantissa_digits(p + q, length, kept);
    if (__builtin_expect(w <= (std::uint64_t{1} << 24), 1)) {
        // The common cases, without branches: the sign goes on before the
        // one rounding operation.
        const float f = with_sign(static_cast<float>(w), sign);
        if (__builtin_expect(exponent == 0 && fraction <= 10, 1)) {
            value = f / kFloatPowers[fraction];
            return true;
        }
        const int k = exponent - static_cast<int>(fraction);
        if (k >= -10 && k <= 10) {
            value = f / kFloatPowers[k < 0 ? -k : 0] * kFloatPowers[k > 0 ? k : 0];  // one of them by 1
            return true;
        }
    }
    return round_short_decimal(w, exponent - static_cast<int>(fraction), sign != 0, value);
}

// What the first character of a number says of its sign: the sign bit of
// a float for '-', and the length of the sign (1 for '-' and '+').
struct LeadingSign {
    std::uint32_t sign_bit;
    std::uint32_t length;
};

struct LeadingSigns {
    LeadingSign of[256];
};

constexpr LeadingSigns make_leading_signs() {
    LeadingSigns t{};
    t.of[static_cast<unsigned char>('-')] = LeadingSign{std::uint32_t{1} << 31, 1};
    t.of[static_cast<unsigned char>('+')] = LeadingSign{0, 1};
    return t;
}

constexpr LeadingSigns kLeadingSigns = make_leading_signs();

// The number from p + s to p + e (p + e is white space), when it is a short
// decimal, read from the block's bits of digits and points.  False for
// anything else.
BLOCK_FN bool read_block_number(const char *p, unsigned s, unsigned e, std::uint64_t digit, std::uint64_t point,
                                float &value) {
    const LeadingSign lead = kLeadingSigns.of[static_cast<unsigned char>(p[s])];
    const std::uint32_t sign = lead.sign_bit;
    const unsigned q = s + lead.length;
    const std::uint64_t other = bit_range(q, e) & ~(digit | point);
    if (!other) return read_mantissa(p, q, e, point, 0, sign, value);
    // An exponent of one or two digits, or no short decimal.
    const unsigned mantissa_end = static_cast<unsigned>(__builtin_ctzll(other));
    if ((p[mantissa_end] | 0x20) != 'e') return false;
    const char exponent_sign = p[mantissa_end + 1];
    const unsigned from = mantissa_end + 1 + (exponent_sign == '-' || exponent_sign == '+');
    if (from == e || e - from > 2 || (bit_range(from, e) & ~digit)) return false;
    int exponent = e - from == 1 ? p[from] - '0' : (p[from] - '0') * 10 + (p[from + 1] - '0');
    if (exponent_sign == '-') exponent = -exponent;
    return read_mantissa(p, q, mantissa_end, point, exponent, sign, value);
}

// The parts of a cursor that change with every number, kept apart so that
// they stay in registers.
struct LevelPlace {
    float *next;
    long left;
    int row_left;
    std::size_t step;  // the cursor's, which does not change
};

// Takes the numbers of the 64 bytes from p on: complete of them end in the
// block (its bits starts and ends: the first byte of each number and the
// byte after it), and a last one may go on after it; digit and point are
// the block's bits of digits and points.  The numbers go where cursor and
// place say (place holds the cursor's next, left, row_left and step);
// unless Checked, all of them fit in the rest of the row, and so of the
// level.  Gives where the next block starts, and sets stop when the reading
// must end there (the level is full, or a number starts there that is read
// another way).  p is the start of a number or white space.
template <bool Checked>
BLOCK_FN const char *take_block(const char *p, std::uint64_t starts, std::uint64_t ends, int complete,
                                std::uint64_t digit, std::uint64_t point, LevelCursor &cursor, LevelPlace &place,
                                bool &stop) {
    for (int i = 0; i < complete; ++i) {
        const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
        const unsigned e = static_cast<unsigned>(__builtin_ctzll(ends));
        float v;
        if (!read_block_number(p, s, e, digit, point, v)) {
            if (!Checked) {
                place.left -= i;
                place.row_left -= i;
            }
            stop = true;
            return p + s;
        }
        *place.next = v;
        if (!Checked) {
            place.next += place.step;
        } else {
            if (--place.row_left == 0) {
                place.row_left = cursor.cols;
                place.next = ++cursor.row;
            } else {
                place.next += place.step;
            }
            if (--place.left == 0) {
                stop = true;
                return p + e;
            }
        }
        starts &= starts - 1;
        ends &= ends - 1;
    }
    if (!Checked) {
        place.left -= complete;
        place.row_left -= complete;
    }
    if (starts) {  // the last number goes on after the block
        const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
        stop = s == 0;  // longer than a block
        return p + s;
    }
    return p + 64;
}

// What bytes at to at + 31 of a block are, added to the block's bits:
// white space (blank, or \t to \r), digits and points.
struct BlockBits {
    std::uint64_t space = 0;
    std::uint64_t digit = 0;
    std::uint64_t point = 0;
};

// Bit at + i: lane i of m is set.
BLOCK_FN std::uint64_t lane_bits(__m256i m, int at) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << at;
}

BLOCK_FN void Classify_32(const char *p, int at, BlockBits &b) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
    const __m256i t = _mm256_sub_epi8(x, _mm256_set1_epi8(9));
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(4)), t);
    const __m256i blank = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(' '));
    const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    const __m256i point = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('.'));
    b.space |= lane_bits(_mm256_or_si256(control, blank), at);
    b.digit |= lane_bits(digit, at);
    b.point |= lane_bits(point, at);
}

AVX2_BMI2_FN const char *read_blocks_avx2(const char *p, const char *end, LevelCursor &cursor) {
    LevelPlace place{cursor.next, cursor.left, cursor.row_left, cursor.step};
    bool stop = place.left == 0;
    while (!stop && end - p >= kBlockBytes) {
        BlockBits b;
        Classify_32(p, 0, b);
        Classify_32(p, 32, b);
        const std::uint64_t other = ~b.space;
        const std::uint64_t starts = other & ~(other << 1);
        const std::uint64_t ends = b.space & (other << 1);
        // Numbers left in the row are never more than those left in the level.
        const int complete = __builtin_popcountll(ends);
        p = complete < place.row_left
                ? take_block<false>(p, starts, ends, complete, b.digit, b.point, cursor, place, stop)
                : take_block<true>(p, starts, ends, complete, b.digit, b.point, cursor, place, stop);
    }
    cursor.next = place.next;
    cursor.left = place.left;
    cursor.row_left = place.row_left;
    return p;
}

}  // namespace

#endif  // LEVEL_SCAN_AVX2

LevelBlockReader level_block_reader(LevelScanKernel kernel) {
    switch (kernel) {
    case LevelScanKernel::plain: return nullptr;
    case LevelScanKernel::avx2:
    case LevelScanKernel::best: {
#if defined(LEVEL_SCAN_AVX2)
        // The block reader when asked for by name wherever the processor
        // runs it; as the best one only where cpu_features() allows it.
        const v5d_internal::CpuFeatures f =
            kernel == LevelScanKernel::avx2 ? v5d_internal::processor_features() : v5d_internal::cpu_features();
        return f.avx2 && f.bmi2 ? read_blocks_avx2 : nullptr;
#else
        return nullptr;
#endif
    }
    }
    return nullptr;
}
