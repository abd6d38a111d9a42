// grid_pieces.h - the statistics of one grid record of a v5d file read in
// pieces small enough to stay in the processor's cache: each piece is read
// with pread at its place in the record, and its codes or values are put into
// host order and summed in one pass while they are still in the cache.  The
// whole grid is never held in memory at once.
#ifndef GRIDCUBE_INFO_GRID_PIECES_H
#define GRIDCUBE_INFO_GRID_PIECES_H

#include <cstddef>
#include <vector>

#include "inspected_file.h"
#include "stats_loops.h"

// Bytes of a piece: well within the second-level cache of a core.
constexpr std::size_t kPieceBytes = std::size_t{256} * 1024;

enum class PieceOutcome {
    Done,    // the statistics are complete
    Short,   // a piece could not be read whole (the file shrank, or a read error)
    Expand,  // a level of 1- or 2-byte codes has expansions that are not all
             // values, so that its statistics need the expanded level
};

// Whether the grids of the file can be read in pieces: v5d files (a comp5d
// record has a layout of its own).
bool grids_read_in_pieces(const InspectedFile &file);

// Adds the statistics of the present grid record (time, var) to s, reading
// pieces of at most piece_bytes (4-byte values: at least kStatsBlock values,
// so that every piece ends where the values loop ends a block, and the sums
// are those of the whole-grid reading); buffer holds one piece, never more
// than the record.  On any outcome but Done, s holds a part of the grid.
PieceOutcome piecewise_grid_stats(const InspectedFile &file, int time, int var, std::size_t piece_bytes,
                                  std::vector<float> &buffer, ValueStats &s);

#endif
