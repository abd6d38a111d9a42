// file_reader.cpp - opening v5d files for reading or for update, reading
// their tagged headers into a record, and reading single grids, packed or
// expanded.  comp5d files are recognised by their first word and handed to
// the comp5d reader.
//
// A reader meets files from anywhere, so the header reader trusts nothing it
// reads: every index is checked against its table before anything is stored,
// every known item must have its own length (so that the items after it are
// read in step), and the grid sizes and the grid area must fit the 32-bit
// offsets of the record before the header is accepted.

#include "v5d.h"
#include "v5d_private.h"
#include "messages.h"
#include "binio.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <initializer_list>

namespace {

using i64 = std::int64_t;

// ---- messages ---------------------------------------------------------------

constexpr char kMsgNotV5d[] = "Error: not a v5d file\n";
constexpr char kMsgPrematureEof[] = "Error while reading header, premature EOF\n";
constexpr char kMsgUnknownTag[] = "Unknown tag: %d  length=%d\n";
constexpr char kMsgVersionFirst[] = "Warning: Trying to read a version %s file,";
constexpr char kMsgVersionSecond[] = " you should upgrade the v5d library.\n";
constexpr char kMsgBadVertical[] = "Error: bad vertical coordinate system: %d\n";
constexpr char kMsgBadProjection[] = "Error while reading header, bad projection (%d)\n";
constexpr char kMsgBadLength[] = "Error while reading header, bad length %d for tag %d\n";
constexpr char kMsgBadCount[] = "Error while reading header, bad count %d for tag %d\n";
constexpr char kMsgBadIndex[] = "Error while reading header, bad index %d for tag %d\n";
constexpr char kMsgTooManyVars[] = "Error while reading header, too many variables: %d\n";
constexpr char kMsgHeaderTooLarge[] =
    "Error while reading header, grids do not fit 32-bit file offsets\n";
constexpr char kMsgCompUpdate[] = "Error: can't update a comp5d format file\n";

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

// ---- the header's items -----------------------------------------------------

constexpr int kIdentification = 0x5635440A;
constexpr unsigned kComp5dFirstMagic = 0x80808080u;
constexpr unsigned kComp5dLastMagic = 0x80808083u;

// The newest format version that this library knows.
constexpr char kLibraryVersion[] = "4.3";

enum Tag : int {
    TAG_VERSION = 1000,
    TAG_NUMTIMES = 1001,
    TAG_NUMVARS = 1002,
    TAG_VARNAME = 1003,
    TAG_NR = 1004,
    TAG_NC = 1005,
    TAG_NL_ALL = 1006,  // older: one level count for every variable
    TAG_NL = 1007,
    TAG_LOWLEV = 1008,
    TAG_TIME = 1010,
    TAG_DATE = 1011,
    TAG_MINVAL = 1012,
    TAG_MAXVAL = 1013,
    TAG_COMPRESS = 1014,
    TAG_UNITS = 1015,
    TAG_VERTICAL_SYSTEM = 2000,
    TAG_BOTTOM_BOUND = 2001,  // older: VertArgs[0]
    TAG_LEVEL_INCREMENT = 2002,  // older: VertArgs[1]
    TAG_LEVEL_HEIGHT = 2003,  // older: one entry of VertArgs
    TAG_VERT_ARGS = 2100,
    TAG_PROJECTION = 3000,
    TAG_OLD_PROJ_FIRST = 3001,  // older: one projection argument each,
    TAG_OLD_PROJ_LAST = 3015,   // placed by the projection (table below)
    TAG_PROJ_ARGS = 3100,
    TAG_END = 9999,
};

// Entry of ProjArgs that the older items 3001 to 3015 set, by projection
// 0 to 5; -1 where the item does not belong to that projection.
constexpr signed char kOldProjArg[TAG_OLD_PROJ_LAST - TAG_OLD_PROJ_FIRST + 1][6] = {
    {0, 0, -1, -1, 0, -1},     // 3001: north boundary / latitude of (0,0)
    {1, 1, -1, -1, 1, -1},     // 3002: west boundary / longitude of (0,0)
    {2, 2, -1, -1, 2, -1},     // 3003: row increment
    {3, 3, 5, 4, 3, -1},       // 3004: column increment / spacing
    {-1, -1, 0, -1, -1, -1},   // 3005: Lambert standard latitude 1
    {-1, -1, 1, -1, -1, -1},   // 3006: Lambert standard latitude 2
    {-1, -1, 2, -1, -1, -1},   // 3007: Lambert pole row
    {-1, -1, 3, -1, -1, -1},   // 3008: Lambert pole column
    {-1, -1, 4, 1, 5, 1},      // 3009: central longitude
    {-1, -1, -1, 0, 4, 0},     // 3010: central latitude
    {-1, -1, -1, 2, -1, -1},   // 3011: stereographic centre row
    {-1, -1, -1, 3, -1, -1},   // 3012: stereographic centre column
    {-1, -1, -1, -1, 6, -1},   // 3013: rotation
    {-1, -1, -1, -1, -1, 2},   // 3014: Mercator row increment (km)
    {-1, -1, -1, -1, -1, 3},   // 3015: Mercator column increment (km)
};

enum class Item { Next, End, Fail };

bool has_length(int tag, int length, int wanted) {
    if (length == wanted) return true;
    v5d_printf(kMsgBadLength, length, tag);
    return false;
}

bool index_within(int tag, int index, int size) {
    if (index >= 0 && index < size) return true;
    v5d_printf(kMsgBadIndex, index, tag);
    return false;
}

bool numvars_within(int numvars) {
    if (numvars <= MAXVARS) return true;
    v5d_printf(kMsgTooManyVars, numvars);
    return false;
}

void skip_bytes(int fd, int n) { lseek(fd, n, SEEK_CUR); }

// Warns when the file's version text sorts after the library's (unsigned
// byte comparison, as strcmp does); the text is the 10 bytes up to a NUL.
void check_version(const char stored[10]) {
    char text[11] = {};
    std::memcpy(text, stored, 10);
    if (std::strcmp(text, kLibraryVersion) > 0) {
        v5d_printf(kMsgVersionFirst, text);
        v5d_puts(kMsgVersionSecond);
    }
}

// An item made of a table index and one int4 or float4 for that entry.
template <class T>
Item indexed_value(int fd, int tag, int length, T *table, int size,
                   int (*read_value)(int, T *)) {
    if (!has_length(tag, length, 8)) return Item::Fail;
    int index = 0;
    if (!read_int4(fd, &index)) return Item::Next;  // end of file: the next tag says so
    if (!index_within(tag, index, size)) return Item::Fail;
    read_value(fd, &table[index]);
    return Item::Next;
}

// An item made of a variable index and a text of N bytes.
template <int N>
Item indexed_text(int fd, int tag, int length, char (*table)[N]) {
    if (!has_length(tag, length, 4 + N)) return Item::Fail;
    int index = 0;
    if (!read_int4(fd, &index)) return Item::Next;
    if (!index_within(tag, index, MAXVARS)) return Item::Fail;
    read_bytes(fd, table[index], N);
    return Item::Next;
}

// An item holding one int4 or float4.
template <class T>
Item single_value(int fd, int tag, int length, T *field, int (*read_value)(int, T *)) {
    if (!has_length(tag, length, 4)) return Item::Fail;
    read_value(fd, field);
    return Item::Next;
}

// Items 2100 and 3100: a count, then that many float4 from entry 0.
Item argument_array(int fd, int tag, int length, float *args, int size) {
    int count = 0;
    if (!read_int4(fd, &count)) return Item::Next;
    if (count < 0 || count > size) {
        v5d_printf(kMsgBadCount, count, tag);
        return Item::Fail;
    }
    read_float4_array(fd, args, count);
    if (!has_length(tag, length, 4 + 4 * count)) return Item::Fail;
    return Item::Next;
}

// Reads the payload of one item into the record.
Item read_item(v5dstruct *v, int fd, int tag, int length) {
    switch (tag) {
    case kIdentification:
        return has_length(tag, length, 0) ? Item::Next : Item::Fail;
    case TAG_VERSION:
        if (!has_length(tag, length, 10)) return Item::Fail;
        read_bytes(fd, v->FileVersion, 10);
        check_version(v->FileVersion);
        return Item::Next;
    case TAG_NUMTIMES:
        return single_value(fd, tag, length, &v->NumTimes, read_int4);
    case TAG_NUMVARS: {
        if (!has_length(tag, length, 4)) return Item::Fail;
        int numvars = 0;
        if (!read_int4(fd, &numvars)) return Item::Next;
        if (!numvars_within(numvars)) return Item::Fail;
        v->NumVars = numvars;
        return Item::Next;
    }
    case TAG_VARNAME:
        return indexed_text(fd, tag, length, v->VarName);
    case TAG_UNITS:
        return indexed_text(fd, tag, length, v->Units);
    case TAG_NR:
        return single_value(fd, tag, length, &v->Nr, read_int4);
    case TAG_NC:
        return single_value(fd, tag, length, &v->Nc, read_int4);
    case TAG_NL_ALL: {
        if (!has_length(tag, length, 4)) return Item::Fail;
        int nl = 0;
        if (!read_int4(fd, &nl)) return Item::Next;
        if (!numvars_within(v->NumVars)) return Item::Fail;
        for (int i = 0; i < v->NumVars; i++) v->Nl[i] = nl;
        return Item::Next;
    }
    case TAG_NL:
        return indexed_value(fd, tag, length, v->Nl, MAXVARS, read_int4);
    case TAG_LOWLEV:
        return indexed_value(fd, tag, length, v->LowLev, MAXVARS, read_int4);
    case TAG_TIME:
        return indexed_value(fd, tag, length, v->TimeStamp, MAXTIMES, read_int4);
    case TAG_DATE:
        return indexed_value(fd, tag, length, v->DateStamp, MAXTIMES, read_int4);
    case TAG_MINVAL:
        return indexed_value(fd, tag, length, v->MinVal, MAXVARS, read_float4);
    case TAG_MAXVAL:
        return indexed_value(fd, tag, length, v->MaxVal, MAXVARS, read_float4);
    case TAG_COMPRESS:
        return single_value(fd, tag, length, &v->CompressMode, read_int4);
    case TAG_VERTICAL_SYSTEM: {
        if (!has_length(tag, length, 4)) return Item::Fail;
        if (!read_int4(fd, &v->VerticalSystem)) return Item::Next;
        if (v->VerticalSystem < 0 || v->VerticalSystem > 3)
            v5d_printf(kMsgBadVertical, v->VerticalSystem);
        return Item::Next;
    }
    case TAG_BOTTOM_BOUND:
        return single_value(fd, tag, length, &v->VertArgs[0], read_float4);
    case TAG_LEVEL_INCREMENT:
        return single_value(fd, tag, length, &v->VertArgs[1], read_float4);
    case TAG_LEVEL_HEIGHT:
        return indexed_value(fd, tag, length, v->VertArgs, MAXVERTARGS, read_float4);
    case TAG_VERT_ARGS:
        return argument_array(fd, tag, length, v->VertArgs, MAXVERTARGS);
    case TAG_PROJECTION: {
        if (!has_length(tag, length, 4)) return Item::Fail;
        if (!read_int4(fd, &v->Projection)) return Item::Next;
        if (v->Projection < 0 || v->Projection > 5) {
            v5d_printf(kMsgBadProjection, v->Projection);
            return Item::Fail;
        }
        return Item::Next;
    }
    case TAG_PROJ_ARGS:
        return argument_array(fd, tag, length, v->ProjArgs, MAXPROJARGS);
    case TAG_END:
        if (length < 0) {
            v5d_printf(kMsgBadLength, length, tag);
            return Item::Fail;
        }
        skip_bytes(fd, length);  // the header reserve
        return Item::End;
    default:
        break;
    }
    if (tag >= TAG_OLD_PROJ_FIRST && tag <= TAG_OLD_PROJ_LAST) {
        if (!has_length(tag, length, 4)) return Item::Fail;
        const int p = v->Projection;
        const int entry = (p >= 0 && p <= 5) ? kOldProjArg[tag - TAG_OLD_PROJ_FIRST][p] : -1;
        if (entry >= 0)
            read_float4(fd, &v->ProjArgs[entry]);
        else
            skip_bytes(fd, 4);
        return Item::Next;
    }
    if (length < 0) {  // moving backwards could meet the same item again
        v5d_printf(kMsgBadLength, length, tag);
        return Item::Fail;
    }
    v5d_printf(kMsgUnknownTag, tag, length);
    skip_bytes(fd, length);
    return Item::Next;
}

// ---- sizes and offsets ------------------------------------------------------

i64 magnitude(i64 x) { return x < 0 ? -x : x; }

// Bound of the magnitude of a product of counts in which a 0 counts as 1, so
// that every partial product, in whatever order it is formed, stays within
// the bound too.  Each factor is a 32-bit value; the bound is kept only while
// it fits 32 bits, -1 once it does not.
i64 product_bound(std::initializer_list<i64> factors) {
    i64 bound = 1;
    for (const i64 f : factors) {
        const i64 m = f == 0 ? 1 : magnitude(f);
        bound *= m;  // both at most 2^31
        if (bound > INT32_MAX) return -1;
    }
    return bound;
}

// Grid record of variable var: Nl[var] x (Nr x Nc x CompressMode + 8) bytes.
// False when it, or any product met on the way to it, leaves 32 bits.
bool grid_size_fits(const v5dstruct *v, int var) {
    const i64 nl = v->Nl[var];
    const i64 codes = product_bound({v->Nr, v->Nc, nl, v->CompressMode});
    return codes >= 0 && codes + 8 * (nl == 0 ? 1 : magnitude(nl)) <= INT32_MAX;
}

// Whether every grid record offset FirstGridPos + time x SumGridSizes + (the
// GridSize of the variables before var), for 0 <= time < NumTimes, and every
// partial sum on the way to one, fits 32 bits.  One step is always counted,
// so that the grids of a step fit even while NumTimes is 0.
bool grid_area_fits(const v5dstruct *v) {
    if (v->FirstGridPos < 0 || v->NumVars > MAXVARS) return false;
    i64 step = 0;
    for (int i = 0; i < v->NumVars; i++) {
        step += magnitude(v->GridSize[i]);
        if (step > INT32_MAX) return false;
    }
    if (magnitude(v->SumGridSizes) > step) step = magnitude(v->SumGridSizes);
    const i64 steps = v->NumTimes > 1 ? v->NumTimes : 1;
    return v->FirstGridPos + steps * step <= INT32_MAX;
}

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
    if (v->Nr < 0 || v->Nc < 0 || product_bound({v->Nr, v->Nc, nl, mode}) < 0) {
        v5d_printf(kMsgBadGridSize, who, v->Nr, v->Nc);
        return false;
    }
    if (!grid_area_fits(v)) {
        v5d_printf(kMsgGridTooFar, who);
        return false;
    }
    return true;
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

}  // namespace

int read_v5d_header(v5dstruct *v) {
    const int fd = v->FileDesc;

    int id = 0;
    int idlength = -1;
    read_int4(fd, &id);
    read_int4(fd, &idlength);
    const auto magic = static_cast<unsigned>(id);
    if (id == kIdentification && idlength == 0) {
        v->FileFormat = 0;
    } else if (magic >= kComp5dFirstMagic && magic <= kComp5dLastMagic) {
        // Grids written into a comp5d file would be placed by the v5d layout,
        // and its header can never be rewritten.
        if (v->Mode == 'w') {
            v5d_puts(kMsgCompUpdate);
            return 0;
        }
        v->FileFormat = magic;
        return read_comp_header(fd, v);
    } else {
        v5d_puts(kMsgNotV5d);
        return 0;
    }

    v->CompressMode = 1;
    for (;;) {
        int tag = 0;
        int length = 0;
        if (!read_int4(fd, &tag) || !read_int4(fd, &length)) {
            v5d_puts(kMsgPrematureEof);
            return 0;
        }
        const Item item = read_item(v, fd, tag, length);
        if (item == Item::Fail) return 0;
        if (item == Item::End) break;
    }
    // A record passed in for update may hold a count that the file never set.
    if (!numvars_within(v->NumVars)) return 0;

    v5dVerifyStruct(v);  // reports the file's faults; the file opens all the same

    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || end > INT32_MAX) {
        v5d_puts(kMsgHeaderTooLarge);
        return 0;
    }
    v->FirstGridPos = static_cast<int>(end);

    i64 sum = 0;
    for (int var = 0; var < v->NumVars; var++) {
        if (!grid_size_fits(v, var)) {
            v5d_puts(kMsgHeaderTooLarge);
            return 0;
        }
        const i64 nl = v->Nl[var];
        const i64 size = 8 * nl + static_cast<i64>(v->Nr) * v->Nc * nl * v->CompressMode;
        v->GridSize[var] = static_cast<int>(size);
        sum += size;  // bounded by grid_area_fits below
    }
    v->SumGridSizes = 0;
    if (!grid_area_fits(v)) {
        v5d_puts(kMsgHeaderTooLarge);
        return 0;
    }
    v->SumGridSizes = static_cast<int>(sum);
    return 1;
}

namespace {

// Opens filename with flags, fills the record from its header and leaves it
// open in mode.  A record passed in is initialised first only when asked
// (an update keeps the fields that the file does not set).  On failure the
// file is closed, an allocated record released, and the result is null.
v5dstruct *open_record(const char *filename, v5dstruct *v, int flags, char mode, bool init_given) {
    if (filename == nullptr) return nullptr;
    const int fd = open(filename, flags);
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

v5dstruct *v5dOpenFile(const char *filename, v5dstruct *v) {
    return open_record(filename, v, O_RDONLY, 'r', true);
}

v5dstruct *v5dUpdateFile(const char *filename, v5dstruct *v) {
    return open_record(filename, v, O_RDWR, 'w', false);
}

int v5dReadCompressedGrid(v5dstruct *v, int time, int var, float ga[], float gb[],
                          void *compdata) {
    if (!time_within(v, time, kReadCompressedGrid)) return 0;
    if (!var_within(v, var, kMsgCompressedBadVar)) return 0;
    if (!grid_readable(v, var, kReadCompressedGrid)) return 0;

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

int v5dReadGrid(v5dstruct *v, int time, int var, float data[]) {
    if (!time_within(v, time, kReadGrid)) return 0;
    if (!var_within(v, var, kMsgGridBadVar)) return 0;
    if (!grid_readable(v, var, kReadGrid)) return 0;

    const int bytes = v->Nr * v->Nc * v->Nl[var] * v->CompressMode;  // checked above
    auto *packed = static_cast<unsigned char *>(std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1));
    if (packed == nullptr) {
        v5d_printf(kMsgOutOfMemory, bytes);
        return 0;
    }
    float ga[MAXLEVELS] = {};
    float gb[MAXLEVELS] = {};
    const int ok = v5dReadCompressedGrid(v, time, var, ga, gb, packed);
    if (ok) v5dDecompressGrid(v->Nr, v->Nc, v->Nl[var], v->CompressMode, packed, ga, gb, data);
    std::free(packed);
    return ok;
}
