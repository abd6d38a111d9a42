// level_reader.h - one level of a grid record put straight into C order:
// rows north first, each a run of columns west first, missing points NaN.
//
// A grid record stores each level with its rows fastest (the file's column
// order) and, beyond one byte a point, big-endian.  A level (at most
// 400 x 400 points) is read with one call into memory that stays in the
// cache; eight rows at a time are then swapped or expanded, turned from
// columns into rows in registers with their missing points marked, and
// streamed into place, so that the values cross the memory once.
#ifndef GRIDCUBE_LEVEL_READER_H
#define GRIDCUBE_LEVEL_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gridcube_ext {

// The part of a level that a read fills: rows [row0, row0 + nrows) and
// columns [col0, col0 + ncols) of a level of nr rows and nc columns.
struct LevelWindow {
    int nr, nc;
    int row0, nrows, col0, ncols;
};

// How the codes of one level become values: the compression mode (1, 2 or
// 4), the level's scale and bias and, for 1-byte codes, the values of all
// 256 codes, made once.  With mark, a missing code and every value of
// 1.0e30 or more give NaN; the values are otherwise bit for bit the
// library's expansion (a missing code MISSING).
//
// fused: c * ga + gb rounded once to single precision (a fused
// multiply-add), marked when it is to be, is the value of every code c but
// the two set apart.  So for 2-byte codes when every such sum is exact in
// double, where the library rounds it first (none set apart: the missing
// code is the kernels' own), and for 1-byte codes when the table says so of
// all codes but at most two (the missing code, and one nudged off zero),
// set apart with their values from the table.
struct LevelExpansion {
    LevelExpansion(int mode, float ga, float gb, bool mark);
    int mode;
    bool mark;
    float ga, gb;
    bool fused = false;
    // fused, and no code but those set apart has a value of 1.0e30 or more
    bool below_marks = false;
    unsigned char apart_code[2] = {255, 255};
    float apart_value[2] = {};
    float table[256];
};

// Working memory of one thread for the blocks of a level.
using LevelScratch = std::vector<unsigned char>;

// Level k of the grid record whose codes begin at codes_offset in the open
// file fd, the window of it into dest (ncols values a row, rows row_stride
// floats apart).  pread only: the file's offset is not moved, so that
// threads read one file at once.  false when a read fails or comes short
// (dest then holds part of the level).
bool read_level_from_file(int fd, std::int64_t codes_offset, int k, const LevelExpansion &e, const LevelWindow &w,
                          float *dest, std::size_t row_stride, LevelScratch &scratch);

// The same from one level's codes in memory in host order, as
// v5dReadCompressedGrid gives them.
void expand_level_in_memory(const void *level_codes, const LevelExpansion &e, const LevelWindow &w, float *dest,
                            std::size_t row_stride, LevelScratch &scratch);

}  // namespace gridcube_ext

#endif  // GRIDCUBE_LEVEL_READER_H
