/*
 * v5d.h - the public interface of the v5d library.
 *
 * The v5d library describes a gridded dataset (variables on a rows x columns
 * x levels grid at a number of time steps) in one record, validates it,
 * compresses its grids to 1, 2 or 4 bytes per point, writes and rewrites v5d
 * files, reads v5d files and the older comp5d files, and prints a report of a
 * dataset.  It is written in C++ and callable from C, C++ and Fortran.
 *
 * Conventions for every operation below:
 *   - Results: 1 for success and 0 for failure (a null record where a record
 *     is returned).  A failure prints a one-line reason on standard output
 *     first, unless the contract says otherwise.  The library never ends the
 *     process on bad data.
 *   - Indices: the record-level operations take 0-based time steps and
 *     variables; the simple writing interface and the Fortran-callable
 *     operations count them from 1.
 *   - Grids hold Nr x Nc x Nl single-precision values, row index fastest,
 *     then column, then level: (r, c, k) lies at r + Nr * (c + Nc * k).
 *   - A grid value of 1.0e30 or more is missing.
 *   - Thread safety: a record is used by one thread at a time; different
 *     records are independent.  The compression and calendar operations are
 *     pure.  The simple writing interface and the Fortran-callable operations
 *     share one process-wide current dataset and are for one thread only.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef V5D_H
#define V5D_H

#include <stddef.h>

#if defined(V5D_BUILDING) && defined(__GNUC__)
#define V5D_API __attribute__((visibility("default")))
#else
#define V5D_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- limits, markers and types ---------------------------------------- */

#define MAXVARS      200
#define MAXTIMES     400
#define MAXLEVELS    100
#define MAXROWS      400
#define MAXCOLUMNS   400
#define MAXPROJARGS  100
#define MAXVERTARGS  101
#define MISSING      1.0e35f          /* what expansion writes for a missing point */
#define IS_MISSING(x) ((x) >= 1.0e30) /* a grid value at or above this is missing */

typedef unsigned char  V5Dubyte;
typedef unsigned short V5Dushort;

/* The description of one dataset and of the file that holds it.  Fixed-size
 * tables only; nothing in it is allocated separately. */
typedef struct {
    int   NumTimes, NumVars, Nr, Nc;
    int   Nl[MAXVARS];
    int   LowLev[MAXVARS];
    char  VarName[MAXVARS][10];
    char  Units[MAXVARS][20];
    int   TimeStamp[MAXTIMES];
    int   DateStamp[MAXTIMES];
    float MinVal[MAXVARS];
    float MaxVal[MAXVARS];
    short McFile[MAXTIMES][MAXVARS];
    short McGrid[MAXTIMES][MAXVARS];
    int   VerticalSystem;
    float VertArgs[MAXVERTARGS];
    int   Projection;
    float ProjArgs[MAXPROJARGS];
    int   CompressMode;
    char  FileVersion[10];
    unsigned int FileFormat;
    int   FileDesc;
    char  Mode;
    int   CurPos;
    int   FirstGridPos;
    int   GridSize[MAXVARS];
    int   SumGridSizes;
} v5dstruct;

/* ---- the record ---------------------------------------------------------- */

/* Zeroes the record, then sets Projection and VerticalSystem to -1, every
 * MinVal to MISSING and MaxVal to -MISSING, FileVersion "4.3", CompressMode 1
 * and FileDesc -1. */
V5D_API void       v5dInitStruct(v5dstruct *v);

/* Allocates and initialises a record; null (silently) when out of memory.
 * Release it with v5dFreeStruct. */
V5D_API v5dstruct *v5dNewStruct(void);

/* Releases a record made by v5dNewStruct (or v5dOpenFile with a null record).
 * Does not close its file. */
V5D_API void       v5dFreeStruct(v5dstruct *v);

/* Fills the record with a dataset description: counts, sizes, per-variable
 * levels and names (9 characters kept), stamps, compression, projection with
 * all MAXPROJARGS arguments, vertical system (for system 3 the pressures in mb
 * are converted to heights in km).  Stores no more than the record holds.
 * Does not validate.  Always returns 0. */
V5D_API int        v5dCreateStruct(v5dstruct *v, int numtimes, int numvars, int nr, int nc,
                                   const int nl[], const char varname[][10],
                                   const int timestamp[], const int datestamp[],
                                   int compressmode, int projection, const float proj_args[],
                                   int vertical, const float vert_args[]);

/* Get or set the McIDAS file and grid numbers of one grid (0-based time and
 * var).  1, or 0 after a "Bad time/var argument" message. */
V5D_API int        v5dGetMcIDASgrid(v5dstruct *v, int time, int var, int *mcfile, int *mcgrid);
V5D_API int        v5dSetMcIDASgrid(v5dstruct *v, int time, int var, int mcfile, int mcgrid);

/* Pressure in mb to height in km and back (scale height 7.2 km, surface
 * pressure 1012.5 mb). */
V5D_API float      pressure_to_height(float pressure);
V5D_API float      height_to_pressure(float height);

/* ---- validation and report ----------------------------------------------- */

/* Runs every check on the record, printing one line per fault.  1 when no
 * check failed; 0 when one did or v is null.  Never changes the record. */
V5D_API int        v5dVerifyStruct(const v5dstruct *v);

/* Prints a readable description of the record on standard output. */
V5D_API void       v5dPrintStruct(const v5dstruct *v);

/* ---- calendar (pure, never fail) ----------------------------------------- */

/* Date stamp YYDDD or YYYYDDD to a day number (day 1 = 1 January 1900). */
V5D_API int        v5dYYDDDtoDays(int yyddd);
/* Day number to a date stamp YYYYDDD; inverse of v5dYYDDDtoDays from day 1. */
V5D_API int        v5dDaysToYYDDD(int days);
/* Time stamp HHMMSS to seconds since midnight, and back. */
V5D_API int        v5dHHMMSStoSeconds(int hhmmss);
V5D_API int        v5dSecondsToHHMMSS(int seconds);

/* ---- compression (pure) --------------------------------------------------- */

/* Packs a grid into compdata (nr*nc*nl*compressmode bytes, host order) with
 * per-level scale ga and bias gb (nl entries each), and hands back the grid's
 * smallest and largest non-missing value.  compressmode is 1, 2 or 4 and nl
 * at most MAXLEVELS. */
V5D_API void       v5dCompressGrid(int nr, int nc, int nl, int compressmode, const float data[],
                                   void *compdata, float ga[], float gb[],
                                   float *minval, float *maxval);
/* Expands a packed grid into nr*nc*nl values; missing codes give MISSING. */
V5D_API void       v5dDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                                     const float ga[], const float gb[], float data[]);
/* Bytes of one packed grid of variable var: Nr*Nc*Nl[var]*CompressMode. */
V5D_API int        v5dSizeofGrid(const v5dstruct *v, int time, int var);

/* ---- writing files (0-based time and var) --------------------------------- */

V5D_API int        v5dCreateFile(const char *filename, v5dstruct *v);
V5D_API int        v5dWriteCompressedGrid(const v5dstruct *v, int time, int var,
                                          float ga[], float gb[], void *compdata);
V5D_API int        v5dWriteGrid(v5dstruct *v, int time, int var, const float data[]);
V5D_API int        v5dCloseFile(v5dstruct *v);

/* ---- reading files (0-based time and var) --------------------------------- */

V5D_API v5dstruct *v5dOpenFile(const char *filename, v5dstruct *v);
V5D_API v5dstruct *v5dUpdateFile(const char *filename, v5dstruct *v);
V5D_API int        v5dReadCompressedGrid(v5dstruct *v, int time, int var,
                                         float ga[], float gb[], void *compdata);
V5D_API int        v5dReadGrid(v5dstruct *v, int time, int var, float data[]);

/* ---- simple writing interface (1-based time and var, one current dataset) -- */

V5D_API int        v5dCreate(const char *name, int numtimes, int numvars, int nr, int nc,
                             const int nl[], const char varname[][10],
                             const int timestamp[], const int datestamp[],
                             int compressmode, int projection, const float proj_args[],
                             int vertical, const float vert_args[]);
V5D_API int        v5dCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc,
                                   int nl, const char varname[][10],
                                   const int timestamp[], const int datestamp[],
                                   float northlat, float latinc, float westlon, float loninc,
                                   float bottomhgt, float hgtinc);
V5D_API int        v5dSetUnits(int var, const char *units);
V5D_API int        v5dSetLowLev(const int lowlev[]);
V5D_API int        v5dWrite(int time, int var, const float data[]);
V5D_API int        v5dClose(void);

/* ---- Fortran-callable operations (every argument by reference) ----------- */

V5D_API int v5dcreate_(const char *name, const int *numtimes, const int *numvars,
                       const int *nr, const int *nc, const int nl[], const char *varname,
                       const int times[], const int dates[], const int *compressmode,
                       const int *projection, const float proj_args[],
                       const int *vertical, const float vert_args[]);
V5D_API int v5dcreatesimple_(const char *name, const int *numtimes, const int *numvars,
                             const int *nr, const int *nc, const int *nl, const char *varname,
                             const int times[], const int dates[],
                             const float *northlat, const float *latinc,
                             const float *westlon, const float *loninc,
                             const float *bottomhgt, const float *hgtinc);
V5D_API int v5dsetlowlev_(const int lowlev[]);
V5D_API int v5dsetunits_(const int *var, const char *units);
V5D_API int v5dwrite_(const int *time, const int *var, const float data[]);
V5D_API int v5dmcfile_(const int *time, const int *var, const int *mcfile, const int *mcgrid);
V5D_API int v5dclose_(void);
V5D_API int v5dupdate_(const char *name);
V5D_API int v5dupdatetimes_(const int *numtimes, const int times[], const int dates[]);

#ifdef __cplusplus
}
#endif

#endif /* V5D_H */
