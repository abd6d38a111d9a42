// file_reader.cpp - opening v5d files for reading or for update (the header
// reader of header_io.cpp fills the record; comp5d files are recognised by
// their first word and handed to the comp5d reader), and reading single
// grids, packed or expanded.  A grid is read only when the record, which may
// come from any file, describes it within its tables and 32-bit offsets.

#include "messages.h"
#include "v5d.h"
#include "v5d_layout.h"
#include "v5d_private.h"

#include "binio.h"
#include "cpu_features.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace v5d_internal;

namespace {

using i64 = std::int64_t;

// ---- messages ---------------------------------------------------------------

constexpr char kMsgBadTime[] = "Error in %s: bad timestep argument (%d)\n";
constexpr char kMsgCompressedBadVar[] = "Error in v5dReadCompressedGrid: bad var argument (%d)\n";
constexpr char kMsgGridBadVar[] = "Error in v5dReadGrid: bad variable argument (%d)\n";
constexpr char kMsgBadLevels[] = "Error in %s: bad number of levels for var %d: %d\n";
constexpr char kMsgBadCompressMode[] = "Error in %s: bad CompressMode: %d\n";
constexpr char kMsgBadGridSize[] = "Error in %s: bad grid size: %d rows, %d columns\n";
constexpr char kMsgGridTooFar[] = "Error in %s: grids do not fit 32-bit file offsets\n";
constexpr char kMsgReadFailed[] = "Error in v5dReadCompressedGrid: read failed, bad file?\n";
constexpr char kMsgOutOfMemory[] = "Error in v5dReadGrid: out of memory (needed %d bytes)\n";

constexpr char kReadCompressedGrid[] = "v5dReadCompressedGrid";
constexpr char kReadGrid[] = "v5dReadGrid";

// Checks that the grid of var can be read with the record as it stands: its
// level count fits the MAXLEVELS entries of ga and gb, its compression mode is
// one the file can hold, and its size and place fit the 32-bit counts.
bool grid_readable(const v5dstruct *v, int var, const char *who) {
    const int nl = v->Nl[var];
    if (nl < 1 || nl > MAXLEVELS) {
        v5d_printf(kMsgBadLevels, who, var, nl);
        return false;
    }
    const int mode = v->CompressMode;
    const bool mode_known = v->FileFormat != 0 ? mode == 1 : (mode == 1 || mode == 2 || mode == 4);
    if (!mode_known) {
        v5d_printf(kMsgBadCompressMode, who, mode);
        return false;
    }
    if (v->Nr < 0 || v->Nc < 0 || product_bound(v->Nr, v->Nc, nl, mode) < 0) {
        v5d_printf(kMsgBadGridSize, who, v->Nr, v->Nc);
        return false;
    }
    if (!record_grid_area_fits(v)) {
        v5d_printf(kMsgGridTooFar, who);
        return false;
    }
    return true;
}

// Whether the grid record of (time, var) lies in the file to its last byte,
// so that neither a buffer for it nor a read into the caller's arrays goes
// beyond what the file can supply.  The length is taken at every read: a
// file open for update grows as grids are written into it.
bool grid_in_file(const v5dstruct *v, int time, int var) {
    const i64 at = grid_position(v, time, var);
    if (at < 0) return false;
    const i64 bytes = v->FileFormat != 0 ? comp_grid_read_bytes(v, var)
                                         : grid_record_bytes(v->Nr, v->Nc, v->Nl[var], v->CompressMode);
    struct stat st;
    if (fstat(v->FileDesc, &st) != 0) return false;
    i64 length = st.st_size;
    if (!S_ISREG(st.st_mode)) {  // a device tells its length by a seek to its end
        const off_t end = lseek(v->FileDesc, 0, SEEK_END);
        if (end < 0) return false;
        length = end;
    }
    return at + bytes <= length;
}

// Shared checks of time and var; var must also lie within the tables.
bool time_within(const v5dstruct *v, int time, const char *who) {
    if (time >= 0 && time < v->NumTimes) return true;
    v5d_printf(kMsgBadTime, who, time);
    return false;
}

bool var_within(const v5dstruct *v, int var, const char *message) {
    if (var >= 0 && var < v->NumVars && var < MAXVARS) return true;
    v5d_printf(message, var);
    return false;
}

// Closes the file of a record whose header could not be read and gives the
// record back in the closed state, or releases it when the open allocated it.
void abandon(v5dstruct *v, bool allocated) {
    close(v->FileDesc);
    if (allocated) {
        v5dFreeStruct(v);
    } else {
        v->FileDesc = -1;
        v->Mode = 0;
    }
}

// Opens filename for reading (mode r) or for update (mode w, locked against
// other writers), fills the record from its header and leaves it open in
// that mode.  A record passed in is initialised first only when asked (an
// update keeps the fields that the file does not set).  On failure the file
// is closed, an allocated record released, and the result is null.
v5dstruct *open_record(const char *filename, v5dstruct *v, char mode, bool init_given) {
    if (filename == nullptr) return nullptr;
    const int fd = mode == 'w' ? open_for_writing(filename, 0, "v5dUpdateFile") : open(filename, O_RDONLY);
    if (fd < 0) return nullptr;

    const bool allocated = v == nullptr;
    if (allocated) {
        v = v5dNewStruct();
        if (v == nullptr) {
            close(fd);
            return nullptr;
        }
    } else if (init_given) {
        v5dInitStruct(v);
    }
    v->FileDesc = fd;
    v->Mode = mode;
    if (!read_v5d_header(v)) {
        abandon(v, allocated);
        return nullptr;
    }
    return v;
}

}  // namespace

v5dstruct *v5dOpenFile(const char *filename, v5dstruct *v) { return open_record(filename, v, 'r', true); }

v5dstruct *v5dUpdateFile(const char *filename, v5dstruct *v) { return open_record(filename, v, 'w', false); }

namespace {

// The checks of both grid reads, with the messages of the operation: the
// indices, a grid that the record describes within its tables and 32-bit
// offsets, and a grid record that the file holds.  A record that the file
// does not hold fails as a short read of it always has: with the read-failed
// message, and for a comp5d file without one.
bool grid_to_read(const v5dstruct *v, int time, int var, const char *who, const char *bad_var_message) {
    if (!time_within(v, time, who)) return false;
    if (!var_within(v, var, bad_var_message)) return false;
    if (!grid_readable(v, var, who)) return false;
    if (!grid_in_file(v, time, var)) {
        if (v->FileFormat == 0) v5d_puts(kMsgReadFailed);
        return false;
    }
    return true;
}

// The packed grid of a checked (time, var).
int read_packed(v5dstruct *v, int time, int var, float ga[], float gb[], void *compdata) {
    if (v->FileFormat != 0) return read_comp_grid(v, time, var, ga, gb, compdata);

    const int fd = v->FileDesc;
    const int nl = v->Nl[var];
    const int points = v->Nr * v->Nc * nl;
    lseek(fd, grid_position(v, time, var), SEEK_SET);
    read_float4_array(fd, ga, nl);
    read_float4_array(fd, gb, nl);
    if (read_block(fd, compdata, points, v->CompressMode) != points) {
        v5d_puts(kMsgReadFailed);
        return 0;
    }
    return 1;
}

// Values of a compress-4 grid read at a time: a piece small enough to be
// put into host order while it is still in the processor's cache.
constexpr int kFloatsPerRead = 65536;

// Grids of this many bytes or more are read through a staging buffer and
// written into the caller's array with stores that bypass the caches: an
// array this large leaves the caches anyway, and a store that does not
// first fetch its line saves a third of the memory traffic.  Smaller
// arrays stay in the shared cache, where the plain stores are cheaper.
constexpr i64 kStreamedGridBytes = i64{14} << 20;

// The staging buffer of a streamed read: a quarter of a core's
// second-level cache, so that what a read brings is still there when it is
// swapped, and at least 64 KB so that the system calls stay few.
std::size_t staging_bytes() {
    std::size_t bytes = level2_cache_bytes() / 4;
    if (bytes < (std::size_t{64} << 10)) bytes = std::size_t{64} << 10;
    if (bytes > (std::size_t{1} << 20)) bytes = std::size_t{1} << 20;
    return bytes & ~std::size_t{63};
}

// The values of a checked compress-4 grid, from the file's current
// position, read piece by piece into staging and put into host order on the
// way to the array.  A short read leaves in the array what arrived, as
// read; false when staging could not be had (nothing read then).
bool read_floats_streamed(int fd, float data[], int points, int &ok) {
    const std::size_t piece = staging_bytes();
    auto *staging = static_cast<unsigned char *>(std::malloc(piece));
    if (staging == nullptr) return false;
    auto *out = reinterpret_cast<unsigned char *>(data);
    const std::size_t total = 4 * static_cast<std::size_t>(points);
    ok = 1;
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = total - done < piece ? total - done : piece;
        const ssize_t got = read(fd, staging, n);
        if (got != static_cast<ssize_t>(n)) {
            if (got > 0) std::memcpy(out + done, staging, static_cast<std::size_t>(got));
            ok = 0;
            break;
        }
        stream_to_file_order32(staging, out + done, n / 4);
        done += n;
    }
    std::free(staging);
    return true;
}

// A checked compress-4 grid of a v5d file: its values are stored as they
// are, so they are read straight into the caller's array, past the scales
// and biases that they do not need, and put into host order there, piece by
// piece (a large grid through staging, see above).  Should a read come
// short (the file cut while it is read), the array holds what arrived.
int read_float_grid(v5dstruct *v, int time, int var, float data[]) {
    const int fd = v->FileDesc;
    const int nl = v->Nl[var];
    const int points = v->Nr * v->Nc * nl;
    lseek(fd, grid_position(v, time, var) + 8 * static_cast<off_t>(nl), SEEK_SET);
    int ok = 1;
    if (4 * static_cast<i64>(points) >= kStreamedGridBytes && streaming_file_order32() &&
        read_floats_streamed(fd, data, points, ok)) {
        if (!ok) v5d_puts(kMsgReadFailed);
        return ok;
    }
    for (int done = 0; done < points;) {
        const int n = points - done < kFloatsPerRead ? points - done : kFloatsPerRead;
        if (read_block(fd, data + done, n, 4) != n) {
            v5d_puts(kMsgReadFailed);
            return 0;
        }
        done += n;
    }
    return 1;
}

}  // namespace

int v5dReadCompressedGrid(v5dstruct *v, int time, int var, float ga[], float gb[], void *compdata) {
    if (!grid_to_read(v, time, var, kReadCompressedGrid, kMsgCompressedBadVar)) return 0;
    return read_packed(v, time, var, ga, gb, compdata);
}

int v5dReadGrid(v5dstruct *v, int time, int var, float data[]) {
    if (!grid_to_read(v, time, var, kReadGrid, kMsgGridBadVar)) return 0;
    if (v->FileFormat == 0 && v->CompressMode == 4) return read_float_grid(v, time, var, data);

    const int bytes = v->Nr * v->Nc * v->Nl[var] * v->CompressMode;  // checked above
    auto *packed = static_cast<unsigned char *>(std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1));
    if (packed == nullptr) {
        v5d_printf(kMsgOutOfMemory, bytes);
        return 0;
    }
    float ga[MAXLEVELS] = {};
    float gb[MAXLEVELS] = {};
    const int ok = read_packed(v, time, var, ga, gb, packed);
    if (ok) v5dDecompressGrid(v->Nr, v->Nc, v->Nl[var], v->CompressMode, packed, ga, gb, data);
    std::free(packed);
    return ok;
}
