// level_scan_stream.h - reading the numbers of a level file from an open
// descriptor, a chunk of bytes at a time.
#ifndef GRIDCUBE_LEVEL_SCAN_STREAM_H
#define GRIDCUBE_LEVEL_SCAN_STREAM_H

#include <cstddef>

#include "level_scan_block.h"

// Bytes asked of each read: small enough that the bytes read are still in
// the core's own cache when they are scanned, and that a thread's buffer is
// a few fresh pages rather than a megabyte of them (a level of 300 x 300
// numbers is about six reads).
inline constexpr std::size_t kLevelReadChunk = std::size_t{1} << 17;

// What reading the numbers of one descriptor gave.
struct LevelStreamScan {
    long converted;      // numbers stored before the first that could not be read
    long long consumed;  // bytes taken from the descriptor by then, as ftell
                         // would tell after the last fscanf call
};

// Reads rows * cols numbers from fd (from its current offset on), each as
// fscanf with "%g " reads a float, and stores number n = r * cols + c at
// out[r + rows * c]; stops at the first that cannot be read.  The bytes are
// read chunk bytes at a time (more when one number is longer); memory stays
// within two chunks or twice the longest number, whatever the file's size,
// and nothing is read after the white space that follows the last number
// needed.  A read error counts as the end of the file.  kernel chooses how
// the bytes are read (tests compare them); every kernel gives the same.
LevelStreamScan scan_level_descriptor(int fd, int rows, int cols, float *out, std::size_t chunk,
                                      LevelScanKernel kernel = LevelScanKernel::best);

#endif
