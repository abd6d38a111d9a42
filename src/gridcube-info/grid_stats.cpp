// grid_stats.cpp - statistics of every grid of a file.
#include "grid_stats.h"

#include <algorithm>
#include <limits>
#include <string>

#include "dataset_terms.h"

namespace {

// Lanes of the statistics loop: independent running values that the
// compiler keeps in vector registers; they are combined at the end.
constexpr std::size_t kLanes = 16;
// Values per block: the missing counts of a lane stay far within 32 bits.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// Folds n values into the running totals in s. Each lane keeps its own minimum, maximum, sum and
// missing count, and the lanes are merged once at the end. With n at most kBlock, a lane counts at
// most 65536 missing points (1048576 / 16).
void add_block(const float *data, std::size_t n, ValueStats &s) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    float lo[kLanes], hi[kLanes];
    double sum[kLanes];
    std::uint32_t missing[kLanes];
    for (std::size_t j = 0; j < kLanes; j++) {
        lo[j] = inf;
        hi[j] = -inf;
        sum[j] = 0;
        missing[j] = 0;
    }
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; j++) {
            const float x = data[i + j];
            const bool value = x < 1.0e30f;  // false for missing points and NaN
            // A missing point becomes +infinity here and -infinity for the maximum, which can't
            // win either comparison, so the loop needs no branch.
            lo[j] = std::min(lo[j], value ? x : inf);
            hi[j] = std::max(hi[j], value ? x : -inf);
            sum[j] += value ? static_cast<double>(x) : 0.0;
            missing[j] += value ? 0u : 1u;
        }
    }
    // The fewer than 16 values left over go into the first lanes. With n = 35, the loop above
    // stops at i = 32 and lanes 0 to 2 take one more value each.
    for (std::size_t j = 0; i + j < n; j++) {
        const float x = data[i + j];
        const bool value = x < 1.0e30f;
        lo[j] = std::min(lo[j], value ? x : inf);
        hi[j] = std::max(hi[j], value ? x : -inf);
        sum[j] += value ? static_cast<double>(x) : 0.0;
        missing[j] += value ? 0u : 1u;
    }
    // Asked before the counts in s change, since it must tell whether earlier blocks held a value.
    const bool first = !s.has_values();
    float block_lo = inf, block_hi = -inf;
    double block_sum = 0;
    std::int64_t block_missing = 0;
    for (std::size_t j = 0; j < kLanes; j++) {
        block_lo = std::min(block_lo, lo[j]);
        block_hi = std::max(block_hi, hi[j]);
        block_sum += sum[j];
        block_missing += missing[j];
    }
    s.points += static_cast<std::int64_t>(n);
    s.missing += block_missing;
    s.sum += block_sum;
    // A block of nothing but missing points leaves min and max alone; otherwise its starting
    // infinities would end up in s.
    if (static_cast<std::int64_t>(n) > block_missing) {
        s.min = first ? block_lo : std::min(s.min, block_lo);
        s.max = first ? block_hi : std::max(s.max, block_hi);
    }
}

GridStatus status_of(GridPlace place) {
    switch (place) {
    case GridPlace::Present: return GridStatus::Ok;
    case GridPlace::CutShort: return GridStatus::CutShort;
    case GridPlace::Absent: return GridStatus::Absent;
    case GridPlace::BadShape: break;
    }
    return GridStatus::BadShape;
}

}  // namespace

// Adds to s without resetting it, so a grid can be passed in pieces. 2500000 values make two
// blocks of 1048576 and one of 402848; n = 0 changes nothing.
void add_values(const float *data, std::size_t n, ValueStats &s) {
    for (std::size_t i = 0; i < n; i += kBlock) add_block(data + i, std::min(kBlock, n - i), s);
}

// Gives one entry per time step and variable, with the variable running fastest. A grid that can't
// be read keeps its place in the list, with the reason in its status.
std::vector<GridStats> file_stats(InspectedFile &file) {
    const v5dstruct &v = file.record();
    std::vector<GridStats> results;
    std::vector<unsigned char> codes;
    std::vector<float> level;
    float ga[MAXLEVELS], gb[MAXLEVELS];
    for (int t = 0; t < file.times(); t++) {
        for (int var = 0; var < file.vars(); var++) {
            GridStats g;
            g.time = t;
            g.var = var;
            const GridExtent e = file.grid_extent(t, var);
            g.status = status_of(e.place);
            // Only a grid found present in full is read; the others keep the status of their
            // place.
            if (g.status == GridStatus::Ok) {
                if (!file.read_packed(t, var, codes, ga, gb)) {
                    g.status = GridStatus::ReadFailed;
                } else {
                    // One level at a time, expanded into a buffer that stays
                    // in the cache while its statistics are taken.
                    const std::size_t plane = static_cast<std::size_t>(v.Nr) * v.Nc;
                    // Packed levels lie one after the other. With 50 rows, 40 columns and
                    // CompressMode 2, a level takes 4000 bytes and level 3 starts at byte 12000.
                    const std::size_t level_bytes = plane * v.CompressMode;
                    level.resize(plane);
                    for (int k = 0; k < v.Nl[var]; k++) {
                        // Each level is expanded as a grid of one level, so it gets its own ga and
                        // gb entries.
                        v5dDecompressGrid(v.Nr, v.Nc, 1, v.CompressMode,
                                          codes.data() + k * level_bytes, &ga[k], &gb[k],
                                          level.data());
                        add_values(level.data(), plane, g.values);
                    }
                }
            }
            results.push_back(g);
        }
    }
    return results;
}

const char *status_text(GridStatus status) {
    switch (status) {
    case GridStatus::Ok: return "ok";
    case GridStatus::Absent: return "absent";
    case GridStatus::CutShort: return "cut short";
    case GridStatus::BadShape: return "unreadable";
    case GridStatus::ReadFailed: return "read failed";
    }
    return "unreadable";
}

// The time and var of each entry index the tables of the file's record, so stats must come from
// this same file. Steps and variables are printed from 1.
void print_stats_text(std::FILE *out, const InspectedFile &file,
                      const std::vector<GridStats> &stats) {
    const v5dstruct &v = file.record();
    std::fprintf(out, "  statistics of every grid:\n");
    std::fprintf(out, "    %4s  %-10s  %-8s  %3s  %-10s  %10s  %10s  %-14s  %-14s  %s\n", "step",
                 "date", "time", "var", "name", "points", "missing", "minimum", "mean",
                 "maximum");
    for (const GridStats &g : stats) {
        const StepTime when = step_time(v.DateStamp[g.time], v.TimeStamp[g.time]);
        // A stored name may fill all 10 bytes with no closing NUL, hence the explicit length.
        const std::string name = display_text(field_text(v.VarName[g.var], 10));
        std::fprintf(out, "    %4d  %-10s  %-8s  %3d  %-10s", g.time + 1,
                     when.valid ? when.date_text().c_str() : "-",
                     when.valid ? when.time_text().c_str() : "-", g.var + 1, name.c_str());
        // A grid without statistics ends its row with the reason in place of the numbers.
        if (g.status != GridStatus::Ok) {
            std::fprintf(out, "  %s\n", status_text(g.status));
            continue;
        }
        const ValueStats &s = g.values;
        std::fprintf(out, "  %10lld  %10lld", static_cast<long long>(s.points),
                     static_cast<long long>(s.missing));
        // A grid whose points are all missing still shows its counts, with dashes for the three
        // values.
        if (s.has_values()) {
            char mean[32];
            std::snprintf(mean, sizeof mean, "%.7g", s.mean());
            std::fprintf(out, "  %-14s  %-14s  %s\n", float_text(s.min).c_str(), mean,
                         float_text(s.max).c_str());
        } else {
            std::fprintf(out, "  %-14s  %-14s  %s\n", "-", "-", "-");
        }
    }
}
