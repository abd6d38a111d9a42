// grid_stats.h - minimum, maximum, mean and missing points of every grid of
// a file, one time step and variable at a time.
#ifndef GRIDCUBE_INFO_GRID_STATS_H
#define GRIDCUBE_INFO_GRID_STATS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "inspected_file.h"

// Running statistics of values; a value of 1.0e30 or more, or a NaN, is
// missing.
struct ValueStats {
    std::int64_t points = 0;
    std::int64_t missing = 0;
    float min = 0, max = 0;   // of the values that are not missing
    double sum = 0;
    bool has_values() const { return points > missing; }
    double mean() const { return sum / static_cast<double>(points - missing); }
};

// Adds n values to s.  The loop is written lane by lane so that the compiler
// turns it into vector instructions.
void add_values(const float *data, std::size_t n, ValueStats &s);

enum class GridStatus { Ok, Absent, CutShort, BadShape, ReadFailed };

struct GridStats {
    int time = 0, var = 0;   // 0-based
    GridStatus status = GridStatus::BadShape;
    ValueStats values;
};

// Reads every grid of the trusted counts; reading failures are in the
// results (and the library's messages in the file's messages).
std::vector<GridStats> file_stats(InspectedFile &file);

// "ok", "absent", "cut short", "unreadable", "read failed".
const char *status_text(GridStatus status);

// The statistics as a table for people.
void print_stats_text(std::FILE *out, const InspectedFile &file, const std::vector<GridStats> &stats);

#endif
