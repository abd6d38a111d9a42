// Reading comp5d files of all four variants, built byte by byte from the
// format's layout: headers into the record, the extremes scan of the first
// form, grids with their scale, bias and signed-code shift, McIDAS numbers,
// and the refusal of headers whose counts the record cannot hold.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comp5d_test_writer.h"
#include "v5d.h"
#include "v5d_private.h"
#include "test_support.h"

using namespace v5d_internal;

namespace {

using namespace comp5d_test;

// The parameter type takes only literals of four characters plus the terminator, so a name of the
// wrong length does not compile. The terminator is dropped, and NULs inside the name are kept.
std::array<char, 4> name4(const char (&s)[5]) { return {s[0], s[1], s[2], s[3]}; }
// Same rule for eight characters. The copy goes by length, so a name such as "U V" followed by
// five NULs arrives whole, where a string copy would stop at the first NUL.
std::array<char, 8> name8(const char (&s)[9]) {
    std::array<char, 8> a;
    std::memcpy(a.data(), s, 8);
    return a;
}

// Fixture that owns at most one open record: open() replaces it and TearDown() releases the last
// one, so the tests themselves must not close or free what open() returns.
class Comp5dTest : public TempDirTest {
protected:
    // Runs after a failed ASSERT too, so a test may leave early without cleaning up. After a
    // refused open v_ is null and there is nothing to release.
    void TearDown() override {
        if (v_ != nullptr) {
            v5dCloseFile(v_);
            v5dFreeStruct(v_);
        }
    }

    // Writes the bytes and opens them; the record is released at the end.
    v5dstruct *open(const std::vector<unsigned char> &bytes, std::string *out = nullptr) {
        const std::string p = temp.write("data.comp5d", bytes);
        // Several tests call open() in a loop, and without this release each pass would leak the
        // record before it. Pointers returned by earlier calls are invalid from here on.
        if (v_ != nullptr) {
            v5dCloseFile(v_);
            v5dFreeStruct(v_);
        }
        const std::string text = capture_stdout([&] { v_ = v5dOpenFile(p.c_str(), nullptr); });
        // A caller that passes no string expects a silent open, so any message the library prints
        // fails the test. Tests of refused headers pass one and compare the text themselves.
        if (out != nullptr)
            *out = text;
        else
            EXPECT_EQ(text, "");
        return v_;
    }
    // For tests that write and open the file themselves, without going through open().
    std::string path() const { return temp.file("data.comp5d"); }

    // Result of the last open(): null before the first call and after a refused header.
    v5dstruct *v_ = nullptr;
};

// The first-form example: 2 steps, 1 variable, 3 x 3 x 2, scale 2 and bias
// 10 in both grids; grid 0 starts with the codes 0x0C, 0x80 and 0x7F.
FirstForm example_first_form(std::uint32_t magic) {
    FirstForm d;
    d.magic = magic;
    d.numtimes = 2;
    d.numvars = 1;
    d.nr = 3;
    d.nc = 3;
    d.nl = 2;
    d.north = 50.0f;
    d.west = 120.0f;
    d.top = 10.0f;
    d.rowinc = 1.5f;
    d.colinc = 2.5f;
    d.hgtinc = 2.0f;
    // Days count from 1 = 1900001. The year 1900 has 365 days, so 366 crosses into the next year
    // and becomes 1901001.
    d.days = {1, 366};
    // 3661 s is 1 h 1 min 1 s, stamped 10101, and 86399 s is the last second of a day, stamped
    // 235959.
    d.seconds = {3661, 86399};
    d.names = {name4("T   ")};
    // 18 codes are 3 x 3 x 2 points. A code c stands for (c - 10) / 2, so 0x0C = 12 gives 1 and
    // the zeros that fill the rest give -5.
    FirstForm::Grid g0{2.0f, 10.0f, std::vector<signed char>(18, 0)};
    g0.codes[0] = 0x0C;
    // As a signed char 0x80 is -128, the lowest code, which expands to (-128 - 10) / 2 = -69.
    g0.codes[1] = static_cast<signed char>(0x80);
    // 0x7F = 127 is the missing code, so scale and bias do not apply to it.
    g0.codes[2] = 0x7F;
    FirstForm::Grid g1{2.0f, 10.0f, std::vector<signed char>(18, 20)};
    d.grids = {g0, g1};
    return d;
}

TEST_F(Comp5dTest, FirstFormLayoutOfBothVariants) {
    struct {
        std::uint32_t magic;
        int first_grid;
    } cases[] = {{kMagic80, 2528}, {kMagic81, 3368}};
    // v is valid only within its own pass, because the next open() frees it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.magic);
        v5dstruct *v = open(build(example_first_form(c.magic)));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->FileFormat, c.magic);
        EXPECT_EQ(v->FirstGridPos, c.first_grid);
        // 4 bytes of scale, 4 of bias and 18 codes make 26, padded to the next multiple of 4.
        EXPECT_EQ(v->GridSize[0], 28);
        EXPECT_EQ(v->SumGridSizes, 28);
        EXPECT_EQ(grid_position(v, 1, 0), c.first_grid + 28);
        EXPECT_EQ(v->NumTimes, 2);
        EXPECT_EQ(v->NumVars, 1);
        EXPECT_EQ(v->Nr, 3);
        EXPECT_EQ(v->Nc, 3);
        EXPECT_EQ(v->Nl[0], 2);
        EXPECT_EQ(v->LowLev[0], 0);
        // The second grid is read from its own place (2556 in the 300-slot variant).
        float data[18];
        ASSERT_EQ(v5dReadGrid(v, 1, 0, data), 1);
        for (float x : data) EXPECT_EQ(x, 5.0f);  // (20 - 10) / 2
    }
}

TEST_F(Comp5dTest, FirstFormHeaderFields) {
    v5dstruct *v = open(build(example_first_form(kMagic80)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ProjArgs[0], 50.0f);
    EXPECT_EQ(v->ProjArgs[1], 120.0f);
    EXPECT_EQ(v->ProjArgs[2], 1.5f);
    EXPECT_EQ(v->ProjArgs[3], 2.5f);
    EXPECT_EQ(v->VerticalSystem, 1);
    EXPECT_EQ(v->VertArgs[0], 8.0f);  // the bottom of 2 levels below 10.0, 2.0 apart
    EXPECT_EQ(v->VertArgs[1], 2.0f);
    // Dates are year times 1000 plus the day of the year, and times are HHMMSS as a plain integer,
    // so leading zeros vanish: 01:01:01 is 10101.
    EXPECT_EQ(v->DateStamp[0], 1900001);
    EXPECT_EQ(v->DateStamp[1], 1901001);
    EXPECT_EQ(v->TimeStamp[0], 10101);
    EXPECT_EQ(v->TimeStamp[1], 235959);
    EXPECT_EQ(v->DateStamp[299], v5dDaysToYYDDD(0));  // every slot is filled
    EXPECT_EQ(v->CompressMode, 1);
    EXPECT_EQ(v->Projection, 1);
    EXPECT_EQ(v->FileVersion[0], '\0');
    EXPECT_EQ(v->Mode, 'r');
}

// The header gives the top level while the record wants the bottom one, which lies nl - 1
// increments lower: 10 - 4 * 2 = 2.
TEST_F(Comp5dTest, FirstFormVerticalBottomFromTheTop) {
    FirstForm d = example_first_form(kMagic81);
    d.nl = 5;
    // The grids go together with the step count, so that the body still agrees with the header.
    d.grids.clear();
    d.numtimes = 0;
    v5dstruct *v = open(build(d));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->VerticalSystem, 1);
    EXPECT_EQ(v->VertArgs[0], 2.0f);
    EXPECT_EQ(v->VertArgs[1], 2.0f);
    // No step: the extremes keep their starting values.
    EXPECT_EQ(v->MinVal[0], 999999.875f);
    // The minimum stays above the maximum, an inverted range that shows no grid was scanned.
    EXPECT_EQ(v->MaxVal[0], -999999.875f);
}

TEST_F(Comp5dTest, FirstFormGridAndExtremes) {
    v5dstruct *v = open(build(example_first_form(kMagic80)));
    ASSERT_NE(v, nullptr);
    // The scan takes the range from scale and bias with the codes -125 and 125, not from the
    // stored codes: (-125 - 10) / 2 = -67.5 and (125 - 10) / 2 = 57.5. A value outside it is
    // therefore possible, such as the -69 of code -128 below.
    EXPECT_EQ(v->MinVal[0], -67.5f);
    EXPECT_EQ(v->MaxVal[0], 57.5f);

    float ga[MAXLEVELS], gb[MAXLEVELS];
    unsigned char codes[18];
    ASSERT_EQ(v5dReadCompressedGrid(v, 0, 0, ga, gb, codes), 1);
    // This form stores one scale and bias per grid, and the reader repeats them for each level. ga
    // is 1 / 2, and gb is -(10 + 128) / 2 = -69, where the 128 makes up for the shift of the
    // codes.
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(ga[k], 0.5f);
        EXPECT_EQ(gb[k], -69.0f);
    }
    // Stored codes are shifted by 128 to become unsigned: 12 becomes 140, and 140 * 0.5 - 69 is
    // again 1. The missing code 127 lands on 255, the missing code of one-byte grids.
    EXPECT_EQ(codes[0], 140);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 255);
    EXPECT_EQ(codes[3], 128);

    float data[18];
    ASSERT_EQ(v5dReadGrid(v, 0, 0, data), 1);
    EXPECT_EQ(data[0], 1.0f);
    EXPECT_EQ(data[1], -69.0f);
    EXPECT_EQ(data[2], MISSING);
    EXPECT_EQ(data[3], -5.0f);
}

// Two steps of two variables: the records lie step by step, the variables in
// order within a step, and the extremes scan gives each record to its own
// variable.
TEST_F(Comp5dTest, FirstFormRecordsOfSeveralVariables) {
    FirstForm d = example_first_form(kMagic80);
    d.numvars = 2;
    d.nr = 2;
    d.nc = 1;
    d.nl = 3;  // 6 codes, padded to 8
    d.names = {name4("A   "), name4("B   ")};
    d.grids = {
        {1.0f, 0.0f, std::vector<signed char>(6, 1)},    // step 0, A: -125 .. 125
        {2.0f, 10.0f, std::vector<signed char>(6, 12)},  // step 0, B: -67.5 .. 57.5
        {0.5f, 5.0f, std::vector<signed char>(6, 7)},    // step 1, A: -260 .. 240
        {4.0f, -15.0f, std::vector<signed char>(6, 5)},  // step 1, B: -27.5 .. 35
    };
    v5dstruct *v = open(build(d));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GridSize[0], 16);
    EXPECT_EQ(v->GridSize[1], 16);
    EXPECT_EQ(v->SumGridSizes, 32);
    // One whole step of two 16-byte records, then the record of variable 0 in step 1.
    EXPECT_EQ(grid_position(v, 1, 1), 2528 + 32 + 16);
    EXPECT_EQ(v->Nl[1], 3);
    // The range of A comes wholly from step 1 and that of B wholly from step 0, so a scan that
    // kept just the first or the last step, or mixed up the variables, would fail here.
    EXPECT_EQ(v->MinVal[0], -260.0f);
    EXPECT_EQ(v->MaxVal[0], 240.0f);
    EXPECT_EQ(v->MinVal[1], -67.5f);
    EXPECT_EQ(v->MaxVal[1], 57.5f);

    const struct {
        int time, var;
        float value;  // (c - bias) / scale
    } grids[] = {{0, 0, 1.0f}, {0, 1, 1.0f}, {1, 0, 4.0f}, {1, 1, 5.0f}};
    for (const auto &g : grids) {
        float data[6];
        ASSERT_EQ(v5dReadGrid(v, g.time, g.var, data), 1);
        for (float x : data) EXPECT_EQ(x, g.value) << g.time << " " << g.var;
    }
}

// Blanks and NULs at the end of a name are stripped, while leading and inner blanks stay. "ABCD"
// fills all four bytes, so its terminator has to come from the reader.
TEST_F(Comp5dTest, FirstFormNamesLoseTheirPadding) {
    FirstForm d = example_first_form(kMagic80);
    d.numvars = 5;
    d.numtimes = 0;
    d.grids.clear();
    d.names = {name4("T   "), name4("U V "), name4("ABCD"), name4(" X\0 "), name4("\0\0\0\0")};
    v5dstruct *v = open(build(d));
    ASSERT_NE(v, nullptr);
    const char *expected[] = {"T\0\0\0\0", "U V\0\0", "ABCD\0", " X\0\0\0", "\0\0\0\0\0"};
    // Comparing all five bytes also proves that nothing is left behind the terminator, which a
    // string comparison would not notice.
    for (int i = 0; i < 5; i++) EXPECT_EQ(0, std::memcmp(v->VarName[i], expected[i], 5)) << i;
}

TEST_F(Comp5dTest, ScaleZeroExpandsToZero) {
    FirstForm d = example_first_form(kMagic80);
    d.numtimes = 1;
    d.grids = {{0.0f, 3.0f, std::vector<signed char>(18, 5)}};
    d.grids[0].codes[4] = 0x7F;
    v5dstruct *v = open(build(d));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->MinVal[0], 0.0f);  // a grid of scale 0 holds zeros
    EXPECT_EQ(v->MaxVal[0], 0.0f);
    float ga[MAXLEVELS], gb[MAXLEVELS], data[18];
    unsigned char codes[18];
    ASSERT_EQ(v5dReadCompressedGrid(v, 0, 0, ga, gb, codes), 1);
    // Scale 0 has no reciprocal, so ga and gb are both set to 0 instead of becoming infinite, and
    // each code that is not missing then expands to 0.
    EXPECT_EQ(ga[0], 0.0f);
    EXPECT_EQ(gb[1], 0.0f);
    ASSERT_EQ(v5dReadGrid(v, 0, 0, data), 1);
    // The missing code wins over the zero scale: point 4 stays missing.
    for (int i = 0; i < 18; i++) EXPECT_EQ(data[i], i == 4 ? MISSING : 0.0f) << i;
}

TEST_F(Comp5dTest, EverySignedCodeIsShiftedBy128) {
    FirstForm d = example_first_form(kMagic80);
    d.numtimes = 1;
    d.nr = 16;
    d.nc = 16;
    d.nl = 1;
    d.grids = {{1.0f, 0.0f, {}}};
    // 16 x 16 points hold each signed code once, in rising order, so the code at index i is i -
    // 128 and must be read back as i.
    for (int c = -128; c < 128; c++) d.grids[0].codes.push_back(static_cast<signed char>(c));
    v5dstruct *v = open(build(d));
    ASSERT_NE(v, nullptr);
    float ga[MAXLEVELS], gb[MAXLEVELS];
    unsigned char codes[256];
    ASSERT_EQ(v5dReadCompressedGrid(v, 0, 0, ga, gb, codes), 1);
    for (int i = 0; i < 256; i++) EXPECT_EQ(codes[i], i) << i;
}

// A file that ends inside its grid area opens: the records beyond the end
// take no part in the extremes, and reading them fails without a message.
TEST_F(Comp5dTest, FirstFormCutInsideTheGridArea) {
    FirstForm d = example_first_form(kMagic80);
    d.numtimes = 3;
    d.grids.push_back({4.0f, -15.0f, std::vector<signed char>(18, 1)});
    // Grid 0 alone spans only -67.5 .. 57.5. The wider range of grid 1 shows that a record cut
    // within its codes still counts, since its scale and bias are present.
    d.grids[1].scale = 1.0f;  // extremes -135 .. 115
    std::vector<unsigned char> bytes = build(d);
    bytes.resize(2528 + 28 + 8 + 4);  // grid 1 keeps its scale, bias and 4 codes

    v5dstruct *v = open(bytes);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->MinVal[0], -135.0f);
    EXPECT_EQ(v->MaxVal[0], 115.0f);
    float data[18];
    ASSERT_EQ(v5dReadGrid(v, 0, 0, data), 1);
    EXPECT_EQ(data[0], 1.0f);
    // Grid 1 lacks codes and grid 2 lies wholly beyond the end. Both reads return 0, and the read
    // of grid 0 after them shows that the record stays usable.
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 1, 0, data), 0); }), "");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 2, 0, data), 0); }), "");
    ASSERT_EQ(v5dReadGrid(v, 0, 0, data), 1);
}

// Builds a file with three time slots but two steps, so tests can tell tables sized by slots from
// those sized by steps. The level count follows from the heights given.
SecondForm example_second_form(std::uint32_t magic, std::vector<float> heights) {
    SecondForm d;
    d.magic = magic;
    d.slots = 3;
    d.numvars = 2;
    d.numtimes = 2;
    d.nr = 3;
    d.nc = 2;
    d.nl = static_cast<int>(heights.size());
    d.rowinc = 0.5f;
    d.colinc = 0.25f;
    d.heights = heights;
    d.names = {name8("TEMP    "), name8("U V\0\0\0\0\0")};
    d.minval = {-10.0f, 0.0f};
    d.maxval = {30.0f, 12.5f};
    d.seconds = {3600, 7200, 43200};
    d.days = {1, 2, 366};
    d.north = {40.0f, 41.0f, 42.0f};
    d.west = {-100.0f, -101.0f, -102.0f};
    // Grids are stored step by step with the variables in order inside a step, so the grid of step
    // t and variable var is d.grids[2 * t + var].
    for (int t = 0; t < d.numtimes; t++) {
        for (int var = 0; var < d.numvars; var++) {
            SecondForm::Grid g;
            // 70000 does not fit 16 bits, which makes the cut by the reader visible: 70000 - 65536
            // = 4464. The grid number is negative to check that its sign survives.
            g.mcfile = 70000 + t;
            g.mcgrid = -3 - var;
            for (int k = 0; k < d.nl; k++) {
                // Scales are 2 and 4 on the first two levels and 0 on the third, so a single grid
                // covers both normal expansion and the zero-scale rule.
                g.scale.push_back(k == 2 ? 0.0f : 2.0f * (k + 1));
                g.bias.push_back(10.0f * (k + t + var));
            }
            for (int i = 0; i < d.nr * d.nc * d.nl; i++) g.codes.push_back(static_cast<signed char>(i + 10 * t));
            // The last code is missing. With three levels it falls in the one of scale 0, where
            // missing has to win over zero.
            g.codes.back() = 0x7F;
            d.grids.push_back(g);
        }
    }
    return d;
}

TEST_F(Comp5dTest, SecondFormHeaderOfBothVariants) {
    for (const std::uint32_t magic : {kMagic82, kMagic83}) {
        SCOPED_TRACE(magic);
        v5dstruct *v = open(build(example_second_form(magic, {1.0f, 2.0f, 3.0f})));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->FileFormat, magic);
        EXPECT_EQ(v->NumVars, 2);
        EXPECT_EQ(v->NumTimes, 2);
        EXPECT_EQ(v->Nl[1], 3);
        EXPECT_EQ(v->ProjArgs[0], 40.0f);
        EXPECT_EQ(v->ProjArgs[1], -100.0f);
        EXPECT_EQ(v->ProjArgs[2], 0.5f);
        EXPECT_EQ(v->ProjArgs[3], 0.25f);
        EXPECT_EQ(v->VerticalSystem, 1);
        EXPECT_EQ(v->VertArgs[0], 1.0f);
        EXPECT_EQ(v->VertArgs[1], 1.0f);
        EXPECT_EQ(0, std::memcmp(v->VarName[0], "TEMP\0\0\0\0\0", 9));
        EXPECT_EQ(0, std::memcmp(v->VarName[1], "U V\0\0\0\0\0\0", 9));
        // The extremes come straight from the header here, with no scan of the grids.
        EXPECT_EQ(v->MinVal[0], -10.0f);
        EXPECT_EQ(v->MaxVal[1], 12.5f);
        EXPECT_EQ(v->TimeStamp[0], 10000);  // seconds come first in this form
        EXPECT_EQ(v->TimeStamp[2], 120000);
        EXPECT_EQ(v->DateStamp[1], 1900002);
        EXPECT_EQ(v->DateStamp[2], 1901001);
        // 36 fixed bytes, 4 for each height, 16 per variable (8 of name, 4 each of minimum and
        // maximum) and 16 per time slot (seconds, day, north, west). The three slots count, not
        // the two steps: 128 bytes in all.
        EXPECT_EQ(v->FirstGridPos, 36 + 4 * 3 + 16 * 2 + 16 * 3);
        // 8 bytes of scale and bias per level, then 18 codes padded to 20. The kMagic83 variant
        // adds two 4-byte McIDAS numbers to each grid.
        const int grid_size = 8 * 3 + 20 + (magic == kMagic83 ? 8 : 0);
        EXPECT_EQ(v->GridSize[0], grid_size);
        EXPECT_EQ(v->SumGridSizes, 2 * grid_size);
        EXPECT_EQ(v->CompressMode, 1);
        EXPECT_EQ(v->Projection, 1);
        EXPECT_EQ(v->FileVersion[0], '\0');
    }
}

TEST_F(Comp5dTest, SecondFormVerticalSpacing) {
    // Equal spacing gives system 1 and overwrites VertArgs[1] with the increment, leaving later
    // entries alone, so heights 1, 2, 3 read back as 1, 1, 3. Unequal spacing gives system 2 and
    // keeps each height.
    struct {
        std::vector<float> heights;
        int system;
        std::vector<float> args;
    } cases[] = {
        {{1.0f, 2.0f, 3.0f}, 1, {1.0f, 1.0f, 3.0f}},
        {{1.0f, 2.0f, 4.0f}, 2, {1.0f, 2.0f, 4.0f}},
        // 0.3 - 0.2 and 0.2 - 0.1 agree once rounded to single precision but
        // not exactly.
        {{0.1f, 0.2f, 0.3f}, 2, {0.1f, 0.2f, 0.3f}},
        {{5.0f}, 1, {5.0f, 0.0f}},  // one level: no spacing, VertArgs[1] as it was
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heights.size());
        v5dstruct *v = open(build(example_second_form(kMagic82, c.heights)));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->VerticalSystem, c.system);
        for (std::size_t k = 0; k < c.args.size(); k++) EXPECT_EQ(v->VertArgs[k], c.args[k]) << k;
    }
}

TEST_F(Comp5dTest, SecondFormGridsPerLevel) {
    for (const std::uint32_t magic : {kMagic82, kMagic83}) {
        SCOPED_TRACE(magic);
        const SecondForm d = example_second_form(magic, {1.0f, 2.0f, 4.0f});
        v5dstruct *v = open(build(d));
        ASSERT_NE(v, nullptr);
        for (int t = 0; t < 2; t++) {
            for (int var = 0; var < 2; var++) {
                const SecondForm::Grid &g = d.grids[2 * t + var];
                float ga[MAXLEVELS], gb[MAXLEVELS], data[18];
                unsigned char codes[18];
                ASSERT_EQ(v5dReadCompressedGrid(v, t, var, ga, gb, codes), 1);
                ASSERT_EQ(v5dReadGrid(v, t, var, data), 1);
                for (int k = 0; k < 3; k++) {
                    const float s = g.scale[k];
                    // The division is done in double and rounded once to single. ga and gb are
                    // compared exactly, so the expected values must be formed the same way.
                    EXPECT_EQ(ga[k], s == 0 ? 0.0f : static_cast<float>(1.0 / s));
                    EXPECT_EQ(gb[k], s == 0 ? 0.0f : static_cast<float>(-(g.bias[k] + 128.0) / s));
                    for (int i = 6 * k; i < 6 * k + 6; i++) {
                        const int c = g.codes[i];
                        // The test for missing has to come first, because the missing last code
                        // lies in the level of scale 0.
                        const float expected = c == 127 ? MISSING : s == 0 ? 0.0f : (c - g.bias[k]) / s;
                        // The expected value is computed directly from the signed code, while the
                        // reader goes through the shifted code with ga and gb, hence a tolerance.
                        EXPECT_NEAR(data[i], expected, 1e-4f) << i;
                    }
                }
                // Only the records of this variant carry McIDAS numbers.
                if (magic == kMagic83) {
                    int mcfile = 0, mcgrid = 0;
                    ASSERT_EQ(v5dGetMcIDASgrid(v, t, var, &mcfile, &mcgrid), 1);
                    EXPECT_EQ(mcfile, static_cast<short>(70000 + t));  // cut to 16 bits
                    EXPECT_EQ(mcgrid, -3 - var);
                }
            }
        }
    }
}

TEST_F(Comp5dTest, Comp5dRecordCannotBeWritten) {
    v5dstruct *v = open(build(example_first_form(kMagic80)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }),
              "Error: v5d library can't write comp5d format files.\n");
}

TEST_F(Comp5dTest, Comp5dFileIsNotOpenedForUpdate) {
    const std::vector<unsigned char> files[] = {
        build(example_first_form(kMagic80)),
        build(example_second_form(kMagic83, {1.0f, 2.0f})),
    };
    for (const auto &bytes : files) {
        // Written directly rather than through open(), so the fixture holds no record of its own
        // on this file.
        ASSERT_TRUE(write_file(path(), bytes));
        // A non-null marker that is never dereferenced: it proves that the null checked below came
        // from the call.
        v5dstruct *u = reinterpret_cast<v5dstruct *>(1);
        EXPECT_EQ(capture_stdout([&] { u = v5dUpdateFile(path().c_str(), nullptr); }),
                  "Error: can't update a comp5d format file\n");
        EXPECT_EQ(u, nullptr);
    }
}

// Counts that the record's tables cannot hold, and grid areas beyond 32-bit
// offsets, refuse the header.
TEST_F(Comp5dTest, HeadersThatAreRefused) {
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *message;
    };
    // Each case changes a valid example, and only the header fields: the grids keep their original
    // size, so the refusal must rest on the counts alone.
    auto first = [](auto change) {
        FirstForm d = example_first_form(kMagic80);
        change(d);
        return build(d);
    };
    auto second = [](auto change) {
        SecondForm d = example_second_form(kMagic82, {1.0f, 2.0f, 3.0f});
        change(d);
        return build(d);
    };
    const Case cases[] = {
        {"first form: more variables than name slots", first([](FirstForm &d) { d.numvars = 21; }),
         "Error while reading comp5d header, bad number of variables: 21\n"},
        {"first form: negative number of variables", first([](FirstForm &d) { d.numvars = -1; }),
         "Error while reading comp5d header, bad number of variables: -1\n"},
        {"first form: more steps than time slots", first([](FirstForm &d) { d.numtimes = 301; }),
         "Error while reading comp5d header, bad number of time steps: 301\n"},
        {"first form: negative rows", first([](FirstForm &d) { d.nr = -3; }),
         "Error while reading comp5d header, bad number of rows: -3\n"},
        {"first form: negative levels", first([](FirstForm &d) { d.nl = -1; }),
         "Error while reading comp5d header, bad number of levels: -1\n"},
        {"first form: a grid beyond 32 bits", first([](FirstForm &d) {
             // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, and with no levels the full
             // product is 0 anyway. The plane size therefore has to be checked before the levels
             // are multiplied in.
             d.nr = d.nc = 65536;
             d.nl = 0;
         }),
         "Error while reading comp5d header, grids do not fit 32-bit file offsets\n"},
        {"first form: a grid area beyond 32 bits", first([](FirstForm &d) {
             // Each grid of 16,000,008 bytes fits, but 20 variables over 7 steps take
             // 2,240,001,120 bytes, above the signed limit of 2,147,483,647. Six steps would still
             // fit, and an unsigned limit would let seven pass.
             d.nr = d.nc = 400;
             d.nl = 100;
             d.numvars = 20;
             d.numtimes = 7;
         }),
         "Error while reading comp5d header, grids do not fit 32-bit file offsets\n"},
        {"second form: too many time slots", second([](SecondForm &d) { d.slots = 401; }),
         "Error while reading comp5d header, bad number of time slots: 401\n"},
        {"second form: too many variables", second([](SecondForm &d) { d.numvars = 201; }),
         "Error while reading comp5d header, bad number of variables: 201\n"},
        {"second form: more steps than slots", second([](SecondForm &d) { d.numtimes = 4; }),
         "Error while reading comp5d header, bad number of time steps: 4\n"},
        {"second form: too many levels", second([](SecondForm &d) { d.nl = 102; }),
         "Error while reading comp5d header, bad number of levels: 102\n"},
        {"second form: negative columns", second([](SecondForm &d) { d.nc = -1; }),
         "Error while reading comp5d header, bad number of columns: -1\n"},
        {"second form: a grid area beyond 32 bits", second([](SecondForm &d) {
             // Here a single grid is already too large: 30000 * 30000 * 3 is 2.7 billion codes.
             d.nr = d.nc = 30000;
             d.nl = 3;
         }),
         "Error while reading comp5d header, grids do not fit 32-bit file offsets\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(open(c.bytes, &out), nullptr);
        EXPECT_EQ(out, c.message);
    }
}

// A second-form dataset of 101 levels opens (the heights table holds them)
// but its grids do not fit the MAXLEVELS scale and bias entries of a read.
TEST_F(Comp5dTest, LevelsBeyondTheGridReaderAreRefusedAtRead) {
    std::vector<float> heights;
    // The heights rise by 1, so the spacing counts as equal, yet the last of the 101 entries must
    // still hold its own height.
    for (int k = 0; k < 101; k++) heights.push_back(static_cast<float>(k));
    SecondForm d = example_second_form(kMagic82, heights);
    // The body holds no grids although the header announces two steps. This form opens without
    // looking at them, and the read is refused for its level count, not for the missing data.
    d.grids.clear();
    v5dstruct *v = open(build(d));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->VertArgs[100], 100.0f);
    std::vector<float> data(3 * 2 * 101);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 0, 0, data.data()), 0); }),
              "Error in v5dReadGrid: bad number of levels for var 0: 101\n");
}

}  // namespace
