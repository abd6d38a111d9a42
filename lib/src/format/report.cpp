// report.cpp - a readable description of a dataset record on standard
// output: format and compression, variables, time steps, vertical
// coordinate system and map projection.

#include "v5d.h"
#include "v5d_private.h"
#include "messages.h"

#include <cstdint>
#include <cstdio>

using namespace v5d_internal;

namespace {

// Index 0 is Sunday: day number 1 (1 January 1900) was a Monday.
constexpr char kDayName[7][10] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Weekday of a date stamp.  A negative day number (only a negative stamp
// gives one) still names a day of the table: the remainder is made
// non-negative.
const char *weekday(int datestamp) {
    const int r = v5dYYDDDtoDays(datestamp) % 7;
    return kDayName[(r + 7) % 7];
}

void print_vertical(const v5dstruct *v, int nvars) {
    const float *a = v->VertArgs;
    // Levels shown: the highest level in use plus one, at most the table.
    const int nlev = levels_in_use(v, nvars);

    switch (v->VerticalSystem) {
    case 0:
        v5d_printf("Generic linear vertical coordinate system:\n");
        v5d_printf("\tBottom Bound: %f\n", double(a[0]));
        v5d_printf("\tIncrement between levels:  %f\n", double(a[1]));
        break;
    case 1:
        v5d_printf("Equally spaced levels in km:\n");
        v5d_printf("\tBottom Bound: %f\n", double(a[0]));
        v5d_printf("\tIncrement: %f\n", double(a[1]));
        break;
    case 2:
        v5d_printf("Unequally spaced levels in km:\n");
        v5d_printf("Level\tHeight(km)\n");
        for (int n = 1; n <= nlev; n++) v5d_printf("%3d     %10.3f\n", n, double(a[n - 1]));
        break;
    case 3:
        // The record keeps heights; they are shown as the pressures they came from.
        v5d_printf("Unequally spaced levels in mb:\n");
        v5d_printf("Level\tPressure(mb)\n");
        for (int n = 1; n <= nlev; n++) v5d_printf("%3d     %10.3f\n", n, double(height_to_pressure(a[n - 1])));
        break;
    default: v5d_printf("Bad VerticalSystem value: %d\n", v->VerticalSystem); break;
    }
}

void print_projection(const v5dstruct *v) {
    const float *a = v->ProjArgs;
    switch (v->Projection) {
    case 0:
        v5d_printf("Generic linear projection:\n");
        v5d_printf("\tNorth Boundary: %f\n", double(a[0]));
        v5d_printf("\tWest Boundary: %f\n", double(a[1]));
        v5d_printf("\tRow Increment: %f\n", double(a[2]));
        v5d_printf("\tColumn Increment: %f\n", double(a[3]));
        break;
    case 1:
        v5d_printf("Cylindrical Equidistant projection:\n");
        v5d_printf("\tNorth Boundary: %f degrees\n", double(a[0]));
        v5d_printf("\tWest Boundary: %f degrees\n", double(a[1]));
        v5d_printf("\tRow Increment: %f degrees\n", double(a[2]));
        v5d_printf("\tColumn Increment: %f degrees\n", double(a[3]));
        break;
    case 2:
        v5d_printf("Lambert Conformal projection:\n");
        v5d_printf("\tStandard Latitude 1: %f\n", double(a[0]));
        v5d_printf("\tStandard Latitude 2: %f\n", double(a[1]));
        v5d_printf("\tNorth/South Pole Row: %f\n", double(a[2]));
        v5d_printf("\tNorth/South Pole Column: %f\n", double(a[3]));
        v5d_printf("\tCentral Longitude: %f\n", double(a[4]));
        v5d_printf("\tColumn Increment: %f km\n", double(a[5]));
        break;
    case 3:
        v5d_printf("Stereographic:\n");
        v5d_printf("\tCenter Latitude: %f\n", double(a[0]));
        v5d_printf("\tCenter Longitude: %f\n", double(a[1]));
        v5d_printf("\tCenter Row: %f\n", double(a[2]));
        v5d_printf("\tCenter Column: %f\n", double(a[3]));
        v5d_printf("\tColumn Spacing: %f\n", double(a[4]));
        break;
    case 4:
        v5d_printf("Rotated equidistant projection:\n");
        v5d_printf("\tLatitude of grid(0,0): %f\n", double(a[0]));
        v5d_printf("\tLongitude of grid(0,0): %f\n", double(a[1]));
        v5d_printf("\tRow Increment: %f degress\n", double(a[2]));
        v5d_printf("\tColumn Increment: %f degrees\n", double(a[3]));
        v5d_printf("\tCenter Latitude: %f\n", double(a[4]));
        v5d_printf("\tCenter Longitude: %f\n", double(a[5]));
        v5d_printf("\tRotation: %f degrees\n", double(a[6]));
        break;
    case 5:
        v5d_printf("Mercator:\n");
        v5d_printf("\tCenter Latitude: %f\n", double(a[0]));
        v5d_printf("\tCenter Longitude: %f\n", double(a[1]));
        v5d_printf("\tRow Increment: %f Kilometers\n", double(a[2]));
        v5d_printf("\tCol Increment: %f Kilometers\n", double(a[3]));
        break;
    default: v5d_printf("Bad projection number: %d\n", v->Projection); break;
    }
}

}  // namespace

void v5dPrintStruct(const v5dstruct *v) {
    if (v == nullptr) return;

    // Text fields show the bytes before their first NUL, at most their
    // width: a name read from a file may fill its 10 bytes.
    if (v->FileFormat != 0) {
        v5d_printf("File format: comp5d  (version 3.3 or older)\n");
    } else if (v->FileVersion[0] != '\0') {
        v5d_printf("File format: v5d  version: %.10s\n", v->FileVersion);
    } else {
        v5d_printf("File format: v5d  version: (4.0 or 4.1)\n");
    }

    if (v->CompressMode == 1) {
        v5d_printf("Compression:  1 byte per gridpoint.\n");
    } else {
        v5d_printf("Compression:  %d bytes per gridpoint.\n", v->CompressMode);
    }
    v5d_printf("header size=%d\n", v->FirstGridPos);
    v5d_printf("sizeof(v5dstruct)=%d\n", static_cast<int>(sizeof(v5dstruct)));
    v5d_printf("\n");

    // Counts beyond the tables show as given; only the entries the record
    // holds are listed.
    const int nvars = table_entries(v->NumVars, MAXVARS);
    v5d_printf("NumVars = %d\n", v->NumVars);
    v5d_printf("Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n");
    for (int i = 0; i < nvars; i++) {
        v5d_printf("%3d  %-10.10s %-10.20s %3d   %3d   %3d    %3d", i + 1, v->VarName[i], v->Units[i], v->Nr, v->Nc,
                   v->Nl[i], v->LowLev[i]);
        if (v->MaxVal[i] < v->MinVal[i]) {
            v5d_printf("     MISSING      MISSING\n");
        } else {
            v5d_printf("     %-12g %-12g\n", double(v->MinVal[i]), double(v->MaxVal[i]));
        }
    }
    v5d_printf("\n");

    const int ntimes = table_entries(v->NumTimes, MAXTIMES);
    v5d_printf("NumTimes = %d\n", v->NumTimes);
    v5d_printf("Step    Date(YYYYDDD)    Time(HH:MM:SS)   Day\n");
    for (int i = 0; i < ntimes; i++) {
        const int t = v->TimeStamp[i];
        v5d_printf("%3d        %7d       %5d:%02d:%02d     %s\n", i + 1, v->DateStamp[i], t / 10000, (t / 100) % 100,
                   t % 100, weekday(v->DateStamp[i]));
    }
    v5d_printf("\n");

    print_vertical(v, nvars);
    v5d_printf("\n");
    print_projection(v);
}
