// verify.cpp - judging whether a record describes a dataset that the library
// can store.  Every fault found is printed on its own line; checking goes on
// after a fault so that one call shows everything wrong with a description.

#include "v5d.h"
#include "v5d_private.h"
#include "messages.h"

#include <cstdint>
#include <cstdio>

using namespace v5d_internal;

namespace {

// Tells whether a step is later than the one before it: a later day, or the
// same day and a later time of day.
bool step_is_later(const v5dstruct *v, int i) {
    // Stamps are compared as day numbers, not as raw stamp integers. The index must be at least 1,
    // because entry i - 1 is read as well.
    const int day = v5dYYDDDtoDays(v->DateStamp[i]);
    const int prev_day = v5dYYDDDtoDays(v->DateStamp[i - 1]);
    // The day decides alone when it differs, so 00:00:00 on the next day is later than 23:59:59 on
    // this one.
    if (day != prev_day) return day > prev_day;
    // The comparison is strict: two steps with the same date and time give false, so a duplicate
    // counts as out of order.
    return v5dHHMMSStoSeconds(v->TimeStamp[i]) > v5dHHMMSStoSeconds(v->TimeStamp[i - 1]);
}

// Both limits count as inside: with -90 and 90, a latitude of 90 passes and 90.5 does not.
bool outside(float x, double lo, double hi) {
    const double d = x;
    return d < lo || d > hi;
}

// Out-of-range messages come in two pieces: the entry, then the value.
void print_out_of_range(const char *entry, const char *value_format, float x) {
    // The entry is printed through "%s", so it may hold any character. value_format is used as a
    // format itself and must contain exactly one conversion for a double.
    v5d_printf("%s", entry);
    v5d_printf(value_format, static_cast<double>(x));
}

// These two are passed as value_format to print_out_of_range, so each keeps its single %g.
constexpr const char *kLatRange = "%g  (must be in +/-90)\n";
constexpr const char *kLonRange = "%g  (must be in +/-180)\n";
// Projections 1 and 4 share the row increment test's message.
constexpr const char *kRowIncrement = "Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n";

// Checks of the projection arguments; the count of faults found.
int check_projection(const v5dstruct *v) {
    const float *a = v->ProjArgs;
    int faults = 0;
    // Counts a failed test and hands the result back, so one `if` both adds the fault and decides
    // whether to print it. The tests of a case are independent, and one call can add several
    // faults.
    auto fault = [&faults](bool failed) {
        if (failed) faults++;
        return failed;
    };
    switch (v->Projection) {
    // Projection 0 is accepted for storage, although GridProjection::setup refuses it because it
    // has no formulas for places on the earth.
    case 0:
        // Only zero is refused here; a negative increment passes and makes the axis run the other
        // way.
        if (fault(a[2] == 0.0f)) v5d_printf("Row Increment (ProjArgs[2]) can't be zero\n");
        if (fault(a[3] == 0.0f)) v5d_printf("Column increment (ProjArgs[3]) can't be zero\n");
        break;
    case 1:
        if (fault(a[2] < 0.0f)) v5d_printf(kRowIncrement, double(a[2]));
        if (fault(a[3] <= 0.0f)) v5d_printf("Column Increment (ProjArgs[3]) = %g  (must be >=0.0)\n", double(a[3]));
        break;
    case 2:
        // The limits themselves pass here, while GridProjection::setup needs both standard
        // latitudes strictly between the poles. A record can therefore be stored and still have no
        // usable map formulas.
        if (fault(outside(a[0], -90.0, 90.0))) v5d_printf("Lat1 (ProjArgs[0]) out of range: %g\n", double(a[0]));
        if (fault(outside(a[1], -90.0, 90.0))) v5d_printf("Lat2 (ProjArgs[1] out of range: %g\n", double(a[1]));
        if (fault(a[5] <= 0.0f)) v5d_printf("ColInc (ProjArgs[5]) = %g  (must be >=0.0)\n", double(a[5]));
        break;
    case 3:
        if (fault(outside(a[0], -90.0, 90.0)))
            print_out_of_range("Central Latitude (ProjArgs[0]) out of range: ", kLatRange, a[0]);
        if (fault(outside(a[1], -180.0, 180.0)))
            print_out_of_range("Central Longitude (ProjArgs[1]) out of range: ", kLonRange, a[1]);
        if (fault(a[4] < 0.0f)) v5d_printf("Column spacing (ProjArgs[4]) = %g  (must be positive)\n", double(a[4]));
        break;
    case 4:
        if (fault(a[2] <= 0.0f)) v5d_printf(kRowIncrement, double(a[2]));
        if (fault(a[3] <= 0.0f)) v5d_printf("Column Increment = (ProjArgs[3]) %g  (must be >=0.0)\n", double(a[3]));
        if (fault(outside(a[4], -90.0, 90.0)))
            print_out_of_range("Central Latitude (ProjArgs[4]) out of range: ", kLatRange, a[4]);
        if (fault(outside(a[5], -180.0, 180.0)))
            print_out_of_range("Central Longitude (ProjArgs[5]) out of range: ", kLonRange, a[5]);
        if (fault(outside(a[6], -180.0, 180.0)))
            print_out_of_range("Central Longitude (ProjArgs[6]) out of range: ", kLonRange, a[6]);
        break;
    case 5:
        // As with projection 0, only zero is refused. This matches usable_step in the map
        // formulas, which also takes negative increments.
        if (fault(a[2] == 0.0f)) v5d_printf("Row Increment(Km) can not be 0.0\n");
        if (fault(a[3] == 0.0f)) v5d_printf("Column Increment(Km) can not be 0.0\n");
        break;
    default:
        // No argument is examined, since their meaning depends on the projection. The -1 that
        // v5dInitStruct stores arrives here, so a projection that was never set counts as one
        // fault.
        fault(true);
        v5d_printf("Projection = %d, must be in 0..4\n", v->Projection);
        break;
    }
    return faults;
}

// Checks of the vertical coordinate system over `nlev` levels; the count of
// faults found (at most one).
int check_vertical(const v5dstruct *v, int nlev) {
    const float *h = v->VertArgs;
    switch (v->VerticalSystem) {
    case 0:
    case 1:
        // Systems 0 and 1 use only a bottom bound in h[0] and an increment in h[1], so the number
        // of levels plays no part. A negative increment passes.
        if (h[1] == 0.0f) {
            v5d_printf("Vertical level increment is zero, must be non-zero\n");
            return 1;
        }
        return 0;
    case 2:
        // Each level is compared with the one below it, so a count of 0 or 1 has nothing to
        // compare and passes. The first bad pair ends the check.
        for (int k = 1; k < nlev; k++) {
            if (h[k - 1] >= h[k]) {
                v5d_printf("Height[%d]=%f <= Height[%d]=%f, level heights must increase\n", k, double(h[k]), k - 1,
                           double(h[k - 1]));
                return 1;
            }
        }
        return 0;
    case 3:
        // The record holds heights here too, so falling pressures appear as rising heights: 1000
        // mb is stored as about 0.089 km and 500 mb as about 5.08 km. That is why the test is the
        // same as for system 2.
        for (int k = 1; k < nlev; k++) {
            if (h[k - 1] >= h[k]) {
                // Heights are turned back into pressures for the message only. A height of 0,
                // which v5dCreateStruct also stores for a pressure too low to convert, shows as
                // 1012.5.
                v5d_printf("Pressure[%d]=%f >= Pressure[%d]=%f, level pressures must decrease\n", k,
                           double(height_to_pressure(h[k])), k - 1, double(height_to_pressure(h[k - 1])));
                return 1;
            }
        }
        return 0;
    default: v5d_printf("VerticalSystem = %d, must be in 0..3\n", v->VerticalSystem); return 1;
    }
}

}  // namespace

// Gives 1 when no check adds a fault and 0 otherwise. A null record gives 0 without printing, and
// the record itself is not changed.
int v5dVerifyStruct(const v5dstruct *v) {
    if (v == nullptr) return 0;
    int faults = 0;

    // Zero variables is not a fault; the per-variable loops then simply do not run.
    if (v->NumVars < 0) {
        v5d_printf("Invalid number of variables: %d\n", v->NumVars);
        faults++;
    } else if (v->NumVars > MAXVARS) {
        v5d_printf("Too many variables: %d  (Maximum is %d)\n", v->NumVars, MAXVARS);
        faults++;
    }
    // Beyond this the per-variable and per-step checks examine the entries
    // that the record holds.
    const int nvars = table_entries(v->NumVars, MAXVARS);

    for (int i = 0; i < nvars; i++) {
        // v5dInitStruct clears the names, so a variable that was counted but never named is caught
        // here.
        if (v->VarName[i][0] == '\0') {
            v5d_printf("Missing variable name: VarName[%d]=\"\"\n", i);
            faults++;
        }
    }

    // Zero steps passes as well, and a single step has no order to check.
    if (v->NumTimes < 0) {
        v5d_printf("Invalid number of timesteps: %d\n", v->NumTimes);
        faults++;
    } else if (v->NumTimes > MAXTIMES) {
        v5d_printf("Too many timesteps: %d  (Maximum is %d)\n", v->NumTimes, MAXTIMES);
        faults++;
    }
    const int ntimes = table_entries(v->NumTimes, MAXTIMES);

    // Step 0 has no predecessor. Only neighbours are compared, so days 1, 3, 2, 4 give one fault,
    // at the step with day 2.
    for (int i = 1; i < ntimes; i++) {
        if (!step_is_later(v, i)) {
            v5d_printf("Timestamp for step %d must be later than step %d\n", i, i - 1);
            faults++;
        }
    }

    if (v->Nr <= 1) {
        v5d_printf("Too few rows: %d (2 is minimum)\n", v->Nr);
        faults++;
    } else if (v->Nr > MAXROWS) {
        v5d_printf("Too many rows: %d (%d is maximum)\n", v->Nr, MAXROWS);
        faults++;
    }

    if (v->Nc <= 1) {
        v5d_printf("Too few columns: %d (2 is minimum)\n", v->Nc);
        faults++;
    } else if (v->Nc > MAXCOLUMNS) {
        v5d_printf("Too many columns: %d (%d is maximum)\n", v->Nc, MAXCOLUMNS);
        faults++;
    }

    // A name read from a file may fill its 10 bytes without a NUL.
    for (int i = 0; i < nvars; i++) {
        const char *name = v->VarName[i];
        if (v->LowLev[i] < 0) {
            v5d_printf("Low level cannot be negative for var %.10s: %d\n", name, v->LowLev[i]);
            faults++;
        }
        if (v->Nl[i] <= 0) {
            v5d_printf("Too few levels for var %.10s: %d (1 is minimum)\n", name, v->Nl[i]);
            faults++;
        }
        // The sum is made in 64 bits because both numbers may come from a damaged header:
        // 2147483647 + 1 would overflow an int. A variable with LowLev 2 and Nl 10 gives 12, one
        // past its highest level.
        const long long top = static_cast<long long>(v->LowLev[i]) + v->Nl[i];
        if (top > MAXLEVELS) {
            v5d_printf("Too many levels for var %.10s: %lld (%d is maximum)\n", name, top, MAXLEVELS);
            faults++;
        }
    }

    if (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4) {
        v5d_printf("Bad CompressMode: %d (must be 1, 2 or 4)\n", v->CompressMode);
        faults++;
    }

    // The count is taken over nvars rather than v->NumVars, so an excessive variable count does
    // not lead past the tables.
    const int nlev = levels_in_use(v, nvars);
    faults += check_vertical(v, nlev);
    faults += check_projection(v);

    return faults == 0 ? 1 : 0;
}
