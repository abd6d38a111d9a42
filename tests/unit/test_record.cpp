// The dataset record: defaults, filling, McIDAS numbers, pressure and height.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "v5d.h"
#include "test_support.h"

namespace {

// Owns a record from v5dNewStruct for the length of a test and hands it to v5dFreeStruct when the
// pointer goes away, also when a failed ASSERT returns early.
struct RecordDeleter {
    void operator()(v5dstruct *v) const { v5dFreeStruct(v); }
};
using Record = std::unique_ptr<v5dstruct, RecordDeleter>;

TEST(Record, InitialValues) {
    Record v(v5dNewStruct());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Projection, -1);
    EXPECT_EQ(v->VerticalSystem, -1);
    EXPECT_EQ(v->CompressMode, 1);
    EXPECT_EQ(v->FileDesc, -1);
    EXPECT_STREQ(v->FileVersion, "4.3");
    for (int i = 0; i < MAXVARS; i++) {
        // The range starts inverted, the minimum far above the maximum. MISSING is the same
        // 1.0e35f, which the tests below compare with.
        ASSERT_EQ(v->MinVal[i], 1.0e35f);
        ASSERT_EQ(v->MaxVal[i], -1.0e35f);
        ASSERT_EQ(v->LowLev[i], 0);
    }
    EXPECT_EQ(v->NumTimes, 0);
    EXPECT_EQ(v->NumVars, 0);
    EXPECT_EQ(v->FileFormat, 0u);
    EXPECT_EQ(v->Mode, 0);
    EXPECT_EQ(v->FirstGridPos, 0);
    // The far corner of the table, so that clearing only its first rows would show.
    EXPECT_EQ(v->McFile[MAXTIMES - 1][MAXVARS - 1], 0);
    EXPECT_EQ(v->VertArgs[MAXVERTARGS - 1], 0.0f);
    EXPECT_EQ(v->FileVersion[3], '\0');
}

// The two records start from different bytes, 0x5a and 0. A byte that v5dInitStruct skipped would
// keep its old value and make the comparison fail.
TEST(Record, InitOverwritesEveryField) {
    v5dstruct v;
    std::memset(&v, 0x5a, sizeof v);
    v5dInitStruct(&v);
    v5dstruct fresh;
    std::memset(&fresh, 0, sizeof fresh);  // padding compared too
    v5dInitStruct(&fresh);
    EXPECT_EQ(std::memcmp(&v, &fresh, sizeof v), 0);
}

// Arguments of v5dCreateStruct, sized for n variables and steps.
struct Description {
    int numtimes, numvars;
    // Levels of each variable; a test may change single entries before calling fill.
    std::vector<int> nl;
    std::vector<char> names;  // numvars names of 10 bytes, back to back
    std::vector<int> times, dates;
    float proj[MAXPROJARGS];
    float vert[MAXVERTARGS];

    // Builds valid input of the sizes asked for, which may be 0 variables or more than a record
    // holds. With nvars 0 the vectors nl and names are empty and name() must not be called.
    Description(int ntimes, int nvars, int levels)
        : numtimes(ntimes), numvars(nvars), nl(nvars, levels), names(10 * nvars), times(ntimes), dates(ntimes) {
        for (int i = 0; i < nvars; i++) std::snprintf(name(i), 10, "V%d", i);
        for (int t = 0; t < ntimes; t++) {
            times[t] = t;
            dates[t] = 2000001 + t;
        }
        // No argument is zero and each differs from its neighbours, so a copy that stops early or
        // is shifted does not compare equal.
        for (int i = 0; i < MAXPROJARGS; i++) proj[i] = 0.5f * i + 1.0f;
        for (int i = 0; i < MAXVERTARGS; i++) vert[i] = 0.25f * i + 2.0f;
    }

    // The writable 10-byte slot of variable i. A test may fill all 10 bytes and leave no
    // terminator.
    char *name(int i) { return &names[10 * i]; }

    // Passes the description on with a fixed grid of 20 rows and 30 columns. The cast views the
    // flat name bytes as rows of 10, the layout v5dCreateStruct takes.
    int fill(v5dstruct *v, int compress, int projection, int vertical) const {
        return v5dCreateStruct(v, numtimes, numvars, 20, 30, nl.data(),
                               reinterpret_cast<const char(*)[10]>(names.data()), times.data(), dates.data(), compress,
                               projection, proj, vertical, vert);
    }
};

TEST(Record, CreateFillsTheDescription) {
    Record v(v5dNewStruct());
    Description d(3, 2, 4);
    d.nl[1] = 7;
    std::strcpy(v->Units[0], "K");
    v->LowLev[1] = 7;  // a refilled record starts every variable at level 0
    v->McFile[0][0] = 3;
    EXPECT_EQ(d.fill(v.get(), 2, 1, 1), 0);
    EXPECT_EQ(v->NumTimes, 3);
    EXPECT_EQ(v->NumVars, 2);
    EXPECT_EQ(v->Nr, 20);
    EXPECT_EQ(v->Nc, 30);
    EXPECT_EQ(v->Nl[0], 4);
    EXPECT_EQ(v->Nl[1], 7);
    EXPECT_STREQ(v->VarName[1], "V1");
    EXPECT_EQ(v->TimeStamp[2], 2);
    EXPECT_EQ(v->DateStamp[2], 2000003);
    EXPECT_EQ(v->CompressMode, 2);
    EXPECT_EQ(v->Projection, 1);
    EXPECT_EQ(v->VerticalSystem, 1);
    // Every argument is copied, not only those the system uses.
    EXPECT_EQ(std::memcmp(v->ProjArgs, d.proj, sizeof d.proj), 0);
    // Vertical system 1 takes the arguments bit for bit; system 3 converts them, as
    // CreateConvertsPressureLevels shows.
    EXPECT_EQ(std::memcmp(v->VertArgs, d.vert, sizeof d.vert), 0);
    // Fields that are not part of the description keep their values.
    EXPECT_EQ(v->LowLev[1], 0);
    // Units and McFile were set before the call and survive it, whereas the 7 put into LowLev[1]
    // has gone back to 0.
    EXPECT_STREQ(v->Units[0], "K");
    EXPECT_EQ(v->MinVal[0], MISSING);
    EXPECT_EQ(v->McFile[0][0], 3);
    EXPECT_STREQ(v->FileVersion, "4.3");
    EXPECT_EQ(v->FileDesc, -1);
}

TEST(Record, CreateKeepsNineCharactersOfAName) {
    Record v(v5dNewStruct());
    // Filling the table with 'x' makes two things visible: whether a short name is padded with
    // zeros to its full 10 bytes, and whether slots past the last variable are touched.
    std::memset(v->VarName, 'x', sizeof v->VarName);
    Description d(1, 3, 1);
    std::memcpy(d.name(0), "ABCDEFGHIJ", 10);  // a longer name: its first 10 bytes
    // The bytes after the terminator must not reach the record.
    std::memcpy(d.name(1), "abc\0zzzzzz", 10);
    std::memcpy(d.name(2), "123456789", 10);
    d.fill(v.get(), 1, 0, 0);
    EXPECT_EQ(std::memcmp(v->VarName[0], "ABCDEFGHI\0", 10), 0);
    EXPECT_EQ(std::memcmp(v->VarName[1], "abc\0\0\0\0\0\0\0", 10), 0);
    EXPECT_EQ(std::memcmp(v->VarName[2], "123456789\0", 10), 0);
    EXPECT_EQ(v->VarName[3][0], 'x');
}

TEST(Record, CreateConvertsPressureLevels) {
    Record v(v5dNewStruct());
    Description d(1, 2, 2);
    d.nl[1] = 3;  // the largest nl decides how many levels are converted
    d.vert[0] = 1000.0f;
    d.vert[1] = 850.0f;
    d.vert[2] = 500.0f;
    // A marker that no conversion here yields. With 2 and 3 levels, entries 0 to 2 are converted
    // and those from 3 on must still hold -9.
    for (int i = 0; i < MAXVERTARGS; i++) v->VertArgs[i] = -9.0f;
    d.fill(v.get(), 1, 0, 3);
    EXPECT_EQ(v->VertArgs[0], 0.08944214f);
    EXPECT_EQ(v->VertArgs[1], 1.2595783f);
    EXPECT_EQ(v->VertArgs[2], 5.0801015f);
    for (int i = 3; i < MAXVERTARGS; i++) ASSERT_EQ(v->VertArgs[i], -9.0f) << i;

    // Pressures at or below the threshold become height 0, never inf or NaN.
    d.vert[0] = 0.0f;
    // pressure_to_height itself gives infinity for 0 and NaN for a negative pressure, so
    // v5dCreateStruct has to catch these before storing them.
    d.vert[1] = -5.0f;
    d.vert[2] = 1.0e-6f;
    d.fill(v.get(), 1, 0, 3);
    EXPECT_EQ(v->VertArgs[0], 0.0f);
    EXPECT_EQ(v->VertArgs[1], 0.0f);
    EXPECT_EQ(v->VertArgs[2], 0.0f);
}

// Without variables there is no largest level count, so even vertical system 3 leaves VertArgs
// alone.
TEST(Record, CreateWithoutVariablesConvertsNothing) {
    Record v(v5dNewStruct());
    Description d(1, 0, 1);
    v->VertArgs[0] = -9.0f;
    d.fill(v.get(), 1, 0, 3);
    EXPECT_EQ(v->VertArgs[0], -9.0f);
    EXPECT_EQ(v->NumVars, 0);
}

// Counts beyond the tables are kept for validation to report, but nothing
// beyond a table is written: the fields after each table keep their values.
TEST(Record, CreateStoresNoMoreThanTheRecordHolds) {
    Record v(v5dNewStruct());
    Description d(MAXTIMES + 50, MAXVARS + 50, MAXVERTARGS + 40);
    // The last entry, index 100, is 1000 - 100 = 900, the pressure expected at the end. The level
    // count exceeds this array too, so it must not be read beyond its end.
    for (int i = 0; i < MAXVERTARGS; i++) d.vert[i] = 1000.0f - i;
    std::strcpy(v->Units[0], "K");
    d.fill(v.get(), 1, 4, 3);
    EXPECT_EQ(v->NumTimes, MAXTIMES + 50);
    EXPECT_EQ(v->NumVars, MAXVARS + 50);
    EXPECT_STREQ(v->VarName[MAXVARS - 1], "V199");
    EXPECT_STREQ(v->Units[0], "K");       // after VarName
    EXPECT_EQ(v->DateStamp[0], 2000001);  // after TimeStamp
    EXPECT_EQ(v->MinVal[0], MISSING);     // after DateStamp
    EXPECT_EQ(v->Projection, 4);          // after VertArgs
    EXPECT_EQ(v->ProjArgs[0], d.proj[0]);
    EXPECT_EQ(v->VertArgs[MAXVERTARGS - 1], pressure_to_height(900.0f));
}

TEST(Record, PressureAndHeight) {
    const float h0 = pressure_to_height(1012.5f);
    EXPECT_EQ(h0, 0.0f);
    // The comparison above also accepts +0; this one pins the sign, as 1012.5 gives -0.
    EXPECT_TRUE(std::signbit(h0));
    EXPECT_EQ(pressure_to_height(500.0f), 5.0801015f);
    // Single precision does not always return the starting value: 500 comes back as 500.00003,
    // while 1000 comes back exactly.
    EXPECT_EQ(height_to_pressure(5.0801015f), 500.00003f);
    EXPECT_EQ(pressure_to_height(1000.0f), 0.08944214f);
    EXPECT_EQ(height_to_pressure(0.08944214f), 1000.0f);
    EXPECT_EQ(height_to_pressure(0.0f), 1012.5f);
    EXPECT_TRUE(std::isinf(pressure_to_height(0.0f)));
    EXPECT_TRUE(std::isnan(pressure_to_height(-1.0f)));
}

// Each test gets a fresh record with 3 times and 2 variables, so valid indices are 0 to 2 and 0 to
// 1.
class McIDAS : public ::testing::Test {
protected:
    void SetUp() override {
        v.reset(v5dNewStruct());
        v->NumTimes = 3;
        v->NumVars = 2;
    }
    Record v;
};

TEST_F(McIDAS, SetThenGet) {
    // 70000 is 65536 + 4464, so only 4464 fits the stored 16 bits.
    EXPECT_EQ(v5dSetMcIDASgrid(v.get(), 2, 1, 70000, -3), 1);
    int file = 0, grid = 0;
    EXPECT_EQ(v5dGetMcIDASgrid(v.get(), 2, 1, &file, &grid), 1);
    EXPECT_EQ(file, 4464);  // low 16 bits
    EXPECT_EQ(grid, -3);    // widened with its sign
    EXPECT_EQ(v->McFile[2][1], 4464);
    // The mirrored entry stays 0, which shows that time is the first index and variable the
    // second.
    EXPECT_EQ(v->McFile[1][2], 0);
}

TEST_F(McIDAS, BadIndices) {
    struct Case {
        int time, var;
        const char *message;  // for Set; Get prints the same with its own name
    };
    const Case cases[] = {
        {3, 0, "Bad time argument to %s: 3\n"},
        {-1, 5, "Bad time argument to %s: -1\n"},  // time is checked first
        {0, -1, "Bad var argument to %s: -1\n"},
        {0, 2, "Bad var argument to %s: 2\n"},
    };
    for (const Case &c : cases) {
        char expect[100];
        // Neither call returns -1, so a result of 0 must come from the call.
        int result = -1;
        std::snprintf(expect, sizeof expect, c.message, "v5dSetMcIDASgrid");
        EXPECT_EQ(capture_stdout([&] { result = v5dSetMcIDASgrid(v.get(), c.time, c.var, 1, 1); }), expect);
        EXPECT_EQ(result, 0);
        // The 77s show that a refused Get leaves its outputs alone.
        int file = 77, grid = 77;
        std::snprintf(expect, sizeof expect, c.message, "v5dGetMcIDASgrid");
        EXPECT_EQ(capture_stdout([&] { result = v5dGetMcIDASgrid(v.get(), c.time, c.var, &file, &grid); }), expect);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(file, 77);
        EXPECT_EQ(grid, 77);
    }
    // No refused Set may have stored its 1 anywhere, including entries beyond the 3 times and 2
    // variables in use.
    for (int t = 0; t < MAXTIMES; t++)
        for (int i = 0; i < MAXVARS; i++) ASSERT_EQ(v->McFile[t][i], 0);
}

// Counts beyond the tables (possible in a record read from a file) do not
// let an index past the tables.
TEST_F(McIDAS, IndicesStayInsideTheTables) {
    // Index 400 is below this count of 410 but past the last table row, 399, so the table size has
    // to limit it as well as the count.
    v->NumTimes = MAXTIMES + 10;
    v->NumVars = MAXVARS + 10;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dSetMcIDASgrid(v.get(), MAXTIMES, 0, 1, 1), 0); }),
              "Bad time argument to v5dSetMcIDASgrid: 400\n");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dSetMcIDASgrid(v.get(), 0, MAXVARS, 1, 1), 0); }),
              "Bad var argument to v5dSetMcIDASgrid: 200\n");
    // The last entry of both tables is still accepted.
    EXPECT_EQ(v5dSetMcIDASgrid(v.get(), MAXTIMES - 1, MAXVARS - 1, 9, 9), 1);
}

}  // namespace
