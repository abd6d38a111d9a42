// The statistics loops of gridcube-info: every form (portable, and AVX2
// where the processor has it) against a plain loop written here, on values
// with missing points, NaN, infinities and signed zeros, on 1- and 2-byte
// codes, for every length around the vector widths and across blocks; the
// forms over elements as files store them (big-endian) against the forms
// over the same elements in host order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "stats_loops.h"

namespace {

// The portable form comes first and is there on every machine. avx2_stats_loops() gives null where
// that form can't be used, so the tests then run on the portable form alone instead of failing.
std::vector<const StatsLoops *> forms() {
    std::vector<const StatsLoops *> f = {&portable_stats_loops()};
    if (avx2_stats_loops() != nullptr) f.push_back(avx2_stats_loops());
    return f;
}

// The reference for the float loops: one value at a time, added in array order into the sum.
ValueStats plain_values(const std::vector<float> &x) {
    ValueStats s;
    for (const float v : x) {
        s.points++;
        // Written as a negation so that NaN, for which every comparison is false, counts as
        // missing along with 1.0e30 and above and plus infinity. Minus infinity passes as a value.
        if (!(v < 1.0e30f)) {
            s.missing++;
            continue;
        }
        // The point is already counted, so a difference of 1 marks the first value, which replaces
        // whatever min and max held. For 3, 1.0e30, 5 the difference is 1 at the 3 and 3 - 1 = 2
        // at the 5, which is compared.
        s.min = s.points - s.missing == 1 ? v : std::min(s.min, v);
        s.max = s.points - s.missing == 1 ? v : std::max(s.max, v);
        s.sum += v;
    }
    return s;
}

template <class Code>
CodeStats plain_codes(const std::vector<Code> &c) {
    CodeStats s;
    // The largest code means missing, so it is above every real code and the first one replaces
    // it. With no real code it stays.
    s.min = std::numeric_limits<Code>::max();
    for (const Code v : c) {
        if (v == std::numeric_limits<Code>::max()) {
            s.missing++;
            continue;
        }
        s.min = std::min<std::uint32_t>(s.min, v);
        s.max = std::max<std::uint32_t>(s.max, v);
        s.sum += v;
    }
    return s;
}

// The elements as a file stores them: big-endian, whatever the host.
template <class T>
std::vector<unsigned char> stored(const std::vector<T> &x) {
    std::vector<unsigned char> bytes;
    for (const T &v : x) {
        std::uint64_t word = 0;
        std::memcpy(&word, &v, sizeof v);
        // The most significant byte goes first: a two-byte word of 0x1234 gives 0x12 at b = 1,
        // then 0x34 at b = 0.
        for (int b = static_cast<int>(sizeof v) - 1; b >= 0; b--)
            bytes.push_back(static_cast<unsigned char>(word >> (8 * b)));
    }
    bytes.push_back(0);  // so that data() is never null
    return bytes;
}

std::vector<std::size_t> lengths() {
    std::vector<std::size_t> n;
    for (std::size_t i = 0; i <= 40; i++) n.push_back(i);
    // Gives 65535, 65536, 65537 and 196607, 196608, 196609: one below, at and one above one and
    // three blocks of 65536.
    for (const std::size_t b : {std::size_t{1} << 16, std::size_t{3} << 16})
        for (std::size_t d = 0; d < 3; d++) n.push_back(b - 1 + d);
    return n;
}

TEST(InfoStats, ValuesMatchThePlainLoop) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    const float specials[] = {1.0e30f,
                              1.0e35f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              9.99e29f,
                              -0.0f,
                              0.0f};
    for (const std::size_t n : lengths()) {
        std::vector<float> x(n);
        // About one element in five is special. Of the eight specials the first four count as
        // missing, and 9.99e29 lies just under the limit.
        for (float &v : x) v = rng() % 5 == 0 ? specials[rng() % 8] : u(rng);
        const ValueStats want = plain_values(x);
        for (const StatsLoops *f : forms()) {
            ValueStats got;
            f->values(x.data(), n, got);
            SCOPED_TRACE(std::string(f->name) + " n=" + std::to_string(n));
            EXPECT_EQ(got.points, want.points);
            EXPECT_EQ(got.missing, want.missing);
            ASSERT_EQ(got.has_values(), want.has_values());
            if (!want.has_values()) continue;
            // The two zeros compare equal, so a form may return either one as an extreme.
            EXPECT_EQ(got.min, want.min);
            EXPECT_EQ(got.max, want.max);
            // Minus infinity makes the sum infinite, and the difference of two equal infinities is
            // NaN, which no tolerance accepts. Finite sums may round differently when added in
            // another order, so the tolerance grows with the length and the sum.
            if (std::isinf(want.sum))
                EXPECT_EQ(got.sum, want.sum);
            else
                EXPECT_NEAR(got.sum, want.sum, 1e-9 * (1 + std::fabs(want.sum)) * n);
            // As stored: the very same results, sums included.
            ValueStats as_stored;
            f->stored_values(stored(x).data(), n, as_stored);
            EXPECT_EQ(as_stored.points, got.points);
            EXPECT_EQ(as_stored.missing, got.missing);
            EXPECT_EQ(as_stored.min, got.min);
            EXPECT_EQ(as_stored.max, got.max);
            EXPECT_EQ(as_stored.sum, got.sum);
        }
    }
}

// Three calls on one ValueStats: 1 + 3 + 2 points, 3 of them missing, and the values 3, 5 and -2
// with sum 6 and mean 2. These small integers add exactly, so equality holds in any order.
TEST(InfoStats, ValuesAccumulateAcrossCalls) {
    const std::vector<float> a = {3, 1.0e30f, 5}, b = {-2, 1.0e31f}, c = {1.0e30f};
    for (const StatsLoops *f : forms()) {
        ValueStats s;
        f->values(c.data(), c.size(), s);  // a first call without values
        f->values(a.data(), a.size(), s);
        f->values(b.data(), b.size(), s);
        EXPECT_EQ(s.points, 6);
        EXPECT_EQ(s.missing, 3);
        EXPECT_EQ(s.min, -2.0f);
        EXPECT_EQ(s.max, 5.0f);
        EXPECT_EQ(s.mean(), 2.0);
    }
}

// The parameter points to a field of StatsLoops that itself holds a function pointer, so one body
// checks either code width in each form.
template <class Code>
void check_codes(CodeStats (*const StatsLoops::*member)(const Code *, std::size_t)) {
    std::mt19937 rng(11);
    for (const std::size_t n : lengths()) {
        for (const int missing_every : {0, 1, 3}) {
            std::vector<Code> c(n);
            // 0 gives no missing codes, and its test comes first to avoid a division by zero; 1
            // makes every code missing, 3 about a third. The modulus keeps other codes below the
            // missing one, 0 to 254 for one byte.
            for (Code &v : c)
                v = missing_every != 0 && rng() % missing_every == 0
                        ? std::numeric_limits<Code>::max()
                        : static_cast<Code>(rng() % std::numeric_limits<Code>::max());
            const CodeStats want = plain_codes(c);
            for (const StatsLoops *f : forms()) {
                SCOPED_TRACE(std::string(f->name) + " n=" + std::to_string(n));
                const CodeStats got = (f->*member)(c.data(), n);
                EXPECT_EQ(got.missing, want.missing);
                EXPECT_EQ(got.sum, want.sum);
                // Without a real code min and max have no meaning and aren't held to the
                // reference. An empty array is skipped too, as 0 < 0 is false.
                if (want.missing < static_cast<std::int64_t>(n)) {
                    EXPECT_EQ(got.min, want.min);
                    EXPECT_EQ(got.max, want.max);
                }
                if constexpr (sizeof(Code) == 2) {
                    const CodeStats as_stored = f->stored_codes2(stored(c).data(), n);
                    EXPECT_EQ(as_stored.missing, want.missing);
                    EXPECT_EQ(as_stored.sum, want.sum);
                    EXPECT_EQ(as_stored.min, got.min);
                    EXPECT_EQ(as_stored.max, got.max);
                }
            }
        }
    }
}

TEST(InfoStats, OneByteCodesMatchThePlainLoop) { check_codes<std::uint8_t>(&StatsLoops::codes1); }

TEST(InfoStats, TwoByteCodesMatchThePlainLoop) { check_codes<std::uint16_t>(&StatsLoops::codes2); }

// One block of 65536 such codes sums to 4294836224, which still fits in 32 bits; two blocks don't.
// The five here need a wider total.
TEST(InfoStats, LargestCodesSumWithoutOverflow) {
    // Every code one below the missing one, over several blocks.
    const std::vector<std::uint16_t> c(std::size_t{5} << 16, 65534);
    for (const StatsLoops *f : forms()) {
        const CodeStats s = f->codes2(c.data(), c.size());
        EXPECT_EQ(s.sum, std::uint64_t{65534} * c.size());
        EXPECT_EQ(s.min, 65534u);
        EXPECT_EQ(s.max, 65534u);
    }
}

}  // namespace
