/* v5d_report - prints the description of a v5d (or comp5d) file and the
 * value range of every grid in it: an example of reading files with the
 * library from C.
 *
 *   v5d_report FILE
 *
 * A header can claim anything: the counts are kept within the record's
 * tables and a grid's size is computed only for counts within the library's
 * limits, so that a malformed file never makes the program allocate a
 * negative or overflowing size.  (gridcube-info is the installed inspector.)
 */
#include <stdio.h>
#include <stdlib.h>
#include <v5d.h>

/* Points of one grid of var, or 0 when its counts lie outside the limits. */
static size_t grid_points(const v5dstruct *v, int var) {
    if (v->Nr < 1 || v->Nr > MAXROWS || v->Nc < 1 || v->Nc > MAXCOLUMNS) return 0;
    if (v->Nl[var] < 1 || v->Nl[var] > MAXLEVELS) return 0;
    return (size_t)v->Nr * (size_t)v->Nc * (size_t)v->Nl[var];
}

int main(int argc, char **argv) {
    v5dstruct *v;
    float *grid;
    int t, var, numtimes, numvars;
    size_t i, n;
    if (argc != 2) {
        fprintf(stderr, "usage: v5d_report FILE\n");
        return 1;
    }
    v = v5dOpenFile(argv[1], NULL);
    if (!v) {
        fprintf(stderr, "v5d_report: cannot open %s as a v5d file\n", argv[1]);
        return 1;
    }
    v5dPrintStruct(v);
    printf("\n\nGrids:\n");
    numtimes = v->NumTimes < 0 ? 0 : v->NumTimes > MAXTIMES ? MAXTIMES : v->NumTimes;
    numvars = v->NumVars < 0 ? 0 : v->NumVars > MAXVARS ? MAXVARS : v->NumVars;
    for (t = 0; t < numtimes; t++) {
        for (var = 0; var < numvars; var++) {
            float lo = MISSING, hi = -MISSING;
            size_t missing = 0;
            n = grid_points(v, var);
            if (n == 0) {
                printf("step %d  %-9.9s  bad grid size: %d x %d x %d\n", t + 1, v->VarName[var], v->Nr, v->Nc,
                       v->Nl[var]);
                continue;
            }
            grid = malloc(n * sizeof *grid);
            if (!grid || !v5dReadGrid(v, t, var, grid)) {
                free(grid);
                continue;
            }
            for (i = 0; i < n; i++) {
                if (IS_MISSING(grid[i])) {
                    missing++;
                    continue;
                }
                if (grid[i] < lo) lo = grid[i];
                if (grid[i] > hi) hi = grid[i];
            }
            printf("step %d  %-9.9s  min %-12g max %-12g missing %zu of %zu\n", t + 1, v->VarName[var], lo, hi, missing,
                   n);
            free(grid);
        }
    }
    v5dCloseFile(v);
    v5dFreeStruct(v);
    return 0;
}
