/*
 * v5d_private.h - operations shared between the v5d library's sources that
 * are not part of the installed interface.
 */
#ifndef V5D_PRIVATE_H
#define V5D_PRIVATE_H

#include "v5d.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The current dataset of the simple writing interface and of the
 * Fortran-callable operations; null while there is none. */
extern v5dstruct *Simple;

/* Header writer: writes (or rewrites in place when FirstGridPos is set) the
 * header of v to its open file.  1 on success, 0 on failure. */
int write_v5d_header(v5dstruct *v);

/* File offset of the grid record of (time, var), both 0-based and in range. */
int grid_position(const v5dstruct *v, int time, int var);

/* Header reader: reads the header of the file open in v->FileDesc (at its
 * start) into v.  1 on success, 0 on failure. */
int read_v5d_header(v5dstruct *v);

/* Per-level scale and bias for packing a grid, and the grid's extremes. */
void compute_ga_gb(int nr, int nc, int nl, const float data[], int compressmode,
                   float ga[], float gb[], float *minval, float *maxval);

/* comp5d header and grid readers. */
int read_comp_header(int f, v5dstruct *v);
int read_comp_grid(v5dstruct *v, int time, int var, float *ga, float *gb, void *compdata);

#ifdef __cplusplus
}
#endif

#endif /* V5D_PRIVATE_H */
