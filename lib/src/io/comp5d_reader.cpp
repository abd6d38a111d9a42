// comp5d_reader.cpp - reading the older comp5d files: their fixed headers
// (two forms, four variants named by the file's first word) and their grids,
// delivered as the 1-byte codes with per-level scale and bias that the
// expansion of a v5d grid turns into values.
//
// The counts in a comp5d header index the record's tables and size its grid
// area, so a header is refused when a count is negative, exceeds its table,
// or makes a grid record or the grid area leave the 32-bit offsets.

#include "messages.h"
#include "v5d.h"
#include "v5d_layout.h"
#include "v5d_private.h"

#include "binio.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace v5d_internal;

namespace {

using i64 = std::int64_t;

constexpr char kMsgUnexpectedEndFirst[] = "Error:  Unexpected end of file, ";
constexpr char kMsgUnexpectedEndSecond[] = "file may be corrupted.\n";
constexpr char kMsgBadCount[] = "Error while reading comp5d header, bad %s: %d\n";
constexpr char kMsgTooLarge[] = "Error while reading comp5d header, grids do not fit 32-bit file offsets\n";

constexpr int kFirstFormNameBytes = 4;
constexpr int kSecondFormNameBytes = 8;

// Fixed bytes of the two header forms before their tables.
constexpr int kFirstFormFixed = 48;
constexpr int kSecondFormFixed = 36;

// The extremes scan of the first form takes these as the smallest and
// largest codes of data.
constexpr double kLowestDataCode = -125.0;
constexpr double kHighestDataCode = 125.0;

// Extremes before the scan of a first-form file.
constexpr float kScanMin = 999999.875f;
constexpr float kScanMax = -999999.875f;

bool is_first_form(unsigned magic) { return magic == kComp5dFirstForm300 || magic == kComp5dFirstForm400; }

bool count_within(const char *what, int count, int limit) {
    if (count >= 0 && count <= limit) return true;
    v5d_printf(kMsgBadCount, what, count);
    return false;
}

// A stored name loses its trailing blanks and NULs (never its first byte);
// what is left, at most n bytes, is copied and followed by NULs through byte n.
void trim_name(const unsigned char *stored, int n, char *name) {
    unsigned char text[kSecondFormNameBytes];
    std::memcpy(text, stored, n);
    for (int k = n - 1; k >= 1; k--) {
        if (text[k] != ' ' && text[k] != '\0') break;
        text[k] = '\0';
    }
    int length = 0;
    while (length < n && text[length] != '\0') length++;
    std::memcpy(name, text, length);
    std::memset(name + length, 0, n + 1 - length);
}

// Bytes of the codes of one grid, Nr x Nc x L rounded up to a multiple of 4,
// or -1 when that, or a product on the way, leaves 32 bits.  The counts are
// not negative.
i64 padded_codes(int nr, int nc, int nl) {
    if (product_bound(nr, nc, nl, 1, kLargestOffset - 3) < 0) return -1;
    const i64 points = static_cast<i64>(nr) * nc * nl;
    return (points + 3) / 4 * 4;
}

// Whether a grid record, the records of a step and the grid area fit 32-bit
// offsets.
bool area_fits(i64 first_grid, i64 grid_size, int numvars, int numtimes) {
    if (!offset_fits(grid_size)) return false;
    const i64 step = grid_size * numvars;  // at most 2^31 x MAXVARS
    return offset_fits(step) && offset_fits(grid_area_end(first_grid, step, numtimes));
}

// Fills the per-variable sizes once the grid record size is known.
void set_grid_sizes(v5dstruct *v, int grid_size) {
    for (int i = 0; i < v->NumVars; i++) v->GridSize[i] = grid_size;
    v->SumGridSizes = grid_size * v->NumVars;
}

// Extremes scan of a first-form file: the value range of every grid follows
// from its scale and bias alone, its codes lying within -125 to 125.  A grid
// of scale 0 expands to 0 everywhere and contributes 0.  Once a record lies
// beyond the end of the file so do all after it, and they contribute nothing.
int scan_extremes(int f, v5dstruct *v, int first_grid, i64 codes) {
    lseek(f, first_grid, SEEK_SET);
    for (int t = 0; t < v->NumTimes; t++) {
        for (int var = 0; var < v->NumVars; var++) {
            float scale = 0, bias = 0;
            const bool present = read_float4(f, &scale) && read_float4(f, &bias);
            if (lseek(f, codes, SEEK_CUR) < 0) {
                v5d_puts(kMsgUnexpectedEndFirst);
                v5d_puts(kMsgUnexpectedEndSecond);
                return 0;
            }
            if (!present) return 1;
            float lo = 0, hi = 0;
            if (scale != 0) {
                lo = static_cast<float>((kLowestDataCode - bias) / scale);
                hi = static_cast<float>((kHighestDataCode - bias) / scale);
            }
            if (lo < v->MinVal[var]) v->MinVal[var] = lo;
            if (hi > v->MaxVal[var]) v->MaxVal[var] = hi;
        }
    }
    return 1;
}

int read_first_form(int f, v5dstruct *v) {
    const bool small = v->FileFormat == kComp5dFirstForm300;
    const int slots = small ? 300 : 400;
    const int var_slots = small ? 20 : 30;
    const int first_grid = kFirstFormFixed + 4 * var_slots + 8 * slots;

    int numtimes = 0, numvars = 0, nr = 0, nc = 0, nl = 0;
    read_int4(f, &numtimes);
    read_int4(f, &numvars);
    read_int4(f, &nr);
    read_int4(f, &nc);
    read_int4(f, &nl);
    // A step needs a time slot and a variable a name slot.
    if (!count_within("number of time steps", numtimes, slots) ||
        !count_within("number of variables", numvars, var_slots) || !count_within("number of rows", nr, INT32_MAX) ||
        !count_within("number of columns", nc, INT32_MAX) || !count_within("number of levels", nl, INT32_MAX))
        return 0;
    const i64 codes = padded_codes(nr, nc, nl);
    if (codes < 0 || !area_fits(first_grid, 8 + codes, numvars, numtimes)) {
        v5d_puts(kMsgTooLarge);
        return 0;
    }

    v->FirstGridPos = first_grid;
    v->NumTimes = numtimes;
    v->NumVars = numvars;
    v->Nr = nr;
    v->Nc = nc;
    for (int i = 0; i < numvars; i++) {
        v->Nl[i] = nl;
        v->LowLev[i] = 0;
    }

    float north = 0, west = 0, top = 0, rowinc = 0, colinc = 0, hgtinc = 0;
    read_float4(f, &north);
    read_float4(f, &west);
    read_float4(f, &top);
    read_float4(f, &rowinc);
    read_float4(f, &colinc);
    read_float4(f, &hgtinc);
    v->ProjArgs[0] = north;
    v->ProjArgs[1] = west;
    v->ProjArgs[2] = rowinc;
    v->ProjArgs[3] = colinc;
    v->VerticalSystem = 1;
    v->VertArgs[1] = hgtinc;
    // The file gives the top level; the record keeps the bottom one.
    v->VertArgs[0] =
        static_cast<float>(static_cast<double>(top) - static_cast<double>(hgtinc) * (static_cast<i64>(nl) - 1));

    int table[400] = {};
    read_int4_array(f, table, slots);
    for (int t = 0; t < slots; t++) v->DateStamp[t] = v5dDaysToYYDDD(table[t]);
    std::memset(table, 0, sizeof table);
    read_int4_array(f, table, slots);
    for (int t = 0; t < slots; t++) v->TimeStamp[t] = v5dSecondsToHHMMSS(table[t]);

    for (int i = 0; i < var_slots; i++) {
        unsigned char stored[kFirstFormNameBytes] = {};
        read_bytes(f, stored, kFirstFormNameBytes);
        trim_name(stored, kFirstFormNameBytes, v->VarName[i]);
    }

    set_grid_sizes(v, static_cast<int>(8 + codes));
    for (int i = 0; i < numvars; i++) {
        v->MinVal[i] = kScanMin;
        v->MaxVal[i] = kScanMax;
    }

    return scan_extremes(f, v, first_grid, codes);
}

// True when a - b, computed exactly, equals d (a, b and d single precision;
// the error of the double subtraction is recovered exactly, so rounding does
// not hide a difference).
bool exact_difference_is(float a, float b, float d) {
    const double x = a;
    const double y = -static_cast<double>(b);
    const double s = x + y;
    const double yy = s - x;
    const double error = (x - (s - yy)) + (y - yy);
    return error == 0 && s == static_cast<double>(d);
}

int read_second_form(int f, v5dstruct *v) {
    const bool mcidas = v->FileFormat == kComp5dSecondFormMcIDAS;

    int slots = 0, numvars = 0, numtimes = 0, nr = 0, nc = 0, nl = 0;
    read_int4(f, &slots);
    read_int4(f, &numvars);
    read_int4(f, &numtimes);
    read_int4(f, &nr);
    read_int4(f, &nc);
    read_int4(f, &nl);
    if (!count_within("number of time slots", slots, MAXTIMES) ||
        !count_within("number of variables", numvars, MAXVARS) ||
        !count_within("number of time steps", numtimes, slots) || !count_within("number of rows", nr, INT32_MAX) ||
        !count_within("number of columns", nc, INT32_MAX) || !count_within("number of levels", nl, MAXVERTARGS))
        return 0;
    // The header holds the L heights even when there is no variable.
    const int first_grid = kSecondFormFixed + 4 * nl + 16 * numvars + 16 * slots;
    const i64 codes = padded_codes(nr, nc, nl);
    const i64 grid_size = 8 * static_cast<i64>(nl) + codes + (mcidas ? 8 : 0);
    if (codes < 0 || !area_fits(first_grid, grid_size, numvars, numtimes)) {
        v5d_puts(kMsgTooLarge);
        return 0;
    }

    v->NumVars = numvars;
    v->NumTimes = numtimes;
    v->Nr = nr;
    v->Nc = nc;
    for (int i = 0; i < numvars; i++) v->Nl[i] = nl;

    read_float4(f, &v->ProjArgs[2]);
    read_float4(f, &v->ProjArgs[3]);
    v->VerticalSystem = 1;

    read_float4_array(f, v->VertArgs, nl);
    if (nl >= 2) {
        const float d = v->VertArgs[1] - v->VertArgs[0];
        for (int k = 2; k < nl; k++)
            if (!exact_difference_is(v->VertArgs[k], v->VertArgs[k - 1], d)) v->VerticalSystem = 2;
        if (v->VerticalSystem == 1) v->VertArgs[1] = d;
    }
    // With fewer than two levels there is no spacing: VertArgs[1] keeps its value.

    for (int i = 0; i < numvars; i++) {
        unsigned char stored[kSecondFormNameBytes] = {};
        read_bytes(f, stored, kSecondFormNameBytes);
        trim_name(stored, kSecondFormNameBytes, v->VarName[i]);
    }
    read_float4_array(f, v->MinVal, numvars);
    read_float4_array(f, v->MaxVal, numvars);

    int table[MAXTIMES] = {};
    read_int4_array(f, table, slots);
    for (int t = 0; t < slots; t++) v->TimeStamp[t] = v5dSecondsToHHMMSS(table[t]);
    std::memset(table, 0, sizeof table);
    read_int4_array(f, table, slots);
    for (int t = 0; t < slots; t++) v->DateStamp[t] = v5dDaysToYYDDD(table[t]);

    // One boundary per time slot; the record keeps the first.
    float bounds[MAXTIMES] = {};
    if (read_float4_array(f, bounds, slots) > 0) v->ProjArgs[0] = bounds[0];
    if (read_float4_array(f, bounds, slots) > 0) v->ProjArgs[1] = bounds[0];

    set_grid_sizes(v, static_cast<int>(grid_size));
    v->FirstGridPos = first_grid;
    return 1;
}

}  // namespace

namespace v5d_internal {

int read_comp_header(int f, v5dstruct *v) {
    lseek(f, 0, SEEK_SET);
    int magic = 0;
    read_int4(f, &magic);  // the variant is already in FileFormat

    const int ok = is_first_form(v->FileFormat) ? read_first_form(f, v) : read_second_form(f, v);
    if (!ok) return 0;
    v->CompressMode = 1;
    v->Projection = 1;  // cylindrical equidistant
    std::memset(v->FileVersion, 0, sizeof v->FileVersion);
    return 1;
}

long long comp_grid_read_bytes(const v5dstruct *v, int var) {
    const i64 nl = v->Nl[var];
    const i64 mcidas = v->FileFormat == kComp5dSecondFormMcIDAS ? 8 : 0;
    const i64 scales = is_first_form(v->FileFormat) ? 8 : 8 * nl;
    return mcidas + scales + static_cast<i64>(v->Nr) * v->Nc * nl;
}

int read_comp_grid(v5dstruct *v, int time, int var, float *ga, float *gb, void *compdata) {
    if (time < 0 || time >= MAXTIMES || var < 0 || var >= MAXVARS) return 0;
    const int fd = v->FileDesc;
    const int nl = v->Nl[var];
    const int points = v->Nr * v->Nc * nl;  // the caller has checked the size

    lseek(fd, grid_position(v, time, var), SEEK_SET);
    if (v->FileFormat == kComp5dSecondFormMcIDAS) {
        int mcfile = 0, mcgrid = 0;
        read_int4(fd, &mcfile);
        read_int4(fd, &mcgrid);
        v->McFile[time][var] = static_cast<short>(mcfile);
        v->McGrid[time][var] = static_cast<short>(mcgrid);
    }

    // A stored code c means (c - bias) / scale; as a 1-byte code c + 128 it
    // expands to code x ga + gb.
    if (is_first_form(v->FileFormat)) {
        float scale = 0, bias = 0;
        read_float4(fd, &scale);
        read_float4(fd, &bias);
        for (int k = 0; k < nl; k++) {
            ga[k] = scale == 0 ? 0.0f : static_cast<float>(1.0 / scale);
            gb[k] = scale == 0 ? 0.0f : static_cast<float>(-(bias + 128.0) / scale);
        }
    } else {
        read_float4_array(fd, ga, nl);
        read_float4_array(fd, gb, nl);
        for (int k = 0; k < nl; k++) {
            const double scale = ga[k];
            const double bias = gb[k];
            ga[k] = scale == 0 ? 0.0f : static_cast<float>(1.0 / scale);
            gb[k] = scale == 0 ? 0.0f : static_cast<float>(-(bias + 128.0) / scale);
        }
    }

    auto *codes = static_cast<unsigned char *>(compdata);
    if (read_bytes(fd, codes, points) < points) return 0;
    for (int i = 0; i < points; i++) codes[i] = static_cast<unsigned char>(codes[i] + 128);
    return 1;
}

}  // namespace v5d_internal
