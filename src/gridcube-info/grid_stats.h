// grid_stats.h - minimum, maximum, mean and missing points of every grid of
// a file, one time step and variable at a time.
#ifndef GRIDCUBE_INFO_GRID_STATS_H
#define GRIDCUBE_INFO_GRID_STATS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "inspected_file.h"
#include "stats_loops.h"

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
