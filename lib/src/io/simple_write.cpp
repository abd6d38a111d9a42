// simple_write.cpp - the simple writing interface: one current dataset,
// created, filled grid by grid and closed with 1-based time steps and
// variables, without a record of the caller's own.

#include "v5d_private.h"
#include "grid_packer.h"
#include "messages.h"

#include <cstdio>
#include <cstring>

using namespace v5d_internal;

namespace v5d_internal {
v5dstruct *simple_current = nullptr;
}  // namespace v5d_internal

int v5dCreate(const char *name, int numtimes, int numvars, int nr, int nc, const int nl[], const char varname[][10],
              const int timestamp[], const int datestamp[], int compressmode, int projection, const float proj_args[],
              int vertical, const float vert_args[]) {
    // A dataset that was current before is the caller's to have closed.
    simple_current = v5dNewStruct();
    if (simple_current == nullptr) {
        v5d_printf("Error in v5dCreate: out of memory\n");
        return 0;
    }
    v5dCreateStruct(simple_current, numtimes, numvars, nr, nc, nl, varname, timestamp, datestamp, compressmode,
                    projection, proj_args, vertical, vert_args);
    if (!v5dCreateFile(name, simple_current)) {
        // The record stays current: v5dClose closes the file and releases it.
        v5d_printf("Error in v5dCreateSimpleFile: unable to create %s\n", name);
        return 0;
    }
    return 1;
}

int v5dCreateSimple(const char *name, int numtimes, int numvars, int nr, int nc, int nl, const char varname[][10],
                    const int timestamp[], const int datestamp[], float northlat, float latinc, float westlon,
                    float loninc, float bottomhgt, float hgtinc) {
    int levels[MAXVARS];
    for (int &n : levels) n = nl;

    float proj_args[MAXPROJARGS] = {};
    proj_args[0] = northlat;
    proj_args[1] = westlon;
    proj_args[2] = latinc;
    proj_args[3] = loninc;

    float vert_args[MAXVERTARGS] = {};
    vert_args[0] = bottomhgt;
    vert_args[1] = hgtinc;

    // 1 byte per point, cylindrical equidistant, equally spaced km levels.
    return v5dCreate(name, numtimes, numvars, nr, nc, levels, varname, timestamp, datestamp, 1, 1, proj_args, 1,
                     vert_args);
}

int v5dSetUnits(int var, const char *units) {
    if (simple_current == nullptr) {
        v5d_printf("Error: must call v5dCreate before v5dSetUnits\n");
        return 0;
    }
    if (var < 1 || var > simple_current->NumVars || var > MAXVARS) {
        v5d_printf("Error: bad variable number in v5dSetUnits\n");
        return 0;
    }
    char *dest = simple_current->Units[var - 1];
    std::strncpy(dest, units, sizeof simple_current->Units[0] - 1);
    dest[sizeof simple_current->Units[0] - 1] = '\0';
    return 1;
}

int v5dSetLowLev(const int lowlev[]) {
    if (simple_current == nullptr) {
        v5d_printf("Error: must call v5dCreate before v5dSetLowLev\n");
        return 0;
    }
    // Not judged here: validation does that when the header is rewritten.  A
    // record refused for counts beyond its tables stays current and must not
    // be read beyond them.
    const int n = table_entries(simple_current->NumVars, MAXVARS);
    for (int i = 0; i < n; i++) simple_current->LowLev[i] = lowlev[i];
    return 1;
}

namespace {

// The checks of v5dWrite, with its messages.
bool simple_write_allowed(int time, int var) {
    if (simple_current == nullptr) {
        v5d_printf("Error: must call v5dCreate before v5dWrite\n");
        return false;
    }
    if (time < 1 || time > simple_current->NumTimes || time > MAXTIMES) {
        v5d_printf("Error in v5dWrite: bad timestep number: %d\n", time);
        return false;
    }
    if (var < 1 || var > simple_current->NumVars || var > MAXVARS) {
        v5d_printf("Error in v5dWrite: bad variable number: %d\n", var);
        return false;
    }
    return true;
}

}  // namespace

int v5dWrite(int time, int var, const float data[]) {
    if (!simple_write_allowed(time, var)) return 0;
    return v5dWriteGrid(simple_current, time - 1, var - 1, data);
}

namespace v5d_internal {

int simple_write_packed_grid(int time, int var, const float ga[], const float gb[], float gridmin, float gridmax,
                             const void *codes) {
    if (!simple_write_allowed(time, var)) return 0;
    return write_packed_grid(simple_current, time - 1, var - 1, ga, gb, gridmin, gridmax, codes);
}

const v5dstruct *simple_dataset() { return simple_current; }

}  // namespace v5d_internal

int v5dClose(void) {
    if (simple_current == nullptr) {
        v5d_printf("Error: v5dClose: no file to close\n");
        return 0;
    }
    const int result = v5dCloseFile(simple_current);
    v5dFreeStruct(simple_current);
    simple_current = nullptr;
    return result;
}
