// level_scan_block.h - where the numbers of a level go, and the block
// readers that take many short decimals at once from the bytes in memory.
#ifndef GRIDCUBE_LEVEL_SCAN_BLOCK_H
#define GRIDCUBE_LEVEL_SCAN_BLOCK_H

#include <cstddef>

// The place of the next number of a level: number n = r * cols + c goes to
// level[r + rows * c], so a row's numbers lie rows apart and each row starts
// one after the last.
struct LevelCursor {
    float *next;       // where the next number goes
    float *row;        // where the first number of its row went
    std::size_t step;  // rows
    long count;        // rows * cols, or 0 when either is not positive
    long left;         // numbers still wanted
    int cols;
    int row_left;  // numbers still wanted in this row

    LevelCursor(float *level, int rows, int columns)
        : next(level),
          row(level),
          step(static_cast<std::size_t>(rows > 0 ? rows : 0)),
          count((rows > 0 && columns > 0) ? static_cast<long>(rows) * columns : 0),
          left(count),
          cols(columns),
          row_left(columns) {}

    long Stored() const { return count - left; }
    bool Full() const { return left == 0; }

    void store(float v) {
        *next = v;
        --left;
        if (--row_left == 0) {
            row_left = cols;
            next = ++row;
        } else {
            next += step;
        }
    }
};

// Takes, from text on, the short decimals followed by white space ("273.418",
// "-0.0123457", "1.5e-05": digits and a point in at most 16 characters and an
// exponent of at most two digits, each giving the value that fscanf with
// "%g" gives) and the white space after each, storing them through the
// cursor until it is full.  Gives the first byte not taken: the
// start of a number that the caller must read another way, white space
// before it, or a place near end (the last bytes of the buffer, and any
// number that reaches into them, are left to the caller).  Never reads at or
// after end.  text must be the start of a number or white space.
using LevelBlockReader = const char *(*)(const char *text, const char *end, LevelCursor &cursor);

// The ways of reading a level file's bytes.
enum class LevelScanKernel {
    plain,  // one number at a time, one digit at a time
    avx2,   // blocks of 64 bytes with AVX2 vectors, then one at a time
    best,   // the fastest of these that cpu_features() allows
};

// The block reader of a kernel: nullptr for plain, and for a kernel that
// this build or this processor lacks; for best also when
// GRIDCUBE_SCALAR_KERNELS forces the plain loops (cpu_features.h).
LevelBlockReader level_block_reader(LevelScanKernel kernel);

#endif
