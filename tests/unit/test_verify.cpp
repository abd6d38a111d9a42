// Validation of a dataset record: every fault printed, in order, to the byte.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "v5d.h"
#include "test_support.h"

namespace {

// A valid description: two variables, three steps, cylindrical projection,
// equally spaced levels.
void make_valid(v5dstruct &v) {
    // The table test keeps one static record for all its cases, so it is initialised again here;
    // otherwise the change made by one case would still be there in the next.
    v5dInitStruct(&v);
    v.NumVars = 2;
    std::strcpy(v.VarName[0], "T");
    std::strcpy(v.VarName[1], "U");
    // The cases lean on these counts: five levels in use altogether, and a second variable of one
    // level that can be moved up to level 99.
    v.Nl[0] = 5;
    v.Nl[1] = 1;
    v.NumTimes = 3;
    // Midnight, 01:00 and 02:00 of one day. Each step has to be strictly later than the one before
    // it.
    for (int t = 0; t < 3; t++) {
        v.DateStamp[t] = 2000001;
        v.TimeStamp[t] = 10000 * t;
    }
    v.Nr = 10;
    v.Nc = 12;
    v.Projection = 1;
    v.ProjArgs[0] = 50.0f;
    v.ProjArgs[1] = 100.0f;
    v.ProjArgs[2] = 1.0f;
    v.ProjArgs[3] = 1.0f;
    v.VerticalSystem = 1;
    v.VertArgs[0] = 0.0f;
    v.VertArgs[1] = 0.5f;
}

struct Case {
    const char *name;
    // Applied after make_valid, so a case states only what differs from a valid record.
    std::function<void(v5dstruct &)> change;
    const char *output;  // everything printed; empty: the record passes
};

// Ordered comparisons with NaN are false, so a check that looks for "too small" or "too large"
// finds nothing; the NaN cases expect such records to pass.
const float kNaN = std::nanf("");

// Each case should show its own fault and no other, so a change that would also upset another
// check has to set that check's fields to valid values.
const Case kCases[] = {
    {"valid", [](v5dstruct &) {}, ""},

    // counts
    {"no variables and no steps pass",
     [](v5dstruct &v) {
         // Zero is an accepted count for both; the cases with -1 and -3 cover the refused side.
         v.NumVars = 0;
         v.NumTimes = 0;
     },
     ""},
    {"negative variable count", [](v5dstruct &v) { v.NumVars = -1; }, "Invalid number of variables: -1\n"},
    {"too many variables, only the held entries examined",
     [](v5dstruct &v) {
         v.NumVars = 201;
         // All 200 held entries get a name and a level, leaving the count as the only fault. A
         // loop running to NumVars would go past the tables at entry 200.
         for (int i = 0; i < MAXVARS; i++) {
             std::strcpy(v.VarName[i], "X");
             v.Nl[i] = 1;
         }
     },
     "Too many variables: 201  (Maximum is 200)\n"},
    {"missing name", [](v5dstruct &v) { v.VarName[1][0] = '\0'; }, "Missing variable name: VarName[1]=\"\"\n"},
    {"negative step count", [](v5dstruct &v) { v.NumTimes = -3; }, "Invalid number of timesteps: -3\n"},
    {"too many steps, only the held entries examined",
     [](v5dstruct &v) {
         v.NumTimes = 401;
         // The dates rise by one per step, so no held pair is out of order and only the count is
         // reported.
         for (int t = 0; t < MAXTIMES; t++) {
             v.DateStamp[t] = 2000001 + t;
             v.TimeStamp[t] = 0;
         }
         // All its bits are zero, so a loop running to NumTimes would take it for the date of step
         // 400, see an earlier day than step 399 and print a second line.
         v.MinVal[0] = 0.0f;  // the entry after the last date stamp
     },
     "Too many timesteps: 401  (Maximum is 400)\n"},

    // order of steps
    {"equal stamps",
     [](v5dstruct &v) {
         // Two steps leave a single pair to compare; equal stamps count as a fault because "later"
         // is strict.
         v.NumTimes = 2;
         v.TimeStamp[1] = v.TimeStamp[0];
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"1999 day 365 then 2000 day 1 are in order",
     [](v5dstruct &v) {
         v.NumTimes = 2;
         // Two-digit years: 99365 is 1999 and 1 is year 00, day 1. Compared as plain numbers 1
         // would come before 99365, so the stamps have to be turned into days first.
         v.DateStamp[0] = 99365;
         v.DateStamp[1] = 1;
         v.TimeStamp[0] = 230000;
         v.TimeStamp[1] = 0;
     },
     ""},
    {"2004001 and 04001 are the same day",
     [](v5dstruct &v) {
         v.NumTimes = 2;
         v.DateStamp[0] = 2004001;
         // 4001 is 04001, year 04 and day 1. Both steps therefore fall at 12:00 on the same day
         // and the second is not later.
         v.DateStamp[1] = 4001;
         v.TimeStamp[0] = 120000;
         v.TimeStamp[1] = 120000;
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"earlier day with a later time",
     [](v5dstruct &v) {
         v.NumTimes = 2;
         // Step 1 keeps day 2000001 from make_valid, so it ends up one second before step 0:
         // 23:59:59 against midnight of the next day. A later time of day must not outweigh the
         // earlier date.
         v.DateStamp[0] = 2000002;
         v.TimeStamp[0] = 0;
         v.TimeStamp[1] = 235959;
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"each pair compared on its own",
     [](v5dstruct &v) {
         // 12:00, 11:00, 10:00: the check goes on after the first fault, and step 2 is measured
         // against step 1, not step 0.
         v.TimeStamp[0] = 120000;
         v.TimeStamp[1] = 110000;
         v.TimeStamp[2] = 100000;
     },
     "Timestamp for step 1 must be later than step 0\n"
     "Timestamp for step 2 must be later than step 1\n"},

    // rows and columns
    {"2 rows and 400 columns pass",
     [](v5dstruct &v) {
         // Both bounds are themselves allowed: 2 is the least and 400 the most.
         v.Nr = 2;
         v.Nc = 400;
     },
     ""},
    {"1 row", [](v5dstruct &v) { v.Nr = 1; }, "Too few rows: 1 (2 is minimum)\n"},
    {"401 rows", [](v5dstruct &v) { v.Nr = 401; }, "Too many rows: 401 (400 is maximum)\n"},
    {"negative columns", [](v5dstruct &v) { v.Nc = INT_MIN; }, "Too few columns: -2147483648 (2 is minimum)\n"},
    {"401 columns", [](v5dstruct &v) { v.Nc = 401; }, "Too many columns: 401 (400 is maximum)\n"},

    // levels
    {"negative low level and no levels",
     [](v5dstruct &v) {
         // Two faults of one variable give two lines, the low level first; the first does not hide
         // the second.
         v.LowLev[1] = -1;
         v.Nl[1] = 0;
     },
     "Low level cannot be negative for var U: -1\n"
     "Too few levels for var U: 0 (1 is minimum)\n"},
    {"levels up to 100 pass",
     [](v5dstruct &v) {
         // 99 + 1 = 100, exactly the maximum. The limit is on the low level plus the count, not on
         // the count alone.
         v.LowLev[1] = 99;
         v.Nl[1] = 1;
     },
     ""},
    {"too many levels",
     [](v5dstruct &v) {
         // Neither number is above 100, but 60 + 50 = 110 is, and the message shows the sum.
         v.LowLev[0] = 60;
         v.Nl[0] = 50;
     },
     "Too many levels for var T: 110 (100 is maximum)\n"},
    {"a level sum beyond the int range is not wrapped",
     [](v5dstruct &v) {
         // INT_MAX + 1 is 2147483648, which a 32-bit int cannot hold. The sum has to be formed in
         // a wider type, or it could turn negative and slip under the maximum.
         v.LowLev[0] = INT_MAX;
         v.Nl[0] = 1;
     },
     "Too many levels for var T: 2147483648 (100 is maximum)\n"},
    {"a name filling its 10 bytes shows those 10",
     [](v5dstruct &v) {
         // Copied without a terminating zero, so the message must limit the name to 10 bytes
         // rather than print up to a zero found further on.
         std::memcpy(v.VarName[0], "ABCDEFGHIJ", 10);
         v.Nl[0] = -2;
     },
     "Too few levels for var ABCDEFGHIJ: -2 (1 is minimum)\n"},

    // compression
    {"compression 4 passes", [](v5dstruct &v) { v.CompressMode = 4; }, ""},
    {"compression 3", [](v5dstruct &v) { v.CompressMode = 3; }, "Bad CompressMode: 3 (must be 1, 2 or 4)\n"},
    {"compression 0", [](v5dstruct &v) { v.CompressMode = 0; }, "Bad CompressMode: 0 (must be 1, 2 or 4)\n"},

    // vertical coordinate systems
    {"zero increment", [](v5dstruct &v) { v.VertArgs[1] = 0.0f; },
     "Vertical level increment is zero, must be non-zero\n"},
    {"negative zero increment, system 0",
     [](v5dstruct &v) {
         v.VerticalSystem = 0;
         // -0.0 compares equal to 0.0, so it is refused too, and system 0 is held to the same rule
         // as system 1.
         v.VertArgs[1] = -0.0f;
     },
     "Vertical level increment is zero, must be non-zero\n"},
    {"NaN increment passes", [](v5dstruct &v) { v.VertArgs[1] = kNaN; }, ""},
    {"heights: one message for the first fault",
     [](v5dstruct &v) {
         v.VerticalSystem = 2;
         v.Nl[0] = 4;
         // Level 2 equals level 1, which is the fault reported. Level 3 is lower still, but the
         // height check stops at its first fault.
         const float h[] = {0.0f, 1.0f, 1.0f, 0.5f};
         std::memcpy(v.VertArgs, h, sizeof h);
     },
     "Height[2]=1.000000 <= Height[1]=1.000000, level heights must increase\n"},
    {"heights beyond the levels in use are not examined",
     [](v5dstruct &v) {
         v.VerticalSystem = 2;
         v.Nl[0] = 2;
         // The levels in use are the largest low level plus count: 0 + 2 for T and 1 + 1 for U,
         // both 2. The drop from 2.0 to 0.0 at index 2 lies outside them.
         v.LowLev[1] = 1;  // levels 0 and 1 in use
         v.VertArgs[0] = 1.0f;
         v.VertArgs[1] = 2.0f;
         v.VertArgs[2] = 0.0f;
     },
     ""},
    {"NaN heights pass",
     [](v5dstruct &v) {
         // Every neighbouring pair among the five levels holds a NaN, so no comparison reports a
         // fault although 3, 1 and 0 fall.
         v.VerticalSystem = 2;
         v.VertArgs[0] = 3.0f;
         v.VertArgs[1] = kNaN;
         v.VertArgs[2] = 1.0f;
         v.VertArgs[3] = kNaN;
         v.VertArgs[4] = 0.0f;
     },
     ""},
    {"pressures shown for system 3",
     [](v5dstruct &v) {
         v.VerticalSystem = 3;
         v.Nl[0] = 3;
         // System 3 also stores heights; the message turns them into pressures, and height 0 reads
         // as 1012.5. Equal heights mean equal pressures, which do not decrease.
         v.VertArgs[0] = 0.0f;
         v.VertArgs[1] = 0.0f;
     },
     "Pressure[1]=1012.500000 >= Pressure[0]=1012.500000, level pressures must decrease\n"},
    {"pressures shown rounded to single precision",
     [](v5dstruct &v) {
         v.VerticalSystem = 3;
         v.Nl[0] = 2;
         // The height is rounded to a float, so converting back does not return exactly 500 but
         // the next float above it, 500 + 2^-15, printed as 500.000031.
         v.VertArgs[0] = pressure_to_height(500.0f);
         v.VertArgs[1] = pressure_to_height(500.0f);
     },
     "Pressure[1]=500.000031 >= Pressure[0]=500.000031, level pressures must decrease\n"},
    {"system 3 with decreasing pressures passes",
     [](v5dstruct &v) {
         v.VerticalSystem = 3;
         v.Nl[0] = 3;
         // Falling pressures give rising heights, which is the order the check wants.
         v.VertArgs[0] = pressure_to_height(1000.0f);
         v.VertArgs[1] = pressure_to_height(850.0f);
         v.VertArgs[2] = pressure_to_height(500.0f);
     },
     ""},
    {"more levels than the table: only the table is examined",
     [](v5dstruct &v) {
         v.VerticalSystem = 2;
         v.Nl[0] = 150;
         // Heights that rise through the whole table leave the level count as the only fault, even
         // though 150 levels are claimed.
         for (int k = 0; k < MAXVERTARGS; k++) v.VertArgs[k] = 100.0f + k;
     },
     "Too many levels for var T: 150 (100 is maximum)\n"},
    {"system 4", [](v5dstruct &v) { v.VerticalSystem = 4; }, "VerticalSystem = 4, must be in 0..3\n"},

    // projections
    {"generic: both increments zero, -0.0 counts",
     [](v5dstruct &v) {
         v.Projection = 0;
         v.ProjArgs[2] = 0.0f;
         v.ProjArgs[3] = -0.0f;
     },
     "Row Increment (ProjArgs[2]) can't be zero\n"
     "Column increment (ProjArgs[3]) can't be zero\n"},
    {"cylindrical: zero row increment passes", [](v5dstruct &v) { v.ProjArgs[2] = 0.0f; }, ""},
    {"cylindrical: negative row and zero column increment",
     [](v5dstruct &v) {
         // The bounds differ: the row increment is refused only below zero, as the case before
         // shows, the column increment at zero already.
         v.ProjArgs[2] = -1.5f;
         v.ProjArgs[3] = 0.0f;
     },
     "Row Increment (ProjArgs[2]) = -1.5  (must be >=0.0)\n"
     "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"},
    {"Lambert: latitudes on the bounds pass",
     [](v5dstruct &v) {
         v.Projection = 2;
         v.ProjArgs[0] = 90.0f;
         v.ProjArgs[1] = -90.0f;
         v.ProjArgs[5] = 10.0f;
     },
     ""},
    {"Lambert: every test fails",
     [](v5dstruct &v) {
         v.Projection = 2;
         v.ProjArgs[0] = 90.5f;
         v.ProjArgs[1] = -91.0f;
         v.ProjArgs[5] = 0.0f;
     },
     "Lat1 (ProjArgs[0]) out of range: 90.5\n"
     "Lat2 (ProjArgs[1] out of range: -91\n"
     "ColInc (ProjArgs[5]) = 0  (must be >=0.0)\n"},
    {"Lambert: NaN arguments pass",
     [](v5dstruct &v) {
         v.Projection = 2;
         v.ProjArgs[0] = kNaN;
         v.ProjArgs[1] = kNaN;
         v.ProjArgs[5] = kNaN;
     },
     ""},
    {"Lambert: just above the bound in single precision",
     [](v5dstruct &v) {
         v.Projection = 2;
         // The next float above 90 is about 90.0000076. It is out of range, yet six significant
         // digits print it as 90, so the comparison must use the value and not its text.
         v.ProjArgs[0] = std::nextafter(90.0f, 100.0f);
         v.ProjArgs[1] = 0.0f;
         v.ProjArgs[5] = 10.0f;
     },
     "Lat1 (ProjArgs[0]) out of range: 90\n"},
    {"stereographic: zero spacing passes",
     [](v5dstruct &v) {
         v.Projection = 3;
         v.ProjArgs[0] = -90.0f;
         v.ProjArgs[1] = 180.0f;
         // Zero spacing is accepted here; the next case shows a negative one refused.
         v.ProjArgs[4] = 0.0f;
     },
     ""},
    {"stereographic: every test fails",
     [](v5dstruct &v) {
         v.Projection = 3;
         v.ProjArgs[0] = 91.0f;
         v.ProjArgs[1] = -180.5f;
         v.ProjArgs[4] = -2.0f;
     },
     "Central Latitude (ProjArgs[0]) out of range: 91  (must be in +/-90)\n"
     "Central Longitude (ProjArgs[1]) out of range: -180.5  (must be in +/-180)\n"
     "Column spacing (ProjArgs[4]) = -2  (must be positive)\n"},
    {"rotated: valid",
     [](v5dstruct &v) {
         v.Projection = 4;
         // The increments in ProjArgs[2] and [3] stay 1 from make_valid; both ends of the
         // longitude range are allowed.
         v.ProjArgs[4] = 45.0f;
         v.ProjArgs[5] = -180.0f;
         v.ProjArgs[6] = 180.0f;
     },
     ""},
    {"rotated: every test fails",
     [](v5dstruct &v) {
         v.Projection = 4;
         // Unlike the cylindrical case, a zero row increment is refused here.
         v.ProjArgs[2] = 0.0f;
         v.ProjArgs[3] = -1.0f;
         v.ProjArgs[4] = -95.0f;
         v.ProjArgs[5] = 200.0f;
         v.ProjArgs[6] = -1e30f;
     },
     "Row Increment (ProjArgs[2]) = 0  (must be >=0.0)\n"
     "Column Increment = (ProjArgs[3]) -1  (must be >=0.0)\n"
     "Central Latitude (ProjArgs[4]) out of range: -95  (must be in +/-90)\n"
     "Central Longitude (ProjArgs[5]) out of range: 200  (must be in +/-180)\n"
     "Central Longitude (ProjArgs[6]) out of range: -1e+30  (must be in +/-180)\n"},
    {"Mercator passes", [](v5dstruct &v) { v.Projection = 5; }, ""},
    {"Mercator: zero increments",
     [](v5dstruct &v) {
         v.Projection = 5;
         v.ProjArgs[2] = -0.0f;
         v.ProjArgs[3] = 0.0f;
     },
     "Row Increment(Km) can not be 0.0\n"
     "Column Increment(Km) can not be 0.0\n"},
    {"projection 6", [](v5dstruct &v) { v.Projection = 6; }, "Projection = 6, must be in 0..4\n"},
    {"projection -1", [](v5dstruct &v) { v.Projection = -1; }, "Projection = -1, must be in 0..4\n"},

    // several faults in one call, in the order of the checks
    {"every kind of fault at once",
     [](v5dstruct &v) {
         // Set in a different order from the expected lines, which follow the order of the checks.
         // A check moved within the validation shows up here.
         v.Projection = 7;
         v.VerticalSystem = 9;
         v.CompressMode = 8;
         v.Nl[1] = 0;
         v.Nc = 0;
         v.Nr = 500;
         v.TimeStamp[2] = 0;
         v.VarName[0][0] = '\0';
     },
     "Missing variable name: VarName[0]=\"\"\n"
     "Timestamp for step 2 must be later than step 1\n"
     "Too many rows: 500 (400 is maximum)\n"
     "Too few columns: 0 (2 is minimum)\n"
     "Too few levels for var U: 0 (1 is minimum)\n"
     "Bad CompressMode: 8 (must be 1, 2 or 4)\n"
     "VerticalSystem = 9, must be in 0..3\n"
     "Projection = 7, must be in 0..4\n"},
};

TEST(Verify, TableOfRecords) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The copy is taken byte by byte after the change, so the memcmp below compares padding as
        // well and catches any write to the record during validation.
        static v5dstruct v, before;
        make_valid(v);
        c.change(v);
        std::memcpy(&before, &v, sizeof v);
        // Neither of the two results the validation gives, so a value left unset fails the
        // comparison.
        int result = -1;
        EXPECT_EQ(capture_stdout([&] { result = v5dVerifyStruct(&v); }), c.output);
        // The result must agree with the output: 1 when nothing is printed, 0 as soon as one fault
        // is.
        EXPECT_EQ(result, c.output[0] == '\0' ? 1 : 0);
        EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0) << "record changed";
    }
}

// A null record is refused without a message, the one failure here that prints nothing.
TEST(Verify, NullRecord) {
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = v5dVerifyStruct(nullptr); }), "");
    EXPECT_EQ(result, 0);
}

TEST(Verify, FreshRecordLacksProjectionAndVerticalSystem) {
    static v5dstruct v;
    v5dInitStruct(&v);
    // Everything but the projection and vertical system is filled in. One step has no pair to
    // compare, and the initial compression mode passes, so exactly the two unset fields are
    // reported.
    v.NumVars = 1;
    v.NumTimes = 1;
    v.Nr = v.Nc = 5;
    v.Nl[0] = 1;
    std::strcpy(v.VarName[0], "P");
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = v5dVerifyStruct(&v); }),
              "VerticalSystem = -1, must be in 0..3\n"
              "Projection = -1, must be in 0..4\n");
    EXPECT_EQ(result, 0);
}

}  // namespace
