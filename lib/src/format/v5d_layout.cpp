// v5d_layout.cpp - the item table's lookup, the checked size arithmetic of
// the record, and the place of every grid record.

#include "v5d_layout.h"
#include "v5d_private.h"

namespace {

using i64 = std::int64_t;

i64 magnitude(i64 x) { return x < 0 ? -x : x; }

}  // namespace

namespace v5d_internal {

const HeaderItem *find_header_item(int tag) {
    for (const HeaderItem &item : kHeaderItems)
        if (item.tag == tag) return &item;
    return nullptr;
}

i64 product_bound(i64 a, i64 b, i64 c, i64 d, i64 limit) {
    const i64 factors[] = {a, b, c, d};
    i64 bound = 1;
    for (const i64 f : factors) {
        bound *= f == 0 ? 1 : magnitude(f);  // both at most 2^31
        if (bound > limit) return -1;
    }
    return bound;
}

bool grid_record_fits(int nr, int nc, int nl, int mode) {
    const i64 codes = product_bound(nr, nc, nl, mode);
    return codes >= 0 && offset_fits(codes + 8 * (nl == 0 ? 1 : magnitude(nl)));
}

bool record_grid_area_fits(const v5dstruct *v) {
    if (v->FirstGridPos < 0 || v->NumVars > MAXVARS) return false;
    i64 step = 0;
    for (int i = 0; i < v->NumVars; i++) {
        step += magnitude(v->GridSize[i]);
        if (!offset_fits(step)) return false;
    }
    if (magnitude(v->SumGridSizes) > step) step = magnitude(v->SumGridSizes);
    return offset_fits(grid_area_end(v->FirstGridPos, step, v->NumTimes));
}

int grid_position(const v5dstruct *v, int time, int var) {
    i64 pos = v->FirstGridPos + static_cast<i64>(time) * v->SumGridSizes;
    for (int i = 0; i < var && i < MAXVARS; i++) pos += v->GridSize[i];
    // An offset that a 32-bit number cannot hold gives -1, which no seek accepts.
    return offset_fits(pos) ? static_cast<int>(pos) : -1;
}

}  // namespace v5d_internal
