// The simple writing interface: one current dataset from create to close,
// 1-based numbers, its messages and states, and datasets beyond the tables.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "v5d_private.h"
#include "test_support.h"

using namespace v5d_internal;

namespace {

// The arguments of v5dCreate for a small valid dataset of 4 x 3 grids.
struct Dataset {
    int numtimes, numvars;
    std::vector<int> nl, times, dates;
    // One flat buffer with 10 bytes per variable, the layout v5dCreate expects; create passes it
    // on as an array of 10-character names.
    std::vector<char> names;
    // The defaults describe a valid file: one byte per value and linear systems. A test changes
    // single fields before calling create to get the case it wants.
    int compress = 1, projection = 0, vertical = 0;
    float proj[MAXPROJARGS] = {10, 20, 1, 1};
    float vert[MAXVERTARGS] = {0, 1};

    // The parentheses matter for nl: they make nvars entries of value levels, where braces would
    // make a list of two numbers.
    Dataset(int ntimes, int nvars, int levels = 2)
        : numtimes(ntimes), numvars(nvars), nl(nvars, levels), times(ntimes), dates(ntimes), names(10 * nvars) {
        // The remainder keeps names short however many variables are asked for: v999 and its NUL
        // take 5 of the 10 bytes.
        for (int i = 0; i < nvars; i++) std::snprintf(&names[10 * i], 10, "v%d", i % 1000);
        for (int t = 0; t < ntimes; t++) times[t] = 0, dates[t] = 1990001 + t;
    }

    int create(const std::string &path) const {
        return v5dCreate(path.c_str(), numtimes, numvars, 4, 3, nl.data(),
                         reinterpret_cast<const char(*)[10]>(names.data()), times.data(), dates.data(), compress,
                         projection, proj, vertical, vert);
    }
};

// simple_current is global and outlives a test, so the fixture requires it to be null at the start
// and closes whatever a test leaves current. Without that, one failed test would disturb those
// after it.
class SimpleWrite : public TempDirTest {
protected:
    void SetUp() override { ASSERT_EQ(simple_current, nullptr); }
    void TearDown() override {
        // The close may well report faults when a test ended early; capturing keeps that text out
        // of the test log.
        if (simple_current != nullptr) capture_stdout([] { v5dClose(); });
    }

    // temp belongs to the base class, which is constructed before these members, so it can be used
    // in their initializers.
    const std::string dir = temp.path(), path = temp.file("out.v5d");

    // Creating d at path is refused for `why`: the record stays current
    // without a header, so a write is refused too, and the close reports
    // `why` again. check_file runs after the refusal and after the close.
    template <class Check>
    void expect_refused(const Dataset &d, const std::string &why, Check check_file) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(d.create(path), 0); }),
                  why + "Error in v5dCreateSimpleFile: unable to create " + path + "\n");
        ASSERT_NE(simple_current, nullptr);
        // The file was opened before the dataset was refused, so the mode is already set. This
        // differs from a failed open, which leaves it 0.
        EXPECT_EQ(simple_current->Mode, 'w');
        check_file();
        // Room for 4 x 3 values on the two default levels, though the write is refused for want of
        // a header.
        const float g[24] = {1, 2, 3};
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWrite(1, 1, g), 0); }),
                  "Error in v5dWriteGrid: the file has no header, not writing.\n");
        // The close tries to write the header again and so meets the same fault. It returns 0 but
        // still drops the record.
        EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), why);
        EXPECT_EQ(simple_current, nullptr);
        check_file();
    }
};

TEST_F(SimpleWrite, CreateWriteClose) {
    Dataset d(2, 3);
    ASSERT_EQ(capture_stdout([&] { EXPECT_EQ(d.create(path), 1); }), "");
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->Mode, 'w');
    const int first = simple_current->FirstGridPos;
    // The grid area begins after a fixed part and a share for each variable and step: 10946 + 354
    // + 64 = 11364.
    EXPECT_EQ(first, 10946 + 3 * 118 + 2 * 32);
    // The bytes of one whole step: 3 variables of 2 levels, each level 12 one-byte codes and 8
    // bytes of scaling, make 120.
    const int step = simple_current->SumGridSizes;

    std::vector<float> g(4 * 3 * 2);
    // The values climb by 0.5 from -3.0 to 23 * 0.5 - 3 = 8.5, the range expected in the header
    // after the close.
    for (std::size_t i = 0; i < g.size(); i++) g[i] = 0.5f * static_cast<float>(i) - 3.0f;
    std::vector<float> missing(g.size(), 1.0e30f);
    // The units are set after create has written the header, so finding them in the file shows
    // that the close writes it again.
    ASSERT_EQ(v5dSetUnits(2, "kg/kg"), 1);
    ASSERT_EQ(v5dWrite(1, 1, g.data()), 1);  // step 0, variable 0
    ASSERT_EQ(v5dWrite(2, 2, missing.data()), 1);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 1); }), "");
    EXPECT_EQ(simple_current, nullptr);

    // The size expected below is 11364 + 120 + 80 = 11564: the header, the whole of step 0, and
    // two grids of 40 bytes in step 1. The third variable of step 1 is never written, so the file
    // ends before its place.
    const Bytes b = file_bytes(path);
    // The last grid written is step 1, variable 1: the file ends with it.
    EXPECT_EQ(b.size(), static_cast<std::size_t>(first + step + 2 * 2 * (4 * 3 + 8)));
    EXPECT_EQ(item_float(b, 1012, 0), -3.0f);
    EXPECT_EQ(item_float(b, 1013, 0), 8.5f);
    // A grid of nothing but missing values leaves the range inverted, minimum above maximum, yet
    // different from the range of a variable that was never written, which keeps its starting
    // values.
    EXPECT_EQ(item_float(b, 1012, 1), 1.0e30f);  // only missing values written
    EXPECT_EQ(item_float(b, 1013, 1), -1.0e30f);
    EXPECT_EQ(item_float(b, 1012, 2), MISSING);  // nothing written
    EXPECT_EQ(item_float(b, 1013, 2), -MISSING);
    const std::size_t units = find_item(b, 1015, 1);
    ASSERT_NE(units, 0u);
    EXPECT_EQ(std::memcmp(&b[units], "kg/kg\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), 0);
    // The first grid lies at the very start of the grid area.
    unsigned char codes[24];
    float ga[2], gb[2], mn, mx;
    // The same grid is compressed here once more to get the bytes the writer should have stored.
    v5dCompressGrid(4, 3, 2, 1, g.data(), codes, ga, gb, &mn, &mx);
    std::uint32_t ga0;
    // The file holds floats in big-endian order, so the bits are compared as an integer; memcpy
    // takes them over without a conversion of the value.
    std::memcpy(&ga0, &ga[0], 4);
    EXPECT_EQ(be32(b, first), ga0);
    // The codes follow the scaling factors: two levels with two 4-byte floats each, 16 bytes.
    EXPECT_EQ(std::memcmp(&b[first + 16], codes, 24), 0);
}

TEST_F(SimpleWrite, CallsWithoutADataset) {
    const float g[24] = {};
    const int lowlev[1] = {0};
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWrite(1, 1, g), 0); }), "Error: must call v5dCreate before v5dWrite\n");
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dSetUnits(1, "K"), 0); }),
              "Error: must call v5dCreate before v5dSetUnits\n");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dSetLowLev(lowlev), 0); }),
              "Error: must call v5dCreate before v5dSetLowLev\n");
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "Error: v5dClose: no file to close\n");

    // After a close there is no dataset again.
    Dataset d(1, 1);
    ASSERT_EQ(d.create(path), 1);
    ASSERT_EQ(v5dClose(), 1);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "Error: v5dClose: no file to close\n");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWrite(1, 1, g), 0); }), "Error: must call v5dCreate before v5dWrite\n");
}

TEST_F(SimpleWrite, BadNumbersWriteNothing) {
    Dataset d(2, 2);
    ASSERT_EQ(d.create(path), 1);
    const auto before = file_bytes(path);
    const float g[24] = {};
    // With two steps and two variables the valid numbers are 1 and 2, so 0 and 3 are the nearest
    // bad ones on either side.
    const struct {
        int time, var;
        const char *msg;
    } cases[] = {
        {0, 1, "Error in v5dWrite: bad timestep number: 0\n"},
        {3, 1, "Error in v5dWrite: bad timestep number: 3\n"},
        {1, 0, "Error in v5dWrite: bad variable number: 0\n"},
        {1, 3, "Error in v5dWrite: bad variable number: 3\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWrite(c.time, c.var, g), 0); }), c.msg);
    }
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dSetUnits(0, "K"), 0); }), "Error: bad variable number in v5dSetUnits\n");
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dSetUnits(3, "K"), 0); }), "Error: bad variable number in v5dSetUnits\n");
    EXPECT_EQ(file_bytes(path), before);
    // The refused writes left the range in the record alone as well, not just the file.
    EXPECT_EQ(simple_current->MinVal[0], MISSING);
}

TEST_F(SimpleWrite, UnitsKeepNineteenCharacters) {
    Dataset d(1, 1);
    ASSERT_EQ(d.create(path), 1);
    // Filling the field with z first makes a byte that v5dSetUnits fails to overwrite visible in
    // the comparisons.
    std::memset(simple_current->Units[0], 'z', 20);
    ASSERT_EQ(v5dSetUnits(1, "abcdefghijklmnopqrstuvwxy"), 1);
    // Of the 25 letters given, 19 are kept, up to s, and the last byte stays a NUL.
    EXPECT_EQ(std::memcmp(simple_current->Units[0], "abcdefghijklmnopqrs\0", 20), 0);
    // A short text after a long one must clear the remainder, or letters of the old units would
    // end up in the file.
    ASSERT_EQ(v5dSetUnits(1, "m"), 1);
    EXPECT_EQ(std::memcmp(simple_current->Units[0], "m\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), 0);
}

TEST_F(SimpleWrite, CreateInAMissingDirectory) {
    Dataset d(1, 1);
    const std::string nowhere = dir + "/no/such.v5d";
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(d.create(nowhere), 0); }),
              "Error in v5dCreateFile: open failed\n"
              "Error in v5dCreateSimpleFile: unable to create " +
                  nowhere + "\n");
    ASSERT_NE(simple_current, nullptr);  // the record stays current, without a file
    // The open failed, so no mode was set. The close rejects such a record with its own message
    // but still makes it no longer current.
    EXPECT_EQ(simple_current->Mode, 0);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "Error in v5dCloseFile: bad v5dstruct argument\n");
    EXPECT_EQ(simple_current, nullptr);
}

TEST_F(SimpleWrite, CreateOfAnInvalidDataset) {
    Dataset d(1, 1);
    d.projection = 7;
    // The file exists but is empty: opening created it, and the refusal came before the header was
    // written.
    expect_refused(d, "Projection = 7, must be in 0..4\n", [&] { EXPECT_EQ(file_bytes(path).size(), 0u); });
}

// A refused dataset neither truncates nor rewrites a file that is there: the
// messages are those of the refusal, and the close after it reports the
// faults again as it did.
TEST_F(SimpleWrite, RefusedDatasetLeavesAnExistingFileAlone) {
    // A complete file has to be at path first; it is closed before the refused create, since there
    // is just one current dataset.
    Dataset good(1, 1);
    ASSERT_EQ(good.create(path), 1);
    const float g[24] = {1, 2, 3};
    ASSERT_EQ(v5dWrite(1, 1, g), 1);
    ASSERT_EQ(v5dClose(), 1);
    const Bytes before = file_bytes(path);
    ASSERT_FALSE(before.empty());

    Dataset d(1, 1);
    d.compress = 3;
    expect_refused(d, "Bad CompressMode: 3 (must be 1, 2 or 4)\n", [&] { EXPECT_EQ(file_bytes(path), before); });
}

// /dev/full opens, but every write fails.
TEST_F(SimpleWrite, CreateOnAFullDevice) {
    Dataset d(1, 1);
    // The dataset itself is valid, so no line about a fault comes before the message. The close
    // then fails as well, silently, and 0 is its only sign.
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(d.create("/dev/full"), 0); }),
              "Error in v5dCreateSimpleFile: unable to create /dev/full\n");
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->Mode, 'w');
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "");
    EXPECT_EQ(simple_current, nullptr);
}

TEST_F(SimpleWrite, CreateOfADatasetTooLargeForTheFormat) {
    // 34 variables of 400 x 400 x 100 floats: beyond 2^31 - 1 bytes.
    std::vector<int> nl(34, 100), times(1, 0), dates(1, 1990001);
    std::vector<char> names(340, 'q');
    float proj[MAXPROJARGS] = {0, 0, 1, 1}, vert[MAXVERTARGS] = {0, 1};
    // One variable takes 400 * 400 * 100 * 4 + 100 * 8 = 64000800 bytes, and 34 of them
    // 2176027200. The header adds 10946 + 34 * 118 + 32 = 14990, which gives the 2176042190 in the
    // message.
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(v5dCreate(path.c_str(), 1, 34, 400, 400, nl.data(),
                                      reinterpret_cast<const char(*)[10]>(names.data()), times.data(), dates.data(), 4,
                                      0, proj, 0, vert),
                            0);
              }),
              "Error: dataset too large for a v5d file (2176042190 bytes)\n"
              "Error in v5dCreateSimpleFile: unable to create " +
                  path + "\n");
    EXPECT_EQ(file_bytes(path).size(), 0u);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }),
              "Error: dataset too large for a v5d file (2176042190 bytes)\n");
}

TEST_F(SimpleWrite, ProjectionAndPressureLevels) {
    Dataset d(1, 1, 3);
    d.vertical = 3;
    // Pressures in mb go in and heights in km are stored, so the order turns round: 1000 becomes
    // about 0.09 and 500 about 5.08.
    d.vert[0] = 1000, d.vert[1] = 850, d.vert[2] = 500;
    d.proj[50] = 7.0f;  // not used by projection 0, stored all the same
    ASSERT_EQ(d.create(path), 1);
    EXPECT_EQ(simple_current->VertArgs[0], 0.08944214f);
    EXPECT_EQ(simple_current->VertArgs[1], 1.2595783f);
    EXPECT_EQ(simple_current->VertArgs[2], 5.0801015f);
    EXPECT_EQ(simple_current->ProjArgs[50], 7.0f);
    EXPECT_EQ(simple_current->FirstGridPos, 11096);
}

TEST_F(SimpleWrite, CreateSimpleMapsItsArguments) {
    const char names[2][10] = {"U", "V"};
    const int times[1] = {120000}, dates[1] = {99001};
    // The order of arguments differs from that of the record. Here the north edge is followed by
    // its row increment, then west and its column increment, while ProjArgs holds north, west,
    // row, column. Four different numbers make a mix-up visible.
    ASSERT_EQ(v5dCreateSimple(path.c_str(), 1, 2, 5, 6, 4, names, times, dates, 50.0f, 0.5f, 10.0f, 0.25f, 0.0f, 1.0f),
              1);
    EXPECT_EQ(simple_current->Projection, 1);
    EXPECT_EQ(simple_current->VerticalSystem, 1);
    EXPECT_EQ(simple_current->CompressMode, 1);
    EXPECT_EQ(simple_current->ProjArgs[0], 50.0f);
    EXPECT_EQ(simple_current->ProjArgs[1], 10.0f);
    EXPECT_EQ(simple_current->ProjArgs[2], 0.5f);
    EXPECT_EQ(simple_current->ProjArgs[3], 0.25f);
    // Arguments the caller has no way to give must be zero, not leftover memory.
    for (int i = 4; i < MAXPROJARGS; i++) ASSERT_EQ(simple_current->ProjArgs[i], 0.0f) << i;
    EXPECT_EQ(simple_current->VertArgs[0], 0.0f);
    EXPECT_EQ(simple_current->VertArgs[1], 1.0f);
    for (int i = 2; i < MAXVERTARGS; i++) ASSERT_EQ(simple_current->VertArgs[i], 0.0f) << i;
    EXPECT_EQ(simple_current->Nl[0], 4);
    EXPECT_EQ(simple_current->Nl[1], 4);
    EXPECT_EQ(simple_current->Nr, 5);
    EXPECT_EQ(simple_current->Nc, 6);
    EXPECT_STREQ(simple_current->VarName[1], "V");
}

// Lowest levels are judged at close: the rewrite is refused, the file keeps
// the header written when it was created.
TEST_F(SimpleWrite, LowestLevelsBeyondTheLimitFailTheClose) {
    Dataset d(1, 2, 10);
    std::snprintf(&d.names[10], 10, "TEMP");
    ASSERT_EQ(d.create(path), 1);
    const auto before = file_bytes(path);
    // The first variable stays within the limit with 3 + 10 = 13, the second exceeds it with 95 +
    // 10 = 105. v5dSetLowLev takes both without complaint.
    const int lowlev[2] = {3, 95};
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dSetLowLev(lowlev), 1); }), "");
    EXPECT_EQ(simple_current->LowLev[1], 95);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "Too many levels for var TEMP: 105 (100 is maximum)\n");
    EXPECT_EQ(simple_current, nullptr);
    EXPECT_EQ(file_bytes(path), before);
}

// A dataset refused for counts beyond the tables stays current; nothing may
// then reach beyond the record's arrays.
TEST_F(SimpleWrite, CountsBeyondTheTables) {
    // One more than each table holds, so both counts are just refused. The record keeps them as
    // given, which means later calls cannot rely on NumVars and NumTimes as bounds for its arrays.
    Dataset d(401, 201, 1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(d.create(path), 0); }),
              "Too many variables: 201  (Maximum is 200)\n"
              "Too many timesteps: 401  (Maximum is 400)\n"
              "Error in v5dCreateSimpleFile: unable to create " +
                  path + "\n");
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->NumVars, 201);
    EXPECT_EQ(simple_current->NumTimes, 401);

    char name0[10];
    std::memcpy(name0, simple_current->VarName[0], 10);
    // One entry for each of the 201 variables claimed, of which just the first 200 have a place in
    // the record.
    std::vector<int> lowlev(201, 7);
    EXPECT_EQ(v5dSetLowLev(lowlev.data()), 1);
    EXPECT_EQ(simple_current->LowLev[199], 7);
    EXPECT_EQ(std::memcmp(simple_current->VarName[0], name0, 10), 0);  // next to LowLev[199]

    // Number 201 lies within the stored count but outside the table and is refused; 200, the last
    // real place, is accepted.
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dSetUnits(201, "K"), 0); }),
              "Error: bad variable number in v5dSetUnits\n");
    EXPECT_EQ(v5dSetUnits(200, "K"), 1);
    const float g[12] = {};
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWrite(1, 201, g), 0); }),
              "Error in v5dWrite: bad variable number: 201\n");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWrite(401, 1, g), 0); }),
              "Error in v5dWrite: bad timestep number: 401\n");
}

}  // namespace

// A device that reports offset 0 for every seek (/dev/null) takes the same
// header and grids as a regular file: the grid area begins where the
// header's reserve ends, and every write and the close succeed silently.
TEST_F(SimpleWrite, DevNullTakesEveryGrid) {
    Dataset d(2, 3);
    ASSERT_EQ(capture_stdout([&] { EXPECT_EQ(d.create(path), 1); }), "");
    // A regular file of the same shape gives the position to compare with. It is closed before the
    // next create, as there is one current dataset at a time.
    const int regular_first = simple_current->FirstGridPos;
    capture_stdout([] { v5dClose(); });

    ASSERT_EQ(capture_stdout([&] { EXPECT_EQ(d.create("/dev/null"), 1); }), "");
    EXPECT_EQ(simple_current->FirstGridPos, regular_first);
    std::vector<float> g(4 * 3 * 2, 1.5f);
    EXPECT_EQ(capture_stdout([&] {
                  // All six grids are written in file order, each of them counted as a success,
                  // and the capture around the loop and the close must stay empty.
                  for (int t = 1; t <= 2; t++)
                      for (int v = 1; v <= 3; v++) EXPECT_EQ(v5dWrite(t, v, g.data()), 1);
                  EXPECT_EQ(v5dClose(), 1);
              }),
              "");
}
