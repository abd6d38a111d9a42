/*
 * grid_packer.h - packing one grid for a v5d file, and writing it.
 *
 * Every writer of grids packs through GridPacker: v5dWriteGrid and
 * v5dCompressGrid, the converter (level by level as its threads read level
 * files) and the Python writer (from numpy arrays of any strides).  A grid
 * is Nl levels of Nr x Nc values; the file's order within a level is row
 * fastest (column c, row r at r + Nr * c).  Packing a grid is:
 *
 *   1. the extremes of each level (level_extremes), as a scan of the level
 *      in the file's order gives them: missing values (1.0e30 or more) and
 *      NaN take no part, and of two equal extremes (0.0 and -0.0) the first
 *      in the file's order is kept;
 *   2. from them the scales and biases of the levels and the grid's
 *      extremes (scales_from_extremes);
 *   3. each level's codes in the file's order (pack_level): 1 or 2 bytes a
 *      point for modes 1 and 2, for mode 4 the values themselves, as the
 *      bytes of the file (2-byte codes and floats big-endian) unless the
 *      packer was made for host-order codes, as v5dCompressGrid gives them.
 *
 * A grid packed this way is, bit for bit, what v5dCompressGrid packs from
 * the same values in the file's order.  Steps 1 and 3 work on one level
 * and may run for different levels on different threads at once: the
 * packer is not changed by them, and each thread passes a scratch area of
 * its own of scratch_bytes() bytes (aligned for floats).
 */
#ifndef V5D_GRID_PACKER_H
#define V5D_GRID_PACKER_H

#include <cstddef>

#include "compress_kernels.h"
#include "v5d.h"

namespace v5d_internal {

enum class SourceType { Float32, Float64 };

/* The values of a grid where they lie: level k, row r, column c at
 * base + k * level_stride + r * row_stride + c * column_stride (bytes, any
 * sign). */
struct GridSource {
    const void *base = nullptr;
    std::ptrdiff_t level_stride = 0, row_stride = 0, column_stride = 0;
    SourceType type = SourceType::Float32;
    /* Float32 values of 1.0e30 or more and NaN are taken as MISSING, which
     * changes only what mode 4 stores.  Float64 values are always: they are
     * made floats, and a value out of the range of floats has none. */
    bool mark_missing = false;
};

/* float32 values in the file's order, nr x nc a level, the levels one after
 * another. */
GridSource file_order_source(const float *data, int nr, int nc);

/* Which byte order the codes of modes 2 and 4 come in. */
enum class CodeOrder { File, Host };

class GridPacker {
public:
    /* A packer of a grid of nr x nc x nl points in compress mode `mode` from
     * `source`, with the kernels given (the process's choice by default).
     * Any mode is accepted as v5dCompressGrid accepts it: modes 1 and 2
     * pack, 4 and above copy the values, others pack nothing. */
    GridPacker(int nr, int nc, int nl, int mode, const GridSource &source, CodeOrder order = CodeOrder::File,
               const compress_kernels &kernels = compress_select_kernels());

    int levels() const { return nl_; }
    /* Bytes of the codes of one level, and of the whole grid. */
    std::size_t level_code_bytes() const { return plane_ * code_width_; }
    std::size_t code_bytes() const { return level_code_bytes() * levels_; }
    /* Bytes of the scratch area of one thread; 0 for a float32 source in
     * the file's order. */
    std::size_t scratch_bytes() const { return scratch_bytes_; }

    /* Step 1 for level k. */
    void level_extremes(int k, float *minval, float *maxval, void *scratch) const;
    /* Step 2: with the minimum of each level in ga and its maximum in gb,
     * the scales and biases in their place, and the grid's extremes. */
    void scales_from_extremes(float ga[], float gb[], float *gridmin, float *gridmax) const;
    /* Step 3 for level k into the level_code_bytes() at codes.  With a
     * float32 source in the file's order the codes of mode 4 may be written
     * over the level's own values (codes == the level). */
    void pack_level(int k, float ga, float gb, void *codes, void *scratch) const;

    /* Steps 1 to 3 for every level on this thread: ga and gb of levels()
     * entries, the grid's extremes, code_bytes() of codes. */
    void pack(float ga[], float gb[], float *gridmin, float *gridmax, void *codes, void *scratch) const;

private:
    enum class Layout {
        FileOrder,  /* float32, row fastest within a level */
        RowsInRuns, /* columns next to each other: float32 rows (any row stride) */
        DoubleRows, /* the same for float64 */
        Strided,    /* anything else, copied value by value */
    };

    const unsigned char *level_base(int k) const;
    /* Level k as float32 in the file's order: where it lies, or copied into
     * scratch (Strided). */
    const float *file_order_level(int k, void *scratch) const;
    /* Level k as float32 rows of nc values: where they lie, or made from
     * float64 values in scratch (DoubleRows); *row_stride in bytes. */
    const unsigned char *level_rows(int k, void *scratch, std::ptrdiff_t *row_stride) const;
    void pack_values(int k, void *codes, void *scratch) const;
    void codes_to_file_bytes(void *codes) const;

    int nr_, nc_, nl_, mode_;
    std::size_t plane_, levels_, code_width_;
    GridSource source_;
    CodeOrder order_;
    const compress_kernels &kernels_;
    bool vectors_; /* SSE2 transposes */
    Layout layout_;
    std::size_t scratch_bytes_;
};

/* v5dWriteGrid's write of a grid that GridPacker packed for the record's
 * sizes and compress mode (codes in the file's byte order): the same
 * checks with the same messages, the variable's range widened at the same
 * point (it stands even when the write fails), the same record written.
 * The codes are written as they are, never changed.  1 on success, 0 on
 * failure. */
int write_packed_grid(v5dstruct *v, int time, int var, const float ga[], const float gb[], float gridmin, float gridmax,
                      const void *codes);
/* write_packed_grid with the codes made as they are written:
 * fill(context, first, count, buffer) puts the codes of levels first ..
 * first + count - 1 (count <= levels_per_write, level_bytes each, in the
 * file's byte order) into buffer, which then goes to the file while it is
 * in the cache.  The same checks, messages, range update and bytes in the
 * same order as write_packed_grid; fill is not called when a check fails,
 * nor after a failed write. */
int write_packed_grid_by_levels(v5dstruct *v, int time, int var, const float ga[], const float gb[], float gridmin,
                                float gridmax, std::size_t level_bytes, int levels_per_write, void *buffer,
                                void (*fill)(void *context, int first, int count, void *buffer), void *context);
/* The same for v5dWrite: the current dataset of the simple interface, time
 * step and variable 1-based, v5dWrite's checks first. */
int simple_write_packed_grid(int time, int var, const float ga[], const float gb[], float gridmin, float gridmax,
                             const void *codes);

}  // namespace v5d_internal

#endif /* V5D_GRID_PACKER_H */
