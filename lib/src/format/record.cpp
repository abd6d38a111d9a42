// record.cpp - making, filling, releasing and querying a dataset record,
// and the conversions between pressure and height used by vertical system 3.

#include "messages.h"
#include "v5d.h"
#include "v5d_layout.h"
#include "v5d_private.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace v5d_internal;

namespace {

// Surface pressure in mb and scale height in km of the pressure levels.
constexpr double kSurfacePressure = 1012.5;
// Heights are made with the single-precision scale height (so a stored file
// keeps the heights it always had) and turned back into pressures with the
// exact decimal one; the two differ in their last digits.
constexpr double kScaleToHeight = static_cast<double>(-7.2f);
constexpr double kScaleToPressure = -7.2;

// Pressures at or below this are not converted (a log of zero or of a
// negative number would store an infinity or a NaN); the level gets height 0.
constexpr float kLowestPressure = 1.0e-6f;

}  // namespace

void v5dInitStruct(v5dstruct *v) {
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->Projection = -1;
    v->VerticalSystem = -1;
    for (int i = 0; i < MAXVARS; i++) {
        v->MinVal[i] = MISSING;
        v->MaxVal[i] = -MISSING;
        v->LowLev[i] = 0;
    }
    std::memcpy(v->FileVersion, kFormatVersion, sizeof v->FileVersion);
    v->CompressMode = 1;
    v->FileDesc = -1;
}

v5dstruct *v5dNewStruct(void) {
    auto *v = static_cast<v5dstruct *>(std::malloc(sizeof(v5dstruct)));
    if (v != nullptr) v5dInitStruct(v);
    return v;
}

void v5dFreeStruct(v5dstruct *v) { std::free(v); }

int v5dCreateStruct(v5dstruct *v, int numtimes, int numvars, int nr, int nc, const int nl[], const char varname[][10],
                    const int timestamp[], const int datestamp[], int compressmode, int projection,
                    const float proj_args[], int vertical, const float vert_args[]) {
    if (v == nullptr) return 0;

    // The counts are kept as given so that validation reports an excess; the
    // tables receive no more entries than they have.
    v->NumTimes = numtimes;
    v->NumVars = numvars;
    v->Nr = nr;
    v->Nc = nc;

    const int nvars = table_entries(numvars, MAXVARS);
    int maxnl = 0;
    for (int i = 0; i < nvars; i++) {
        v->Nl[i] = nl[i];
        v->LowLev[i] = 0;
        std::strncpy(v->VarName[i], varname[i], 10);
        v->VarName[i][9] = '\0';
        if (nl[i] > maxnl) maxnl = nl[i];
    }

    const int ntimes = table_entries(numtimes, MAXTIMES);
    for (int t = 0; t < ntimes; t++) {
        v->TimeStamp[t] = timestamp[t];
        v->DateStamp[t] = datestamp[t];
    }

    v->CompressMode = compressmode;
    v->Projection = projection;
    std::memcpy(v->ProjArgs, proj_args, sizeof v->ProjArgs);

    v->VerticalSystem = vertical;
    if (vertical == 3) {
        // vert_args holds pressures in mb; the record keeps heights in km.
        const int nlev = table_entries(maxnl, MAXVERTARGS);
        for (int k = 0; k < nlev; k++) {
            v->VertArgs[k] = vert_args[k] > kLowestPressure ? pressure_to_height(vert_args[k]) : 0.0f;
        }
    } else {
        std::memcpy(v->VertArgs, vert_args, sizeof v->VertArgs);
    }
    return 0;
}

namespace {

// Checks the indices of a McIDAS query; prints the reason and gives false
// when one is outside the dataset or outside the record's tables.
bool mcidas_indices_ok(const v5dstruct *v, int time, int var, const char *caller) {
    if (time < 0 || time >= v->NumTimes || time >= MAXTIMES) {
        v5d_printf("Bad time argument to %s: %d\n", caller, time);
        return false;
    }
    if (var < 0 || var >= v->NumVars || var >= MAXVARS) {
        v5d_printf("Bad var argument to %s: %d\n", caller, var);
        return false;
    }
    return true;
}

}  // namespace

int v5dGetMcIDASgrid(v5dstruct *v, int time, int var, int *mcfile, int *mcgrid) {
    if (v == nullptr || !mcidas_indices_ok(v, time, var, "v5dGetMcIDASgrid")) return 0;
    if (mcfile != nullptr) *mcfile = v->McFile[time][var];
    if (mcgrid != nullptr) *mcgrid = v->McGrid[time][var];
    return 1;
}

int v5dSetMcIDASgrid(v5dstruct *v, int time, int var, int mcfile, int mcgrid) {
    if (v == nullptr || !mcidas_indices_ok(v, time, var, "v5dSetMcIDASgrid")) return 0;
    // Each number keeps its low 16 bits.
    v->McFile[time][var] = static_cast<short>(static_cast<unsigned short>(mcfile));
    v->McGrid[time][var] = static_cast<short>(static_cast<unsigned short>(mcgrid));
    return 1;
}

float pressure_to_height(float pressure) {
    return static_cast<float>(std::log(static_cast<double>(pressure) / kSurfacePressure) * kScaleToHeight);
}

float height_to_pressure(float height) {
    return static_cast<float>(std::exp(static_cast<double>(height) / kScaleToPressure) * kSurfacePressure);
}
