/* v5d_report - prints the description of a v5d (or comp5d) file and the
 * value range of every grid in it: an example of reading files with the
 * library from C.
 *
 *   v5d_report FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <v5d.h>

int main(int argc, char **argv) {
    v5dstruct *v;
    float *grid;
    int t, var, i, n;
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
    for (t = 0; t < v->NumTimes; t++) {
        for (var = 0; var < v->NumVars; var++) {
            float lo = MISSING, hi = -MISSING;
            int missing = 0;
            n = v->Nr * v->Nc * v->Nl[var];
            grid = malloc((size_t)n * sizeof *grid);
            if (!grid || !v5dReadGrid(v, t, var, grid)) {
                free(grid);
                continue;
            }
            for (i = 0; i < n; i++) {
                if (IS_MISSING(grid[i])) { missing++; continue; }
                if (grid[i] < lo) lo = grid[i];
                if (grid[i] > hi) hi = grid[i];
            }
            printf("step %d  %-9.9s  min %-12g max %-12g missing %d of %d\n", t + 1,
                   v->VarName[var], lo, hi, missing, n);
            free(grid);
        }
    }
    v5dCloseFile(v);
    v5dFreeStruct(v);
    return 0;
}
