// header_writer.cpp - writing the header of a v5d file, and the fixed place
// of every grid record behind it.
//
// A header is a sequence of tagged items (int4 tag, int4 length, payload)
// ended by an end item whose length covers a reserve of unused bytes.  A new
// file gets a reserve of 10000 bytes, so that the header rewritten when the
// file is closed (with the value ranges of the grids) can grow into it; the
// grid area starts right after the reserve and never moves.

#include "v5d_private.h"
#include "messages.h"

#include "binio.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kIdentTag = 0x5635440A;  // "V5D\n": marks a v5d file
constexpr int kEndTag = 9999;
constexpr int kReserve = 10000;        // header reserve of a new file

// The version text item carries 10 bytes: "4.3" and NUL bytes.
constexpr char kVersion[10] = "4.3";

// Bytes of the items before the end item: 938 for the items written once,
// 118 per variable (name, units, levels, lowest level, minimum, maximum) and
// 32 per time step (time and date stamps).  The end item adds 8 bytes.
constexpr std::int64_t kFixedItemBytes = 938;
constexpr std::int64_t kItemBytesPerVar = 118;
constexpr std::int64_t kItemBytesPerStep = 32;
constexpr std::int64_t kEndItemBytes = 8;

constexpr std::int64_t kLargestOffset = INT32_MAX;

std::int64_t header_item_bytes(const v5dstruct *v) {
    return kFixedItemBytes + kItemBytesPerVar * v->NumVars + kItemBytesPerStep * v->NumTimes;
}

// The tag and length of one item; CurPos counts the item with its payload.
bool put_item(v5dstruct *v, int tag, int n) {
    if (write_int4(v->FileDesc, tag) == 0 || write_int4(v->FileDesc, n) == 0) return false;
    v->CurPos += 8 + n;
    return true;
}

bool put_int(int fd, int x) { return write_int4(fd, x) == 1; }

bool put_float(int fd, float x) { return write_float4(fd, x) == 1; }

bool put_bytes(int fd, const void *bytes, int n) { return write_bytes(fd, bytes, n) == n; }

// A count and then the count floats; the array writer swaps its argument in
// place, so it gets a copy and the record stays untouched.
template <int N>
bool put_counted_floats(int fd, const float (&values)[N]) {
    float copy[N];
    std::memcpy(copy, values, sizeof copy);
    return put_int(fd, N) && write_float4_array(fd, copy, N) == N;
}

// Items of the header in their order, from the identification item to the
// projection arguments.  Every tag, length and payload must be written whole.
bool put_items(v5dstruct *v) {
    const int fd = v->FileDesc;
    if (!put_item(v, kIdentTag, 0)) return false;
    if (!put_item(v, 1000, 10) || !put_bytes(fd, kVersion, 10)) return false;
    if (!put_item(v, 1001, 4) || !put_int(fd, v->NumTimes)) return false;
    if (!put_item(v, 1002, 4) || !put_int(fd, v->NumVars)) return false;
    for (int i = 0; i < v->NumVars; i++) {
        if (!put_item(v, 1003, 14) || !put_int(fd, i) || !put_bytes(fd, v->VarName[i], 10))
            return false;
    }
    for (int i = 0; i < v->NumVars; i++) {
        if (!put_item(v, 1015, 24) || !put_int(fd, i) || !put_bytes(fd, v->Units[i], 20))
            return false;
    }
    for (int t = 0; t < v->NumTimes; t++) {
        if (!put_item(v, 1010, 8) || !put_int(fd, t) || !put_int(fd, v->TimeStamp[t]))
            return false;
        if (!put_item(v, 1011, 8) || !put_int(fd, t) || !put_int(fd, v->DateStamp[t]))
            return false;
    }
    if (!put_item(v, 1004, 4) || !put_int(fd, v->Nr)) return false;
    if (!put_item(v, 1005, 4) || !put_int(fd, v->Nc)) return false;
    for (int i = 0; i < v->NumVars; i++) {
        if (!put_item(v, 1007, 8) || !put_int(fd, i) || !put_int(fd, v->Nl[i])) return false;
        if (!put_item(v, 1008, 8) || !put_int(fd, i) || !put_int(fd, v->LowLev[i])) return false;
    }
    for (int i = 0; i < v->NumVars; i++) {
        if (!put_item(v, 1012, 8) || !put_int(fd, i) || !put_float(fd, v->MinVal[i])) return false;
        if (!put_item(v, 1013, 8) || !put_int(fd, i) || !put_float(fd, v->MaxVal[i])) return false;
    }
    if (!put_item(v, 1014, 4) || !put_int(fd, v->CompressMode)) return false;
    if (!put_item(v, 2000, 4) || !put_int(fd, v->VerticalSystem)) return false;
    if (!put_item(v, 2100, 4 + 4 * MAXVERTARGS) || !put_counted_floats(fd, v->VertArgs))
        return false;
    if (!put_item(v, 3000, 4) || !put_int(fd, v->Projection)) return false;
    if (!put_item(v, 3100, 4 + 4 * MAXPROJARGS) || !put_counted_floats(fd, v->ProjArgs))
        return false;
    return true;
}

void print_out_of_header_space() { v5d_printf("Error: out of header space!\n"); }

}  // namespace

int write_v5d_header(v5dstruct *v) {
    if (v->FileFormat != 0) {
        v5d_printf("Error: v5d library can't write comp5d format files.\n");
        return 0;
    }
    if (!v5dVerifyStruct(v)) return 0;

    const bool new_file = v->FirstGridPos == 0;

    // Sizes in 64 bits: a validated record can still describe more bytes
    // than a 32-bit offset reaches.
    std::int64_t grid_size[MAXVARS];
    std::int64_t sum = 0;
    const std::int64_t points_per_level =
        static_cast<std::int64_t>(v->Nr) * v->Nc * v->CompressMode;
    for (int i = 0; i < v->NumVars; i++) {
        grid_size[i] = v->Nl[i] * (points_per_level + 8);
        sum += grid_size[i];
    }

    // Refuse before writing anything, so that a file whose header cannot be
    // rewritten keeps the header it has.
    const std::int64_t items = header_item_bytes(v);
    const std::int64_t first = new_file ? items + kEndItemBytes + kReserve : v->FirstGridPos;
    if (!new_file && items + kEndItemBytes > first) {
        print_out_of_header_space();
        return 0;
    }
    // Every grid offset must be a 32-bit signed number; a dataset without
    // steps still needs room for one.
    const std::int64_t end = first + (v->NumTimes > 1 ? v->NumTimes : 1) * sum;
    if (end > kLargestOffset) {
        v5d_printf("Error: dataset too large for a v5d file (%lld bytes)\n",
                    static_cast<long long>(end));
        return 0;
    }

    for (int i = 0; i < v->NumVars; i++) v->GridSize[i] = static_cast<int>(grid_size[i]);
    v->SumGridSizes = static_cast<int>(sum);

    if (lseek(v->FileDesc, 0, SEEK_SET) != 0) return 0;
    v->CurPos = 0;
    if (!put_items(v)) return 0;

    if (new_file) {
        // The reserve is skipped, not written: it reads as zero bytes once
        // anything lies beyond it, and a file without grids ends before it.
        if (!put_item(v, kEndTag, kReserve)) return 0;
        const off_t reached = lseek(v->FileDesc, kReserve, SEEK_CUR);
        if (reached < 0) return 0;
        v->FirstGridPos = static_cast<int>(reached);
    } else {
        const off_t here = lseek(v->FileDesc, 0, SEEK_CUR);
        if (here < 0) return 0;
        const std::int64_t reserve = v->FirstGridPos - static_cast<std::int64_t>(here) - 8;
        if (reserve < 0) {
            print_out_of_header_space();
            return 0;
        }
        if (!put_item(v, kEndTag, static_cast<int>(reserve))) return 0;
    }
    return 1;
}

int grid_position(const v5dstruct *v, int time, int var) {
    std::int64_t pos = v->FirstGridPos + static_cast<std::int64_t>(time) * v->SumGridSizes;
    for (int i = 0; i < var && i < MAXVARS; i++) pos += v->GridSize[i];
    // An offset that a 32-bit number cannot hold gives -1, which no seek accepts.
    return pos < 0 || pos > kLargestOffset ? -1 : static_cast<int>(pos);
}
