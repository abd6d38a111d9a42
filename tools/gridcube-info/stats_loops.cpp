// stats_loops.cpp - the vectorisable inner loops of the statistics.
#include "stats_loops.h"

#include "cpu_features.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Values per block, so that the 32-bit counts and code sums of a lane
// cannot overflow (65536 codes of at most 65535 each fit 32 bits).
constexpr std::size_t kBlock = kStatsBlock;
static_assert(kStatsBlock <= std::size_t{1} << 16, "32-bit lane sums of 2-byte codes");

#define ALWAYS_INLINE inline __attribute__((always_inline))

// Whether elements as files store them (big-endian) have their bytes
// reversed to be used on this host.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kStoredReversed = false;
#else
constexpr bool kStoredReversed = true;
#endif

// One float at data, in host order or (reversed) as stored.
template <bool kReverse>
ALWAYS_INLINE float load_float(const unsigned char *data) {
    std::uint32_t word;
    std::memcpy(&word, data, sizeof word);
    if constexpr (kReverse) word = __builtin_bswap32(word);
    float x;
    std::memcpy(&x, &word, sizeof x);
    return x;
}

// Vectors of the value loop: floats, their selection masks, and the doubles
// of their sums (each half of the floats widened).  The compiler's generic
// vectors, of 16 bytes for the portable loop (SSE2 on x86) and 32 for AVX2.
struct Vectors16 {
    typedef float Floats __attribute__((vector_size(16)));
    typedef std::int32_t Masks __attribute__((vector_size(16)));
    typedef double Doubles __attribute__((vector_size(16)));
    typedef unsigned char Bytes __attribute__((vector_size(16)));
    static constexpr int kWidth = 4;
    ALWAYS_INLINE static void reverse_words(Bytes &b) {
        b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    }
    ALWAYS_INLINE static void add_halves(const Floats &x, Doubles &low, Doubles &high) {
        low += __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1), Doubles);
        high += __builtin_convertvector(__builtin_shufflevector(x, x, 2, 3), Doubles);
    }
};

struct Vectors32 {
    typedef float Floats __attribute__((vector_size(32)));
    typedef std::int32_t Masks __attribute__((vector_size(32)));
    typedef double Doubles __attribute__((vector_size(32)));
    typedef unsigned char Bytes __attribute__((vector_size(32)));
    static constexpr int kWidth = 8;
    ALWAYS_INLINE static void reverse_words(Bytes &b) {
        b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23, 22,
                                    21, 20, 27, 26, 25, 24, 31, 30, 29, 28);
    }
    ALWAYS_INLINE static void add_halves(const Floats &x, Doubles &low, Doubles &high) {
        low += __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), Doubles);
        high += __builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), Doubles);
    }
};

// One set of running vectors.
template <class V>
struct Running {
    typename V::Floats lo, hi;
    typename V::Doubles sum_lo, sum_hi;
    typename V::Masks missing;
};

// One vector of values into the running vectors, without branches: a value
// of 1.0e30 or more, or a NaN, counts as missing and leaves the extremes and
// the sum alone.  The values are in host order, or as stored with their
// bytes reversed (kReverse), which is one shuffle of the loaded vector.
template <class V, bool kReverse>
ALWAYS_INLINE void add_vector(const unsigned char *data, Running<V> &r) {
    using Floats = typename V::Floats;
    using Masks = typename V::Masks;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Floats plus_inf = Floats{} + inf;
    const Floats limit = Floats{} + 1.0e30f;
    Floats x;
    if constexpr (kReverse) {
        typename V::Bytes b;
        std::memcpy(&b, data, sizeof b);
        V::reverse_words(b);
        std::memcpy(&x, &b, sizeof x);
    } else {
        std::memcpy(&x, data, sizeof x);
    }
    const Masks value = x < limit;  // all ones where the point has a value
    const Floats for_lo = value ? x : plus_inf;
    const Floats for_hi = value ? x : -plus_inf;
    r.lo = for_lo < r.lo ? for_lo : r.lo;
    r.hi = for_hi > r.hi ? for_hi : r.hi;
    const Floats kept = value ? x : Floats{};
    V::add_halves(kept, r.sum_lo, r.sum_hi);
    r.missing += value + 1;  // 0 for a value, 1 for a missing point
}

template <class V, bool kReverse>
ALWAYS_INLINE void value_block(const unsigned char *data, std::size_t n, ValueStats &s) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr int w = V::kWidth;
    // Two sets of running vectors, so that consecutive additions do not wait
    // for each other.
    Running<V> r[2];
    for (Running<V> &x : r) {
        x.lo = typename V::Floats{} + inf;
        x.hi = typename V::Floats{} - inf;
        x.sum_lo = x.sum_hi = typename V::Doubles{};
        x.missing = typename V::Masks{};
    }
    std::size_t i = 0;
    for (; i + 2 * w <= n; i += 2 * w) {
        add_vector<V, kReverse>(data + 4 * i, r[0]);
        add_vector<V, kReverse>(data + 4 * (i + w), r[1]);
    }
    float block_lo = inf, block_hi = -inf;
    double block_sum = 0;
    std::int64_t block_missing = 0;
    for (const Running<V> &x : r)
        for (int k = 0; k < w; k++) {
            block_lo = std::min(block_lo, x.lo[k]);
            block_hi = std::max(block_hi, x.hi[k]);
            block_missing += x.missing[k];
            block_sum += k < w / 2 ? x.sum_lo[k] : x.sum_hi[k - w / 2];
        }
    for (; i < n; i++) {
        const float x = load_float<kReverse>(data + 4 * i);
        if (x < 1.0e30f) {
            block_lo = std::min(block_lo, x);
            block_hi = std::max(block_hi, x);
            block_sum += static_cast<double>(x);
        } else {
            block_missing++;
        }
    }
    const bool first = !s.has_values();
    s.points += static_cast<std::int64_t>(n);
    s.missing += block_missing;
    s.sum += block_sum;
    if (static_cast<std::int64_t>(n) > block_missing) {
        s.min = first ? block_lo : std::min(s.min, block_lo);
        s.max = first ? block_hi : std::max(s.max, block_hi);
    }
}

// One block of codes: the missing code (the largest of the width) counts
// and adds nothing.  Integer reductions, which the compiler vectorises as
// they stand.  2-byte codes as stored (kReverse) have their bytes swapped
// on the way, with two shifts.
template <class Code, bool kReverse = false>
ALWAYS_INLINE void code_block(const Code *codes, std::size_t n, CodeStats &s) {
    constexpr std::uint32_t kMissing = std::numeric_limits<Code>::max();
    static_assert(!kReverse || sizeof(Code) == 2, "only 2-byte codes are reversed");
    std::uint32_t lo = kMissing, hi = 0, sum = 0, missing = 0;
    for (std::size_t i = 0; i < n; i++) {
        const std::uint32_t stored = codes[i];
        const std::uint32_t code = kReverse ? ((stored >> 8) | (stored << 8)) & 0xffffu : stored;
        const std::uint32_t value = code != kMissing;
        lo = code < lo ? code : lo;
        const std::uint32_t for_hi = code * value;
        hi = for_hi > hi ? for_hi : hi;
        sum += for_hi;
        missing += 1 - value;
    }
    s.min = std::min(s.min, lo);
    s.max = std::max(s.max, hi);
    s.sum += sum;
    s.missing += missing;
}

template <class Code, bool kReverse = false>
ALWAYS_INLINE CodeStats code_stats(const Code *codes, std::size_t n) {
    CodeStats s;
    s.min = std::numeric_limits<Code>::max();
    for (std::size_t i = 0; i < n; i += kBlock) code_block<Code, kReverse>(codes + i, std::min(kBlock, n - i), s);
    return s;
}

template <class V, bool kReverse>
ALWAYS_INLINE void values(const void *data, std::size_t n, ValueStats &s) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < n; i += kBlock) value_block<V, kReverse>(bytes + 4 * i, std::min(kBlock, n - i), s);
}

template <bool kReverse>
ALWAYS_INLINE CodeStats codes2(const void *data, std::size_t n) {
    return code_stats<std::uint16_t, kReverse>(static_cast<const std::uint16_t *>(data), n);
}

void values_portable(const float *data, std::size_t n, ValueStats &s) { values<Vectors16, false>(data, n, s); }
void stored_values_portable(const void *data, std::size_t n, ValueStats &s) {
    values<Vectors16, kStoredReversed>(data, n, s);
}
CodeStats codes1_portable(const std::uint8_t *c, std::size_t n) { return code_stats(c, n); }
CodeStats codes2_portable(const std::uint16_t *c, std::size_t n) { return codes2<false>(c, n); }
CodeStats stored_codes2_portable(const void *c, std::size_t n) { return codes2<kStoredReversed>(c, n); }

#if defined(GRIDCUBE_X86_KERNELS)
AVX2_FN void values_avx2(const float *data, std::size_t n, ValueStats &s) { values<Vectors32, false>(data, n, s); }
AVX2_FN void stored_values_avx2(const void *data, std::size_t n, ValueStats &s) {
    values<Vectors32, kStoredReversed>(data, n, s);
}
AVX2_FN CodeStats codes1_avx2(const std::uint8_t *c, std::size_t n) { return code_stats(c, n); }
AVX2_FN CodeStats codes2_avx2(const std::uint16_t *c, std::size_t n) { return codes2<false>(c, n); }
AVX2_FN CodeStats stored_codes2_avx2(const void *c, std::size_t n) { return codes2<kStoredReversed>(c, n); }
#endif

}  // namespace

const StatsLoops &portable_stats_loops() {
    static const StatsLoops loops = {values_portable,        codes1_portable,        codes2_portable,
                                     stored_values_portable, stored_codes2_portable, "portable"};
    return loops;
}

const StatsLoops *avx2_stats_loops() {
#if defined(GRIDCUBE_X86_KERNELS)
    static const StatsLoops loops = {values_avx2,        codes1_avx2,        codes2_avx2,
                                     stored_values_avx2, stored_codes2_avx2, "avx2"};
    if (v5d_internal::processor_features().avx2) return &loops;
#endif
    return nullptr;
}

const StatsLoops &chosen_stats_loops() {
    const StatsLoops *avx2 = v5d_internal::cpu_features().avx2 ? avx2_stats_loops() : nullptr;
    return avx2 ? *avx2 : portable_stats_loops();
}

void add_values(const float *data, std::size_t n, ValueStats &s) { chosen_stats_loops().values(data, n, s); }

CodeStats code_stats_1(const std::uint8_t *codes, std::size_t n) { return chosen_stats_loops().codes1(codes, n); }

CodeStats code_stats_2(const std::uint16_t *codes, std::size_t n) { return chosen_stats_loops().codes2(codes, n); }

void add_stored_values(const void *data, std::size_t n, ValueStats &s) {
    chosen_stats_loops().stored_values(data, n, s);
}

CodeStats stored_code_stats_2(const void *codes, std::size_t n) { return chosen_stats_loops().stored_codes2(codes, n); }
