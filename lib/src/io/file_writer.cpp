// file_writer.cpp - creating a v5d file, writing its grids into their fixed
// places, and closing it with a final rewrite of the header.

#include "messages.h"
#include "v5d_layout.h"
#include "v5d_private.h"

#include "binio.h"
#include "grid_packer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace v5d_internal;

namespace {

constexpr char kWriteMode = 'w';
constexpr char kReadMode = 'r';

bool valid_compress_mode(int mode) { return mode == 1 || mode == 2 || mode == 4; }

// The checks that come before any grid write, with the messages of the
// operation named `op`: a file open for writing, a v5d (not comp5d) record
// whose header has been written, and indices inside the dataset and inside
// the record's tables.
bool grid_write_allowed(const v5dstruct *v, int time, int var, const char *op) {
    if (v == nullptr || v->Mode != kWriteMode) {
        v5d_printf("Error in %s: file opened for reading, not writing.\n", op);
        return false;
    }
    if (v->FileFormat != 0) {
        v5d_printf("Error in %s: can't write grids of a comp5d format file.\n", op);
        return false;
    }
    if (v->FirstGridPos <= 0) {
        // A failed create leaves the file open without a header; a grid
        // written now would land at the front of the file.
        v5d_printf("Error in %s: the file has no header, not writing.\n", op);
        return false;
    }
    if (time < 0 || time >= v->NumTimes) {
        v5d_printf("Error in %s: bad timestep argument (%d)\n", op, time);
        return false;
    }
    if (var < 0 || var >= v->NumVars || var >= MAXVARS) {
        v5d_printf("Error in %s: bad variable argument (%d)\n", op, var);
        return false;
    }
    return true;
}

void print_write_failed() { v5d_printf("Error in v5dWrite[Compressed]Grid: write failed, disk full?\n"); }

}  // namespace

int v5dCreateFile(const char *filename, v5dstruct *v) {
    // The description is judged before the file is touched, so that a
    // refused one neither creates nor empties anything.  The record is left
    // in mode w without a file, as a refused header leaves it: closing it
    // reports the faults again and writes nothing.
    if (!check_v5d_header(v)) {
        v->FileDesc = -1;
        v->Mode = kWriteMode;
        return 0;
    }
    const int fd = open_for_writing(filename, 1, "v5dCreateFile");
    if (fd < 0) {
        if (fd == OPEN_WRITE_FAILED) v5d_printf("Error in v5dCreateFile: open failed\n");
        v->FileDesc = -1;
        v->Mode = 0;
        return 0;
    }
    v->FileDesc = fd;
    v->Mode = kWriteMode;
    return write_v5d_header(v);
}

namespace {

// The steps of a grid record's write: the seek, ga, then gb, then the codes
// through write_codes(fd, mode, points), which says whether every code went
// out; ga and gb are put into file order where they lie.  Codes of an
// unknown width are not written at all.
template <class WriteCodes>
int write_record_steps(const v5dstruct *v, int time, int var, float ga[], float gb[], WriteCodes write_codes) {
    if (!grid_write_allowed(v, time, var, "v5dWriteCompressedGrid")) return 0;

    if (lseek(v->FileDesc, grid_position(v, time, var), SEEK_SET) < 0) {
        v5d_printf("Error in v5dWrite[Compressed]Grid: seek failed, disk full?\n");
        return 0;
    }

    const int nl = v->Nl[var];
    const std::int64_t points = static_cast<std::int64_t>(v->Nr) * v->Nc * nl;
    const int fd = v->FileDesc;
    const int mode = v->CompressMode;
    const bool written = nl >= 0 && write_float4_array(fd, ga, nl) == nl && write_float4_array(fd, gb, nl) == nl &&
                         valid_compress_mode(mode) && offset_fits(points) && write_codes(fd, mode, points);
    if (!written) {
        print_write_failed();
        return 0;
    }
    return 1;
}

// The write of v5dWriteCompressedGrid: ga and gb in host order, the codes
// too unless codes_in_file_order is set (then they are the bytes of the
// file, written as they are).  Host-order codes are converted where they
// lie and back, so compdata is the caller's writable array then.
int write_grid_record(const v5dstruct *v, int time, int var, float ga[], float gb[], const void *compdata,
                      bool codes_in_file_order) {
    return write_record_steps(v, time, var, ga, gb, [&](int fd, int mode, std::int64_t points) {
        const int n = static_cast<int>(points);
        if (codes_in_file_order) return write_block_as_is(fd, compdata, n, mode) == points;
        return write_block(fd, const_cast<void *>(compdata), n, mode) == points;
    });
}

}  // namespace

int v5dWriteCompressedGrid(const v5dstruct *v, int time, int var, float ga[], float gb[], void *compdata) {
    return write_grid_record(v, time, var, ga, gb, compdata, false);
}

namespace {

// Every check of v5dWriteGrid, with its messages, before it packs the grid.
bool grid_pack_allowed(const v5dstruct *v, int time, int var) {
    if (!grid_write_allowed(v, time, var, "v5dWriteGrid")) return false;
    if (!valid_compress_mode(v->CompressMode)) {
        v5d_printf("Error in v5dWriteGrid: bad CompressMode (%d)\n", v->CompressMode);
        return false;
    }
    const int nl = v->Nl[var];
    if (v->Nr < 1 || v->Nr > MAXROWS || v->Nc < 1 || v->Nc > MAXCOLUMNS || nl < 1 || nl > MAXLEVELS) {
        // The scale and bias arrays hold MAXLEVELS entries and the packed
        // buffer is sized from these numbers.
        v5d_printf("Error in v5dWriteGrid: bad grid size (%d x %d x %d)\n", v->Nr, v->Nc, nl);
        return false;
    }
    return true;
}

// What v5dWriteGrid does with a grid that GridPacker packed: the
// variable's range widened, then the record written.  The ranges stand even
// when the write fails.
void widen_range(v5dstruct *v, int var, float gridmin, float gridmax) {
    if (gridmin < v->MinVal[var]) v->MinVal[var] = gridmin;
    if (gridmax > v->MaxVal[var]) v->MaxVal[var] = gridmax;
}

int write_packed(v5dstruct *v, int time, int var, float ga[], float gb[], float gridmin, float gridmax,
                 const void *packed) {
    widen_range(v, var, gridmin, gridmax);
    return write_grid_record(v, time, var, ga, gb, packed, true);
}

}  // namespace

int v5dWriteGrid(v5dstruct *v, int time, int var, const float data[]) {
    if (!grid_pack_allowed(v, time, var)) return 0;

    const int bytes = v->Nr * v->Nc * v->Nl[var] * v->CompressMode;
    auto *packed = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(bytes)));
    if (packed == nullptr) {
        v5d_printf("Error in v5dWriteGrid: out of memory (needed %d bytes)\n", bytes);
        return 0;
    }

    float ga[MAXLEVELS], gb[MAXLEVELS];
    float gridmin, gridmax;
    const GridPacker packer(v->Nr, v->Nc, v->Nl[var], v->CompressMode, file_order_source(data, v->Nr, v->Nc));
    packer.pack(ga, gb, &gridmin, &gridmax, packed, nullptr);
    const int result = write_packed(v, time, var, ga, gb, gridmin, gridmax, packed);
    std::free(packed);
    return result;
}

namespace v5d_internal {

int write_packed_grid(v5dstruct *v, int time, int var, const float ga[], const float gb[], float gridmin, float gridmax,
                      const void *codes) {
    if (!grid_pack_allowed(v, time, var)) return 0;
    // The record's scales and biases are converted to file order where they
    // lie: the caller's stay as they are.
    const int nl = v->Nl[var];
    float scales[MAXLEVELS], biases[MAXLEVELS];
    std::copy(ga, ga + nl, scales);
    std::copy(gb, gb + nl, biases);
    return write_packed(v, time, var, scales, biases, gridmin, gridmax, codes);
}

int write_packed_grid_by_levels(v5dstruct *v, int time, int var, const float ga[], const float gb[], float gridmin,
                                float gridmax, std::size_t level_bytes, int levels_per_write, void *buffer,
                                void (*fill)(void *context, int first, int count, void *buffer), void *context) {
    if (!grid_pack_allowed(v, time, var)) return 0;
    const int nl = v->Nl[var];
    float scales[MAXLEVELS], biases[MAXLEVELS];
    std::copy(ga, ga + nl, scales);
    std::copy(gb, gb + nl, biases);
    widen_range(v, var, gridmin, gridmax);
    const int level_points = v->Nr * v->Nc;
    return write_record_steps(v, time, var, scales, biases, [&](int fd, int mode, std::int64_t) {
        if (levels_per_write <= 0) return false;
        for (int first = 0; first < nl; first += levels_per_write) {
            const int count = std::min(levels_per_write, nl - first);
            fill(context, first, count, buffer);
            const int n = level_points * count;
            if (static_cast<std::size_t>(n) * static_cast<std::size_t>(mode) != level_bytes * count ||
                write_block_as_is(fd, buffer, n, mode) != n)
                return false;
        }
        return true;
    });
}

}  // namespace v5d_internal

int v5dCloseFile(v5dstruct *v) {
    int result;
    if (v != nullptr && v->Mode == kWriteMode) {
        // The header writer starts from offset 0 itself; the grid records
        // behind FirstGridPos are never touched.  A record whose description
        // was refused before its file was opened has no descriptor: the
        // header writer reports the faults again and nothing is written.
        if (v->FileDesc >= 0) lseek(v->FileDesc, 0, SEEK_SET);
        result = write_v5d_header(v);
        if (v->FileDesc >= 0) close(v->FileDesc);
    } else if (v != nullptr && v->Mode == kReadMode) {
        close(v->FileDesc);
        result = 1;
    } else {
        v5d_printf("Error in v5dCloseFile: bad v5dstruct argument\n");
        return 0;
    }
    v->FileDesc = -1;
    v->Mode = 0;
    return result;
}
