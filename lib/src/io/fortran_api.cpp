// fortran_api.cpp - the writing operations in the form that Fortran programs
// call: lower-case link names with one trailing underscore, every argument by
// reference, INTEGER results 1 or 0, 1-based time steps and variables.  They
// work on the same current dataset (simple_current) as the simple writing interface.
//
// Character arguments are blank-padded Fortran strings.  A string ends at its
// first blank (or at a NUL, which a C caller may pass), within a fixed bound.
// The hidden length arguments that Fortran compilers append are not read:
// the prototypes of v5d.h do not carry them, so callers from C pass none.

#include "v5d_private.h"
#include "messages.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace v5d_internal;

namespace {

// Longest file name and units text taken from a Fortran string.
constexpr int kMaxNameChars = 99;
constexpr int kMaxUnitsChars = 19;

// Characters of a CHARACTER*10 variable name that make the name.
constexpr int kVarNameField = 10;
constexpr int kVarNameChars = 9;

// Copies the characters of a Fortran string before its first blank (or NUL),
// at most `max` of them, into dst (max + 1 bytes) and ends it with a NUL.
void take_word(const char *src, int max, char *dst) {
    int n = 0;
    while (n < max && src[n] != ' ' && src[n] != '\0') {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
}

// Variable name i of a CHARACTER*10 array: its first 9 characters (up to a
// NUL) without the trailing blanks; leading and inner blanks stay.
void take_varname(const char *varname, int i, char dst[kVarNameField]) {
    const char *src = varname + static_cast<std::size_t>(i) * kVarNameField;
    int n = 0;
    while (n < kVarNameChars && src[n] != '\0') {
        dst[n] = src[n];
        n++;
    }
    while (n > 0 && dst[n - 1] == ' ') n--;
    std::memset(dst + n, 0, static_cast<std::size_t>(kVarNameField - n));
}

bool missing(float x) { return IS_MISSING(x); }

// Leading projection arguments that must be present, for the projections
// other than 1 (which names each of its four in its messages).
int leading_proj_args(int projection) {
    switch (projection) {
    case 0: return 4;
    case 2: return 6;
    case 3: return 5;
    case 4: return 7;
    case 5: return 4;
    default: return 0;
    }
}

// The checks of v5dcreate_ in their order; prints the first fault and gives
// false, or fills names with the trimmed variable names and gives true.
bool create_arguments_ok(int numtimes, int numvars, int nr, int nc, const int nl[], const char *varname,
                         const int times[], const int dates[], int compressmode, int projection,
                         const float proj_args[], int vertical, const float vert_args[],
                         char names[MAXVARS][kVarNameField]) {
    if (numtimes < 1) {
        v5d_printf("Error: numtimes invalid\n");
        return false;
    }
    if (numvars < 1) {
        v5d_printf("Error: numvars invalid\n");
        return false;
    }
    // The name table holds MAXVARS entries: refuse more before copying any.
    if (numvars > MAXVARS) {
        v5d_printf("Error: numvars invalid: %d (maximum is %d)\n", numvars, MAXVARS);
        return false;
    }
    if (nr < 2) {
        v5d_printf("Error: nr invalid\n");
        return false;
    }
    if (nc < 2) {
        v5d_printf("Error: nc invalid\n");
        return false;
    }
    int maxnl = 0;
    for (int i = 0; i < numvars; i++) {
        if (nl[i] < 1) {
            v5d_printf("Error: nl(%d) invalid\n", i + 1);
            return false;
        }
        if (nl[i] > maxnl) maxnl = nl[i];
    }
    for (int i = 0; i < numvars; i++) {
        take_varname(varname, i, names[i]);
        if (names[i][0] == '\0') {
            v5d_printf("Error: unitialized varname(%d)\n", i + 1);
            return false;
        }
    }
    for (int i = 0; i < numtimes; i++) {
        if (times[i] < 0) {
            v5d_printf("Error: times(%d) invalid\n", i + 1);
            return false;
        }
        if (dates[i] < 0) {
            v5d_printf("Error: dates(%d) invalid\n", i + 1);
            return false;
        }
    }
    if (compressmode != 1 && compressmode != 2 && compressmode != 4) {
        v5d_printf("Error: compressmode invalid\n");
        return false;
    }
    if (projection < 0 || projection > 5) {
        v5d_printf("Error: projection invalid\n");
        return false;
    }
    if (projection == 1) {
        static const char *const kProj1Messages[4] = {
            "Error: northlat (proj_args(1)) invalid\n",
            "Error: westlon (proj_args(2)) invalid\n",
            "Error: latinc (proj_args(3)) invalid\n",
            "Error: loninc (proj_args(4)) invalid\n",
        };
        for (int i = 0; i < 4; i++) {
            if (missing(proj_args[i])) {
                v5d_printf("%s", kProj1Messages[i]);
                return false;
            }
        }
    } else {
        const int n = leading_proj_args(projection);
        for (int i = 0; i < n; i++) {
            if (missing(proj_args[i])) {
                v5d_printf("Error: proj_args(%d) invalid\n", i + 1);
                return false;
            }
        }
    }
    if (vertical < 0 || vertical > 3) {
        v5d_printf("Error: vertical invalid\n");
        return false;
    }
    if (vertical == 0 || vertical == 1) {
        if (missing(vert_args[0])) {
            v5d_printf("Error: bottomhgt (vert_args(1)) invalid\n");
            return false;
        }
        if (missing(vert_args[1])) {
            v5d_printf("Error: hgtinc (vert_args(2)) invalid\n");
            return false;
        }
    } else {
        // The caller's array has MAXVERTARGS entries; a larger level count
        // is refused by the dataset's validation, not read past here.
        const int m = maxnl < MAXVERTARGS ? maxnl : MAXVERTARGS;
        for (int i = 0; i < m; i++) {
            if (missing(vert_args[i])) {
                v5d_printf("Error: vert_args(%d) invalid\n", i + 1);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int v5dcreate_(const char *name, const int *numtimes, const int *numvars, const int *nr, const int *nc, const int nl[],
               const char *varname, const int times[], const int dates[], const int *compressmode,
               const int *projection, const float proj_args[], const int *vertical, const float vert_args[]) {
    char filename[kMaxNameChars + 1];
    take_word(name, kMaxNameChars, filename);

    char names[MAXVARS][kVarNameField];
    if (!create_arguments_ok(*numtimes, *numvars, *nr, *nc, nl, varname, times, dates, *compressmode, *projection,
                             proj_args, *vertical, vert_args, names)) {
        return 0;
    }
    return v5dCreate(filename, *numtimes, *numvars, *nr, *nc, nl, names, times, dates, *compressmode, *projection,
                     proj_args, *vertical, vert_args);
}

int v5dcreatesimple_(const char *name, const int *numtimes, const int *numvars, const int *nr, const int *nc,
                     const int *nl, const char *varname, const int times[], const int dates[], const float *northlat,
                     const float *latinc, const float *westlon, const float *loninc, const float *bottomhgt,
                     const float *hgtinc) {
    int nls[MAXVARS];
    for (int &n : nls) n = *nl;

    // latinc comes before westlon among the arguments, after it in the table.
    float proj_args[MAXPROJARGS] = {};
    proj_args[0] = *northlat;
    proj_args[1] = *westlon;
    proj_args[2] = *latinc;
    proj_args[3] = *loninc;

    float vert_args[MAXVERTARGS] = {};
    vert_args[0] = *bottomhgt;
    vert_args[1] = *hgtinc;

    const int compressmode = 1;
    const int projection = 1;
    const int vertical = 1;
    return v5dcreate_(name, numtimes, numvars, nr, nc, nls, varname, times, dates, &compressmode, &projection,
                      proj_args, &vertical, vert_args);
}

int v5dsetlowlev_(const int lowlev[]) { return v5dSetLowLev(lowlev); }

int v5dsetunits_(const int *var, const char *units) {
    char text[kMaxUnitsChars + 1];
    take_word(units, kMaxUnitsChars, text);
    return v5dSetUnits(*var, text);
}

int v5dwrite_(const int *time, const int *var, const float data[]) { return v5dWrite(*time, *var, data); }

int v5dmcfile_(const int *time, const int *var, const int *mcfile, const int *mcgrid) {
    v5dstruct *v = simple_current;
    if (v == nullptr) return 0;
    // The tables have MAXTIMES x MAXVARS entries whatever the counts say.
    if (*time < 1 || *time > v->NumTimes || *time > MAXTIMES) {
        v5d_printf("Bad time argument to v5dSetMcIDASgrid: %d\n", *time);
        return 0;
    }
    if (*var < 1 || *var > v->NumVars || *var > MAXVARS) {
        v5d_printf("Bad var argument to v5dSetMcIDASgrid: %d\n", *var);
        return 0;
    }
    // Each number keeps its low 16 bits.
    v->McFile[*time - 1][*var - 1] = static_cast<short>(static_cast<unsigned short>(*mcfile));
    v->McGrid[*time - 1][*var - 1] = static_cast<short>(static_cast<unsigned short>(*mcgrid));
    return 1;
}

int v5dclose_(void) { return v5dClose(); }

int v5dupdate_(const char *name) {
    char filename[kMaxNameChars + 1];
    take_word(name, kMaxNameChars, filename);

    // The new record is current before anything can fail; an earlier current
    // dataset is left as it is (its caller closes it first).
    simple_current = v5dNewStruct();
    v5dstruct *v = simple_current;
    if (v == nullptr) return 0;

    const int fd = open_for_writing(filename, 0, "v5dupdate");
    if (fd < 0) return 0;
    v->FileDesc = fd;
    v->Mode = 'w';
    if (read_v5d_header(v)) return 1;

    // A header that could not be read gives no layout to write grids by, and
    // rewriting it at close would replace the file's own: the file is closed
    // and the record, still current, holds no file.
    close(fd);
    v->FileDesc = -1;
    v->Mode = 0;
    return 0;
}

int v5dupdatetimes_(const int *numtimes, const int times[], const int dates[]) {
    v5dstruct *v = simple_current;
    if (v == nullptr) {
        v5d_printf("Error: must call v5dupdate before v5dupdatetimes\n");
        return 0;
    }
    const int n = *numtimes;
    if (n < 1) {
        v5d_printf("Error: v5dupdatetimes: numtimes invalid: %d\n", n);
        return 0;
    }
    // The stamp tables hold MAXTIMES entries.
    if (n > MAXTIMES) {
        v5d_printf("Error: v5dupdatetimes: numtimes invalid: %d (maximum is %d)\n", n, MAXTIMES);
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (times[i] < 0) {
            v5d_printf("Error: v5dupdatetimes: times(%d) invalid: %d\n", i + 1, times[i]);
            return 0;
        }
        if (dates[i] < 0) {
            v5d_printf("Error: v5dupdatetimes: dates(%d) invalid: %d\n", i + 1, dates[i]);
            return 0;
        }
    }
    // Every step passed: only now does the record change.
    v->NumTimes = n;
    for (int i = 0; i < n; i++) {
        v->TimeStamp[i] = times[i];
        v->DateStamp[i] = dates[i];
    }
    return 1;
}
