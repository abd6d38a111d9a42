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
    int time = 0, var = 0;  // 0-based
    GridStatus status = GridStatus::BadShape;
    ValueStats values;
};

// How the grids are read: in cache-sized pieces (v5d files; a grid that
// needs it is read again whole), or each whole by the library into one
// buffer (the reading that the pieces are checked against).
enum class GridReading { Pieces, Whole };

// Reads every grid of the trusted counts; reading failures are in the
// results (and the library's messages in the file's messages).
std::vector<GridStats> file_stats(InspectedFile &file, GridReading how = GridReading::Pieces);

// Adds one level of 1- or 2-byte codes to s from the statistics of its
// codes alone.  False, with s unchanged, when the level's expansions are
// not all values (not finite, or 1e30 and more, which count as missing):
// then the level must be expanded.
bool add_level_codes(const CodeStats &c, std::size_t plane, int mode, float ga, float gb, ValueStats &s);

// "ok", "absent", "cut short", "unreadable", "read failed".
const char *status_text(GridStatus status);

// The statistics as a table for people.
void print_stats_text(std::FILE *out, const InspectedFile &file, const std::vector<GridStats> &stats);

#endif
