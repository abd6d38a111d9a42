// stats_loops.h - the inner loops of the statistics: over expanded values,
// and over the packed 1- and 2-byte codes of one level, which the statistics
// of most grids need without expanding them; each also over elements as a
// file stores them, put into host order in the same pass.  Written lane by lane so that
// the compiler vectorises them; on x86 a second copy for AVX2 is chosen at
// run time.
#ifndef GRIDCUBE_INFO_STATS_LOOPS_H
#define GRIDCUBE_INFO_STATS_LOOPS_H

#include <cstddef>
#include <cstdint>

// Running statistics of values; a value of 1.0e30 or more, or a NaN, is
// missing.
struct ValueStats {
    std::int64_t points = 0;
    std::int64_t missing = 0;
    float min = 0, max = 0;  // of the values that are not missing
    double sum = 0;
    bool has_values() const { return points > missing; }
    double mean() const { return sum / static_cast<double>(points - missing); }
};

// The values loop sums blocks of this many values, each block on its own,
// from the start of a call: a caller that splits a sequence at these block
// boundaries gets exactly the sums of a single call over it.
constexpr std::size_t kStatsBlock = std::size_t{1} << 16;

// Adds n values to s.
void add_values(const float *data, std::size_t n, ValueStats &s);
// The same for n values as a file stores them (big-endian, 4 bytes each),
// which are put into host order on the way.
void add_stored_values(const void *data, std::size_t n, ValueStats &s);

// The codes of one level: the smallest and largest code other than the
// missing one (the largest code of the width), how many are missing, and the
// sum of the others.
struct CodeStats {
    std::uint32_t min = 0, max = 0;
    std::int64_t missing = 0;
    std::uint64_t sum = 0;
};

CodeStats code_stats_1(const std::uint8_t *codes, std::size_t n);
CodeStats code_stats_2(const std::uint16_t *codes, std::size_t n);
// 2-byte codes as a file stores them (big-endian).
CodeStats stored_code_stats_2(const void *codes, std::size_t n);

// The codes of two parts of a level together.
inline CodeStats merged(const CodeStats &a, const CodeStats &b) {
    CodeStats s;
    s.min = a.min < b.min ? a.min : b.min;
    s.max = a.max > b.max ? a.max : b.max;
    s.missing = a.missing + b.missing;
    s.sum = a.sum + b.sum;
    return s;
}

// The forms of the loops, for the tests and the benchmark: the portable one,
// the AVX2 one (null when this build or this processor has none), and the
// one that the functions above use: the AVX2 one where cpu_features()
// allows it.
struct StatsLoops {
    void (*values)(const float *data, std::size_t n, ValueStats &s);
    CodeStats (*codes1)(const std::uint8_t *codes, std::size_t n);
    CodeStats (*codes2)(const std::uint16_t *codes, std::size_t n);
    void (*stored_values)(const void *data, std::size_t n, ValueStats &s);
    CodeStats (*stored_codes2)(const void *codes, std::size_t n);
    const char *name;
};
const StatsLoops &portable_stats_loops();
const StatsLoops *avx2_stats_loops();
const StatsLoops &chosen_stats_loops();

#endif
