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
 * This header compiles as C99 and as C++.  In C before C23 a name table
 * declared char names[N][10] does not convert silently to the
 * const char varname[][10] of the operations below (-Wpedantic warns about
 * arrays with different qualifiers): declare the table const, or pass
 * (const char (*)[10])names.
 */
#ifndef V5D_H
#define V5D_H

/* The interface keeps the columns it is laid out in. */
/* clang-format off */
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
 * and FileDesc -1.  A null v is ignored. */
V5D_API void       v5dInitStruct(v5dstruct *v);

/* Allocates and initialises a record; null (silently) when out of memory.
 * Release it with v5dFreeStruct. */
V5D_API v5dstruct *v5dNewStruct(void);

/* Releases a record made by v5dNewStruct (or v5dOpenFile with a null record).
 * Does not close its file.  A null v is ignored. */
V5D_API void       v5dFreeStruct(v5dstruct *v);

/* Fills the record with a dataset description: counts, sizes, per-variable
 * levels (LowLev set to 0) and names, stamps, compression, projection with
 * all MAXPROJARGS arguments, vertical system with all MAXVERTARGS arguments.
 * A name is copied as at most 10 bytes, NUL-filled after its end, and its
 * tenth byte is then set to NUL: 9 characters are kept.  For vertical system
 * 3, vert_args holds pressures in mb: the first (largest nl) entries are
 * stored as heights in km (pressure_to_height), a pressure of 1.0e-6 or less
 * as 0.0, and the entries after them keep their values.  Units, value ranges,
 * McIDAS numbers, FileVersion and the file fields are not touched.
 * NumVars and NumTimes keep the counts given, even beyond the limits, so that
 * validation reports them; the tables receive at most MAXVARS variables,
 * MAXTIMES stamps and MAXVERTARGS converted levels.  Prints nothing, does not
 * validate.  Always returns 0 (also for a null v, which is ignored). */
V5D_API int        v5dCreateStruct(v5dstruct *v, int numtimes, int numvars, int nr, int nc,
                                   const int nl[], const char varname[][10],
                                   const int timestamp[], const int datestamp[],
                                   int compressmode, int projection, const float proj_args[],
                                   int vertical, const float vert_args[]);

/* Get or set the McIDAS file and grid numbers of one grid (0-based time and
 * var).  Set keeps the low 16 bits of each number; Get widens them with their
 * sign (a null mcfile or mcgrid is skipped).  A time outside 0..NumTimes-1
 * prints "Bad time argument to <name>: <time>", otherwise a var outside
 * 0..NumVars-1 prints "Bad var argument to <name>: <var>"; either gives 0 and
 * reads or stores nothing.  An index beyond the tables (MAXTIMES, MAXVARS) is
 * refused the same way even when the counts are larger.  0 silently for a
 * null v; 1 on success. */
V5D_API int        v5dGetMcIDASgrid(v5dstruct *v, int time, int var, int *mcfile, int *mcgrid);
V5D_API int        v5dSetMcIDASgrid(v5dstruct *v, int time, int var, int mcfile, int mcgrid);

/* Pressure in mb to height in km and back (scale height 7.2 km, surface
 * pressure 1012.5 mb), computed in double and rounded to float.
 * pressure_to_height uses the float nearest to 7.2 (the heights stored in
 * files were always made that way), height_to_pressure the exact 7.2, so a
 * round trip may differ in the last digit (500 -> 5.0801015 -> 500.00003).
 * The argument is not examined: pressure 0 gives an infinite height, a
 * negative pressure a NaN. */
V5D_API float      pressure_to_height(float pressure);
V5D_API float      height_to_pressure(float height);

/* ---- validation and report ----------------------------------------------- */

/* Runs every check on the record, in a fixed order, printing one line on
 * standard output per fault and going on after it: counts of variables and
 * steps, names, order of the steps, rows, columns, levels of each variable,
 * compression, vertical system and its levels (at most one message),
 * projection and its arguments.  NaN values fail no comparison.  For counts
 * beyond the limits the excess is reported and only the entries the record
 * holds are examined (at most MAXVARS variables, MAXTIMES steps, MAXVERTARGS
 * levels).  A name that fills its 10 bytes is printed as those 10 bytes.
 * 1 when no check failed; 0 when one did or v is null (nothing printed).
 * Never changes the record. */
V5D_API int        v5dVerifyStruct(const v5dstruct *v);

/* Prints a readable description of the record on standard output: format
 * and version, compression, header size, the size of v5dstruct, the
 * variables, the time steps with their weekdays, the vertical system and the
 * projection.  Texts are printed up to their first NUL and at most their
 * field width.  Counts beyond the limits are printed as they are, but only
 * the entries the record holds are listed (at most MAXVARS variables,
 * MAXTIMES steps, MAXVERTARGS levels).  The weekday of a date stamp whose day
 * number is negative is taken from the non-negative remainder ((d % 7) + 7) % 7
 * and is that of the proleptic Gregorian calendar.  A null v prints nothing. */
V5D_API void       v5dPrintStruct(const v5dstruct *v);

/* ---- calendar (pure, never fail) ----------------------------------------- */

/* Date stamp YYDDD or YYYYDDD to a day number (day 1 = 1 January 1900).
 * Y of 1900 or more is the year itself, 50..1899 is 1900 + Y, 49 or less is
 * 2000 + Y; the day part is added as it is, so 0 or more than 366 runs into
 * the neighbouring year.  Defined for every int. */
V5D_API int        v5dYYDDDtoDays(int yyddd);
/* Day number to a date stamp YYYYDDD (year * 1000 + day of the year, 1..366);
 * inverse of v5dYYDDDtoDays from day 1 on.  Day numbers below 1 continue the
 * Gregorian calendar backwards (day 0 is 1899365, year 0 is a leap year, a
 * negative year gives year * 1000 + day of the year, e.g. -990 for day 10 of
 * year -1); those stamps do not read back with v5dYYDDDtoDays.  Defined for
 * every int; a year beyond 2147483 wraps modulo 2^32. */
V5D_API int        v5dDaysToYYDDD(int days);
/* Time stamp HHMMSS to seconds since midnight, and back.  Minutes and
 * seconds above 59 add their value; hours are not reduced modulo 24.  Defined
 * for every int; a stamp beyond the int range wraps modulo 2^32. */
V5D_API int        v5dHHMMSStoSeconds(int hhmmss);
V5D_API int        v5dSecondsToHHMMSS(int seconds);

/* ---- compression (pure) --------------------------------------------------- */

/* Packs a grid into compdata (nr*nc*nl*compressmode bytes, host order) with
 * per-level scale ga and bias gb (nl entries each), and hands back the grid's
 * smallest and largest non-missing value.  compressmode is 1, 2 or 4 and nl
 * at most MAXLEVELS; prints nothing.  Any other compressmode is a
 * programming error: unless every level is constant or empty, the assertion
 * "compressmode==4" fails (message on standard error) and the process
 * aborts. */
V5D_API void       v5dCompressGrid(int nr, int nc, int nl, int compressmode, const float data[],
                                   void *compdata, float ga[], float gb[],
                                   float *minval, float *maxval);
/* Expands a packed grid into nr*nc*nl values; missing codes give MISSING.
 * Prints nothing, cannot fail. */
V5D_API void       v5dDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                                     const float ga[], const float gb[], float data[]);
/* Bytes of one packed grid of variable var: Nr*Nc*Nl[var]*CompressMode,
 * without its scales and biases.  time is not used and var not checked
 * against NumVars; a var outside 0..MAXVARS-1, or a size beyond the int
 * range, gives 0.  Prints nothing. */
V5D_API int        v5dSizeofGrid(const v5dstruct *v, int time, int var);

/* ---- writing files (0-based time and var) --------------------------------- */

/* Creates (or truncates) filename, mode 0666 less the umask, and writes the
 * header of the filled record v, whose FirstGridPos must be 0.  The record is
 * validated before the file is opened: a refused record (its faults printed,
 * or a dataset whose grid area would end beyond 2^31 - 1 bytes) neither
 * creates nor truncates anything and leaves v with FileDesc -1 and Mode 'w'
 * (v5dCloseFile then reports the faults again and gives 0).  A regular file
 * is locked against other writers before it is truncated: while another
 * open of it (in any process) writes it, the call prints "Error in
 * v5dCreateFile: NAME is being written by another process" and leaves the
 * file untouched.  The lock ends when the file is closed; where the file
 * system cannot lock, the file is written without one.  The header leaves a
 * reserve of 10000 bytes for its later rewrite; the grid area follows it.
 * 1 on success.  0 when the open failed or was refused (FileDesc -1, Mode
 * 0), when the record was refused, or when the header was not written (the
 * file stays created and open, Mode 'w': close it). */
V5D_API int        v5dCreateFile(const char *filename, v5dstruct *v);

/* Writes one packed grid (0-based time and var) at its fixed place: Nl[var]
 * scales ga, Nl[var] biases gb, and Nr*Nc*Nl[var] codes of CompressMode
 * bytes each in host order.  ga, gb and compdata are byte-swapped in place
 * during the call and restored before it returns.  1 on success; 0 with a
 * message when the record is not open for writing, is a comp5d record, has
 * no header written, the indices are out of range, or the seek or a write
 * fails (the record may then be partly written). */
V5D_API int        v5dWriteCompressedGrid(const v5dstruct *v, int time, int var,
                                          float ga[], float gb[], void *compdata);

/* Compresses a grid of Nr*Nc*Nl[var] values (0-based time and var), lowers
 * MinVal[var] and raises MaxVal[var] to the grid's non-missing extremes
 * (before the write, so they stand if it fails), and writes it as
 * v5dWriteCompressedGrid does.  Also refuses a CompressMode other than 1, 2
 * or 4 and grid sizes beyond the limits, packing nothing.  1 or 0. */
V5D_API int        v5dWriteGrid(v5dstruct *v, int time, int var, const float data[]);

/* Open for writing: rewrites the header in place (now with the value
 * ranges, units and lowest levels) and closes the file; the result is that
 * of the rewrite, and the file is closed either way.  A header that no
 * longer fits before the grid area is refused whole, so the file keeps its
 * previous header.  Open for reading: closes, result 1.  Afterwards FileDesc
 * is -1 and Mode 0.  No file open (or v null): "Error in v5dCloseFile: bad
 * v5dstruct argument", result 0, record unchanged.
 * The record itself is not released. */
V5D_API int        v5dCloseFile(v5dstruct *v);

/* ---- reading files (0-based time and var) --------------------------------- */

/* Opens a v5d file (or an older comp5d file, recognised by its first word)
 * for reading and fills v from its header; v null: a record is allocated
 * (release it with v5dFreeStruct), otherwise v is initialised first.  The
 * header's faults are reported by validation and the file opens all the
 * same; a malformed header (unreadable item, item length or argument count
 * not its own, index outside its table, more than MAXVARS variables, grids
 * beyond 32-bit file offsets, a projection outside 0..5) fails with a
 * one-line message.  Null on failure; a missing file gives null silently.
 * On failure the file is closed, an allocated record released, and a given
 * record left with FileDesc -1 and Mode 0.  Close with v5dCloseFile. */
V5D_API v5dstruct *v5dOpenFile(const char *filename, v5dstruct *v);

/* Opens an existing v5d file for reading and writing and fills v from its
 * header (v null: a record is allocated; a given record is not initialised,
 * so fields the header does not set keep their values).  Grids can then be
 * written with v5dWriteGrid and v5dWriteCompressedGrid; v5dCloseFile rewrites
 * the header in place.  comp5d files are refused with a message.  The file
 * is locked against other writers as v5dCreateFile locks it; while another
 * open writes it, the call prints "Error in v5dUpdateFile: NAME is being
 * written by another process".  Null on failure, as v5dOpenFile. */
V5D_API v5dstruct *v5dUpdateFile(const char *filename, v5dstruct *v);

/* Reads the grid of (time, var) as stored: Nl[var] scales into ga, Nl[var]
 * biases into gb, and Nr*Nc*Nl[var] codes of CompressMode bytes each into
 * compdata, in host order.  1, or 0 after a one-line message: time or var
 * outside the dataset, a variable of fewer than 1 or more than MAXLEVELS
 * levels, a CompressMode other than 1, 2 or 4, or a grid that is not all in
 * the file (for a comp5d file that last one gives 0 without a message).
 * The record is measured against the file's length before anything is read,
 * so a header that claims more than the file holds is refused without
 * touching the caller's arrays.  A failed read leaves the record usable.  For a comp5d file of the McIDAS
 * variant it also stores the grid's McIDAS numbers. */
V5D_API int        v5dReadCompressedGrid(v5dstruct *v, int time, int var,
                                         float ga[], float gb[], void *compdata);

/* Reads the grid of (time, var) and expands it into Nr*Nc*Nl[var] values in
 * grid order, MISSING for missing points.  1, or 0 after a one-line message,
 * for the reasons of v5dReadCompressedGrid (checked before any allocation)
 * or when the packed grid's buffer cannot be allocated.  A compress-4 grid
 * of a v5d file is read straight into data, without a buffer. */
V5D_API int        v5dReadGrid(v5dstruct *v, int time, int var, float data[]);

/* ---- simple writing interface (1-based time and var, one current dataset) -- */

/* Makes a new current dataset, fills it as v5dCreateStruct does and creates
 * its file as v5dCreateFile does (validation messages included).  1 on
 * success.  On failure prints "Error in v5dCreateSimpleFile: unable to
 * create NAME" after the reason and returns 0; the dataset stays current
 * (call v5dClose), except when no memory was available ("Error in
 * v5dCreate: out of memory"), when there is none.  A dataset current before
 * is neither closed nor released. */
V5D_API int        v5dCreate(const char *name, int numtimes, int numvars, int nr, int nc,
                             const int nl[], const char varname[][10],
                             const int timestamp[], const int datestamp[],
                             int compressmode, int projection, const float proj_args[],
                             int vertical, const float vert_args[]);
/* v5dCreate for a latitude/longitude grid: nl levels for every variable,
 * 1 byte per point, projection 1 with ProjArgs northlat, westlon, latinc,
 * loninc (note the argument order), vertical system 1 with VertArgs
 * bottomhgt, hgtinc (km); every other argument entry 0. */
V5D_API int        v5dCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc,
                                   int nl, const char varname[][10],
                                   const int timestamp[], const int datestamp[],
                                   float northlat, float latinc, float westlon, float loninc,
                                   float bottomhgt, float hgtinc);
/* Unit text of variable var (1-based) of the current dataset; at most 19
 * characters are kept.  Reaches the file when it is closed.  1, or 0 after
 * "Error: must call v5dCreate before v5dSetUnits" (no current dataset) or
 * "Error: bad variable number in v5dSetUnits" (var outside 1..NumVars). */
V5D_API int        v5dSetUnits(int var, const char *units);
/* Lowest level of each of the NumVars variables of the current dataset (at
 * most MAXVARS entries are read).  Not examined here: validation judges them
 * at v5dClose.  1, or 0 after "Error: must call v5dCreate before
 * v5dSetLowLev" without a current dataset. */
V5D_API int        v5dSetLowLev(const int lowlev[]);
/* Writes the grid of step time and variable var (both 1-based) of the
 * current dataset, as v5dWriteGrid does, with its result.  Refused with 0
 * and nothing written: no current dataset ("Error: must call v5dCreate
 * before v5dWrite"), time outside 1..NumTimes ("Error in v5dWrite: bad
 * timestep number: TIME"), var outside 1..NumVars ("Error in v5dWrite: bad
 * variable number: VAR"). */
V5D_API int        v5dWrite(int time, int var, const float data[]);
/* Closes the current dataset's file as v5dCloseFile does and releases the
 * dataset whatever that gave; there is no current dataset afterwards.  The
 * result is that of the close; 0 after "Error: v5dClose: no file to close"
 * without a current dataset. */
V5D_API int        v5dClose(void);

/* ---- Fortran-callable operations (every argument by reference) ----------- */

/* Called from Fortran by the name without the underscore (v5dcreate, ...),
 * as INTEGER functions: 1 on success, 0 on failure.  INTEGER is int, REAL is
 * float, time step and variable numbers are 1-based, and the numbers in the
 * messages below are the 1-based ones given.  They work on the current
 * dataset of the simple writing interface and are for one thread only.
 *
 * Character arguments are blank-padded Fortran strings.  A file name is its
 * characters before the first blank, at most 99; a units text likewise, at
 * most 19.  The hidden length arguments that Fortran compilers append are
 * not read, so a string that fills its whole declared length without a
 * trailing blank is read on past it up to a blank, a NUL or the bound: give
 * names room for a blank (e.g. CHARACTER*100).  A C caller may end a string
 * with a NUL.  varname is a CHARACTER*10 array, numvars x 10 characters back
 * to back: of each element the first 9 characters make the name (up to a
 * NUL), its trailing blanks removed, leading and inner blanks kept. */

/* Checks the arguments, then returns v5dCreate(name, the scalar values, nl,
 * the trimmed names, times, dates, ..., proj_args, vertical, vert_args).
 * nl has numvars entries, times and dates numtimes, proj_args MAXPROJARGS,
 * vert_args MAXVERTARGS.  The checks run in this order; the first fault
 * prints its line and gives 0, with nothing created and the current dataset
 * unchanged:
 *   numtimes < 1               "Error: numtimes invalid"
 *   numvars < 1                "Error: numvars invalid"
 *   numvars > MAXVARS          "Error: numvars invalid: N (maximum is 200)"
 *   nr < 2, nc < 2             "Error: nr invalid", "Error: nc invalid"
 *   every nl(i) < 1            "Error: nl(i) invalid"
 *   then every empty name      "Error: unitialized varname(i)"
 *   then per step, times(i) < 0 before dates(i) < 0
 *                              "Error: times(i) invalid", "Error: dates(i) invalid"
 *   compressmode not 1, 2, 4   "Error: compressmode invalid"
 *   projection not 0..5        "Error: projection invalid"
 *   projection 1, proj_args(1..4) >= 1.0e30 in turn
 *                              "Error: northlat (proj_args(1)) invalid", then
 *                              westlon (proj_args(2)), latinc (proj_args(3)),
 *                              loninc (proj_args(4)) in the same form
 *   other projections, the first of the leading 4 (projection 0), 6 (2),
 *   5 (3), 7 (4) or 4 (5) proj_args >= 1.0e30
 *                              "Error: proj_args(i) invalid"
 *   vertical not 0..3          "Error: vertical invalid"
 *   vertical 0 or 1, vert_args(1) then (2) >= 1.0e30
 *                              "Error: bottomhgt (vert_args(1)) invalid",
 *                              "Error: hgtinc (vert_args(2)) invalid"
 *   vertical 2 or 3, the first of vert_args(1..largest nl) >= 1.0e30 (at
 *   most MAXVERTARGS are read)  "Error: vert_args(i) invalid"
 * A NaN passes these checks.  The upper limits and the order of the stamps
 * are judged by the validation of v5dCreate, whose messages and result
 * follow; a refusal there leaves the dataset current (call v5dclose_). */
V5D_API int v5dcreate_(const char *name, const int *numtimes, const int *numvars,
                       const int *nr, const int *nc, const int nl[], const char *varname,
                       const int times[], const int dates[], const int *compressmode,
                       const int *projection, const float proj_args[],
                       const int *vertical, const float vert_args[]);

/* v5dcreate_ for a latitude/longitude grid: nl levels for every variable,
 * compressmode 1, projection 1 with proj_args (northlat, westlon, latinc,
 * loninc) -- latinc comes before westlon among the arguments --, vertical 1
 * with vert_args (bottomhgt, hgtinc), every other entry 0.  Checks, messages
 * and result are those of v5dcreate_ (a latinc of 1.0e30 gives "Error:
 * latinc (proj_args(3)) invalid"). */
V5D_API int v5dcreatesimple_(const char *name, const int *numtimes, const int *numvars,
                             const int *nr, const int *nc, const int *nl, const char *varname,
                             const int times[], const int dates[],
                             const float *northlat, const float *latinc,
                             const float *westlon, const float *loninc,
                             const float *bottomhgt, const float *hgtinc);

/* v5dSetLowLev: lowlev(1..NumVars) become the lowest levels, unchecked
 * (validation judges them at v5dclose_).  1, or 0 after "Error: must call
 * v5dCreate before v5dSetLowLev" without a current dataset. */
V5D_API int v5dsetlowlev_(const int lowlev[]);

/* v5dSetUnits for variable var with the units text taken from the Fortran
 * string as described above; its messages and result. */
V5D_API int v5dsetunits_(const int *var, const char *units);

/* v5dWrite of data(nr, nc, nl) for step time and variable var: 0 after
 * "Error: must call v5dCreate before v5dWrite", "Error in v5dWrite: bad
 * timestep number: TIME" or "Error in v5dWrite: bad variable number: VAR",
 * with nothing written; otherwise the result of v5dWriteGrid. */
V5D_API int v5dwrite_(const int *time, const int *var, const float data[]);

/* Stores the McIDAS file and grid numbers of grid (time, var), each as its
 * low 16 bits (v5d files do not keep them).  1; 0 after "Bad time argument
 * to v5dSetMcIDASgrid: TIME" (time outside 1..NumTimes) or, next, "Bad var
 * argument to v5dSetMcIDASgrid: VAR" (var outside 1..NumVars); 0 without a
 * message when there is no current dataset. */
V5D_API int v5dmcfile_(const int *time, const int *var, const int *mcfile, const int *mcgrid);

/* v5dClose: rewrites the header of a file open for writing, closes the file
 * and releases the current dataset; the result of the close.  0 after
 * "Error: v5dClose: no file to close" without a current dataset. */
V5D_API int v5dclose_(void);

/* Opens the existing v5d file name for reading and writing (never creates
 * it), makes it the current dataset and reads its header; v5dwrite_ then
 * writes grids into it and v5dclose_ rewrites its header.  A new record is
 * made current first; a dataset current before is neither closed nor
 * released.  1 on success.  0 without a message of its own when no memory
 * is available (no current dataset then) or the file cannot be opened (the
 * new record stays current, without a file); 0 after "Error in v5dupdate:
 * NAME is being written by another process" when another open writes it
 * (locked as v5dCreateFile locks; the new record stays current, without a
 * file).  0 after the header reader's
 * message when the header cannot be read, or the file is a comp5d file: the
 * file is closed untouched and the record stays current, without a file.
 * After a 0, v5dclose_ releases the record (printing "Error in
 * v5dCloseFile: bad v5dstruct argument" and giving 0). */
V5D_API int v5dupdate_(const char *name);

/* Replaces the number of time steps and the time and date stamps of the
 * current dataset (any current dataset, usually one from v5dupdate_).  Every
 * check comes before any change, so a refusal leaves the dataset as it was:
 *   no current dataset   "Error: must call v5dupdate before v5dupdatetimes"
 *   numtimes < 1         "Error: v5dupdatetimes: numtimes invalid: N"
 *   numtimes > MAXTIMES  "Error: v5dupdatetimes: numtimes invalid: N (maximum is 400)"
 *   per step i, a negative time, else a negative date
 *                        "Error: v5dupdatetimes: times(i) invalid: T",
 *                        "Error: v5dupdatetimes: dates(i) invalid: D"
 * each giving 0.  Otherwise 1: the stamps reach the file when v5dclose_
 * rewrites its header, and grids of added steps take their places after the
 * steps already in the file. */
V5D_API int v5dupdatetimes_(const int *numtimes, const int times[], const int dates[]);

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif /* V5D_H */
