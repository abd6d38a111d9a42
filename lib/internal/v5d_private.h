/*
 * v5d_private.h - operations shared between the v5d library's sources that
 * are not part of the installed interface.
 */
#ifndef V5D_PRIVATE_H
#define V5D_PRIVATE_H

#include "v5d.h"

namespace v5d_internal {

/* The current dataset of the simple writing interface and of the
 * Fortran-callable operations; null while there is none. */
extern v5dstruct *simple_current;
/* The same for the programs of this project, which only look at it. */
const v5dstruct *simple_dataset();

/* Header writer (header_io.cpp): writes (or rewrites in place when
 * FirstGridPos is set) the header of v to its open file.  1 on success, 0 on
 * failure. */
int write_v5d_header(v5dstruct *v);

/* The refusals of the header writer, made before it writes anything: a
 * comp5d record, an invalid one (each fault printed), a rewrite that does not
 * fit before FirstGridPos, a grid area beyond 32-bit offsets.  1 when the
 * header of v can be written. */
int check_v5d_header(const v5dstruct *v);

/* Opens filename for writing for the operation named `who` (in messages):
 * for a new file (created with permission bits 0666, emptied) or for update
 * (read-write, not created).  A regular file is locked against every other
 * writer first (an exclusive lock of the open file description, released
 * with the close) and only then emptied, so that a file that another writer
 * holds is left as it is.  Results: the descriptor (close-on-exec); -1 when
 * the file cannot be opened (errno says why, nothing printed); -2 when
 * another writer holds it (its message printed). */
enum { OPEN_WRITE_FAILED = -1, OPEN_WRITE_LOCKED = -2 };
int open_for_writing(const char *filename, int create, const char *who);

/* File offset of the grid record of (time, var), both 0-based and in range;
 * -1 when it does not fit 32 bits (v5d_layout.cpp). */
int grid_position(const v5dstruct *v, int time, int var);

/* Header reader (header_io.cpp): reads the header of the file open in v->FileDesc (at its
 * start) into v.  1 on success, 0 on failure. */
int read_v5d_header(v5dstruct *v);

/* Per-level scale and bias for packing a grid, and the grid's extremes. */
void compute_ga_gb(int nr, int nc, int nl, const float data[], int compressmode, float ga[], float gb[], float *minval,
                   float *maxval);

/* comp5d header and grid readers. */
int read_comp_header(int f, v5dstruct *v);
int read_comp_grid(v5dstruct *v, int time, int var, float *ga, float *gb, void *compdata);

/* Bytes of the grid record of var, from its start, that read_comp_grid
 * reads: the McIDAS numbers of that variant, the scales and biases, and the
 * codes without the padding that follows them. */
long long comp_grid_read_bytes(const v5dstruct *v, int var);

/* Small helpers with internal linkage, so that no instance of a template
 * of the standard library becomes a symbol of the library. */

/* Entries of a table of `size` that a count reaches: the count clamped to
 * 0..size (a record may hold counts beyond its tables). */
static inline int table_entries(int count, int size) { return count < 0 ? 0 : count > size ? size : count; }

/* Levels in use by the first nvars variables: the highest LowLev + Nl, at
 * least 0 and at most the MAXVERTARGS entries of VertArgs.  The sums are
 * 64-bit so that a huge LowLev cannot wrap into a small or negative count. */
static inline int levels_in_use(const v5dstruct *v, int nvars) {
    long long top = 0;
    for (int i = 0; i < nvars; i++) {
        const long long level = static_cast<long long>(v->LowLev[i]) + v->Nl[i];
        if (level > top) top = level;
    }
    return top > MAXVERTARGS ? MAXVERTARGS : static_cast<int>(top);
}

}  // namespace v5d_internal

#endif /* V5D_PRIVATE_H */
