// The dataset report: exact text for the records a user meets.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "v5d.h"
#include "test_support.h"

namespace {

// Runs v5dPrintStruct with stdout captured and hands back all it printed, so the tests below can
// compare the text byte for byte, trailing blanks included.
std::string report(const v5dstruct &v) {
    return capture_stdout([&] { v5dPrintStruct(&v); });
}

// Taken from sizeof, because the size of the record depends on its layout and on the platform; a
// literal number here would tie the tests to one build.
const std::string kSizeLine = "sizeof(v5dstruct)=" + std::to_string(sizeof(v5dstruct)) + "\n";
// These two blocks end right after their heading line. The blank line that closes a section is
// added by empty_report, so they must not carry one themselves.
const std::string kNoVars =
    "NumVars = 0\n"
    "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n";
const std::string kNoTimes =
    "NumTimes = 0\n"
    "Step    Date(YYYYDDD)    Time(HH:MM:SS)   Day\n";

// The report of a record without variables and steps, around the given
// vertical and projection sections.
std::string empty_report(const std::string &vertical, const std::string &projection) {
    // The adjacent literals join into one before the first plus, which then needs kSizeLine, a
    // std::string, on its right. A lone newline follows each section except the last, the
    // projection, so a record without lists has four blank lines.
    return "File format: v5d  version: 4.3\n"
           "Compression:  1 byte per gridpoint.\n"
           "header size=0\n" +
           kSizeLine + "\n" + kNoVars + "\n" + kNoTimes + "\n" + vertical + "\n" + projection;
}

// The expected text is written out in full instead of coming from empty_report, so an error in
// that helper cannot hide here. A fresh record holds -1 for both the vertical system and the
// projection, and the report answers with its two "Bad" lines.
TEST(Report, FreshRecord) {
    // Static keeps the record, with its tables for hundreds of variables and steps, off the stack.
    // v5dInitStruct then sets the starting values.
    static v5dstruct v;
    v5dInitStruct(&v);
    EXPECT_EQ(report(v),
              "File format: v5d  version: 4.3\n"
              "Compression:  1 byte per gridpoint.\n"
              "header size=0\n" +
                  kSizeLine +
                  "\n"
                  "NumVars = 0\n"
                  "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
                  "\n"
                  "NumTimes = 0\n"
                  "Step    Date(YYYYDDD)    Time(HH:MM:SS)   Day\n"
                  "\n"
                  "Bad VerticalSystem value: -1\n"
                  "\n"
                  "Bad projection number: -1\n");
}

// The first variable is given no range and no lowest level. It keeps the fresh values, a minimum
// above the maximum and level 0, and so shows MISSING twice; the second variable shows real
// numbers.
TEST(Report, DatasetWithVariablesAndSteps) {
    static v5dstruct v;
    v5dInitStruct(&v);
    v.FirstGridPos = 10468;
    v.CompressMode = 2;
    v.Nr = 20;
    v.Nc = 30;
    v.NumVars = 2;
    std::strcpy(v.VarName[0], "T");
    std::strcpy(v.Units[0], "K");
    v.Nl[0] = 3;
    std::strcpy(v.VarName[1], "UWIND");
    std::strcpy(v.Units[1], "m/s");
    v.Nl[1] = 5;
    v.LowLev[1] = 2;
    v.MinVal[1] = 0.5f;
    v.MaxVal[1] = 2.5f;
    v.NumTimes = 3;
    // The three dates cover both ways of writing a year: 2000001 is 1 January 2000, a Saturday;
    // 99365 is day 365 of 1999, a Friday; 1900001 is 1 January 1900, a Monday. The stamps are
    // printed as stored, not widened to four-digit years.
    const int dates[] = {2000001, 99365, 1900001};
    // Times are HHMMSS as one integer: 123456 shows as 12:34:56, and 5 is five seconds past
    // midnight, 0:00:05, with no leading zero on the hour.
    const int times[] = {123456, 5, 0};
    for (int t = 0; t < 3; t++) {
        v.DateStamp[t] = dates[t];
        v.TimeStamp[t] = times[t];
    }
    v.VerticalSystem = 2;
    // The whole table is filled, so a list that ran too long would show plausible extra heights
    // and fail. The report stops at level 7, because the second variable reaches highest: lowest
    // level 2 plus 5 levels, against 0 plus 3 for the first. Its last height is 0.5 * 6 + 0.25 =
    // 3.25.
    for (int k = 0; k < MAXVERTARGS; k++) v.VertArgs[k] = 0.5f * k + 0.25f;
    v.Projection = 1;
    v.ProjArgs[0] = 50.0f;
    v.ProjArgs[1] = -100.0f;
    v.ProjArgs[2] = 1.5f;
    v.ProjArgs[3] = 2.0f;
    // Numeric ranges are padded to 12 characters, so the UWIND line ends in blanks, while the line
    // with MISSING ends at the word. An editor that strips trailing blanks from the literal would
    // break the test.
    EXPECT_EQ(report(v),
              "File format: v5d  version: 4.3\n"
              "Compression:  2 bytes per gridpoint.\n"
              "header size=10468\n" +
                  kSizeLine +
                  "\n"
                  "NumVars = 2\n"
                  "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
                  "  1  T          K           20    30     3      0     MISSING      MISSING\n"
                  "  2  UWIND      m/s         20    30     5      2     0.5          2.5         \n"
                  "\n"
                  "NumTimes = 3\n"
                  "Step    Date(YYYYDDD)    Time(HH:MM:SS)   Day\n"
                  "  1        2000001          12:34:56     Saturday\n"
                  "  2          99365           0:00:05     Friday\n"
                  "  3        1900001           0:00:00     Monday\n"
                  "\n"
                  "Unequally spaced levels in km:\n"
                  "Level\tHeight(km)\n"
                  "  1          0.250\n"
                  "  2          0.750\n"
                  "  3          1.250\n"
                  "  4          1.750\n"
                  "  5          2.250\n"
                  "  6          2.750\n"
                  "  7          3.250\n"
                  "\n"
                  "Cylindrical Equidistant projection:\n"
                  "\tNorth Boundary: 50.000000 degrees\n"
                  "\tWest Boundary: -100.000000 degrees\n"
                  "\tRow Increment: 1.500000 degrees\n"
                  "\tColumn Increment: 2.000000 degrees\n");
}

// The first lines for the file format, version and compression.
TEST(Report, FormatAndCompressionLines) {
    // One change made to a fresh record, and the text the report must then begin with.
    struct Case {
        std::function<void(v5dstruct &)> change;
        const char *first_lines;
    };
    const Case cases[] = {
        {[](v5dstruct &v) { v.FileFormat = 0x80808083u; },
         "File format: comp5d  (version 3.3 or older)\nCompression:  1 byte per gridpoint.\n"},
        {[](v5dstruct &v) { v.FileVersion[0] = '\0'; },
         "File format: v5d  version: (4.0 or 4.1)\nCompression:  1 byte per gridpoint.\n"},
        {[](v5dstruct &v) {
             std::memcpy(v.FileVersion, "4.2xxxxxxx", 10);  // no NUL: its 10 bytes
         },
         "File format: v5d  version: 4.2xxxxxxx\nCompression:  1 byte per gridpoint.\n"},
        {[](v5dstruct &v) { v.CompressMode = 4; },
         "File format: v5d  version: 4.3\nCompression:  4 bytes per gridpoint.\n"},
        {[](v5dstruct &v) { v.CompressMode = 0; },
         "File format: v5d  version: 4.3\nCompression:  0 bytes per gridpoint.\n"},
    };
    for (const Case &c : cases) {
        // This is one object for all turns of the loop, so v5dInitStruct has to run each time;
        // otherwise the change of one case would leak into the next.
        static v5dstruct v;
        v5dInitStruct(&v);
        c.change(v);
        const std::string out = report(v);
        // Only the beginning is compared. If the report were shorter than expected, substr would
        // return what there is and the comparison would fail without throwing.
        EXPECT_EQ(out.substr(0, std::strlen(c.first_lines)), c.first_lines);
    }
}

// The record is set up once, and the loop changes nothing but the range of its single variable.
TEST(Report, VariableLines) {
    static v5dstruct v;
    v5dInitStruct(&v);
    v.Nr = v.Nc = 2;
    v.NumVars = 1;
    std::strcpy(v.VarName[0], "T");
    std::strcpy(v.Units[0], "K");
    v.Nl[0] = 1;
    struct Case {
        float min, max;
        const char *line;
    };
    // Equal ends are a valid range of one value. A NaN minimum is printed as nan, since a
    // comparison with NaN is false and so does not count as minimum above maximum. With 2 above 1
    // the range is empty and both columns read MISSING.
    const Case cases[] = {
        {3.25f, 3.25f, "  1  T          K            2     2     1      0     3.25         3.25        \n"},
        {std::nanf(""), 1.0f, "  1  T          K            2     2     1      0     nan          1           \n"},
        {2.0f, 1.0f, "  1  T          K            2     2     1      0     MISSING      MISSING\n"},
    };
    // Searching for the heading, the line and a blank line together proves that the line is
    // complete and is the only one in the list.
    const std::string heading = "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n";
    for (const Case &c : cases) {
        v.MinVal[0] = c.min;
        v.MaxVal[0] = c.max;
        const std::string out = report(v);
        EXPECT_NE(out.find(heading + c.line + "\n"), std::string::npos) << out;
    }
}

TEST(Report, WeekdayOfANegativeDayNumber) {
    static v5dstruct v;
    v5dInitStruct(&v);
    v.NumTimes = 2;
    // Day 1 is Monday, 1 January 1900, so the remainder by 7 counts from Sunday as 0. In C++ -365
    // % 7 is -1, which is no weekday; brought into 0..6 it is 6, Saturday.
    v.DateStamp[0] = -101000;  // day -365: 31 December 1898
    // The extreme value must still give a line. The search text stops before the weekday, so the
    // name printed for it is left open.
    v.DateStamp[1] = INT_MIN;
    const std::string out = report(v);
    EXPECT_NE(out.find("NumTimes = 2\n"
                       "Step    Date(YYYYDDD)    Time(HH:MM:SS)   Day\n"
                       "  1        -101000           0:00:00     Saturday\n"
                       "  2        -2147483648           0:00:00     "),
              std::string::npos)
        << out;
}

TEST(Report, VerticalSections) {
    struct Case {
        int system;
        std::vector<float> args;
        const char *section;
    };
    // For system 3 the record stores heights, and the report turns them back into pressures.
    // Height 0 therefore shows as 1012.500 mb, and the heights made from 1000 and 500 show as
    // those round numbers.
    const Case cases[] = {
        {0,
         {-1.0f, 0.5f},
         "Generic linear vertical coordinate system:\n"
         "\tBottom Bound: -1.000000\n"
         "\tIncrement between levels:  0.500000\n"},
        {1,
         {0.0f, 1.25f},
         "Equally spaced levels in km:\n"
         "\tBottom Bound: 0.000000\n"
         "\tIncrement: 1.250000\n"},
        {3,
         {0.0f, pressure_to_height(1000.0f), pressure_to_height(500.0f)},
         "Unequally spaced levels in mb:\n"
         "Level\tPressure(mb)\n"
         "  1       1012.500\n"
         "  2       1000.000\n"
         "  3        500.000\n"},
        {7, {}, "Bad VerticalSystem value: 7\n"},
    };
    for (const Case &c : cases) {
        static v5dstruct v;
        v5dInitStruct(&v);
        v.VerticalSystem = c.system;
        // Three levels in use, from one variable; the report of the variable
        // itself is not what this test looks at.
        v.NumVars = 1;
        v.Nl[0] = 3;
        // Arguments not listed keep their fresh values; the case with system 7 lists none, as its
        // section prints no arguments.
        for (size_t k = 0; k < c.args.size(); k++) v.VertArgs[k] = c.args[k];
        const std::string out = report(v);
        const std::string tail = std::string("\n") + c.section + "\nBad projection number: -1\n";
        // Without this check a report shorter than the tail would make the unsigned subtraction
        // below wrap around, and substr would throw.
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        // Sections are parted by exactly one blank line, whichever vertical section is printed.
        EXPECT_EQ(out.find("\n\n\n"), std::string::npos);
    }
}

TEST(Report, ProjectionSections) {
    struct Case {
        int projection;
        const char *section;
    };
    const Case cases[] = {
        {0,
         "Generic linear projection:\n"
         "\tNorth Boundary: 1.000000\n"
         "\tWest Boundary: 2.000000\n"
         "\tRow Increment: 3.000000\n"
         "\tColumn Increment: 4.000000\n"},
        {2,
         "Lambert Conformal projection:\n"
         "\tStandard Latitude 1: 1.000000\n"
         "\tStandard Latitude 2: 2.000000\n"
         "\tNorth/South Pole Row: 3.000000\n"
         "\tNorth/South Pole Column: 4.000000\n"
         "\tCentral Longitude: 5.000000\n"
         "\tColumn Increment: 6.000000 km\n"},
        {3,
         "Stereographic:\n"
         "\tCenter Latitude: 1.000000\n"
         "\tCenter Longitude: 2.000000\n"
         "\tCenter Row: 3.000000\n"
         "\tCenter Column: 4.000000\n"
         "\tColumn Spacing: 5.000000\n"},
        {4,
         "Rotated equidistant projection:\n"
         "\tLatitude of grid(0,0): 1.000000\n"
         "\tLongitude of grid(0,0): 2.000000\n"
         "\tRow Increment: 3.000000 degress\n"
         "\tColumn Increment: 4.000000 degrees\n"
         "\tCenter Latitude: 5.000000\n"
         "\tCenter Longitude: 6.000000\n"
         "\tRotation: 7.000000 degrees\n"},
        {5,
         "Mercator:\n"
         "\tCenter Latitude: 1.000000\n"
         "\tCenter Longitude: 2.000000\n"
         "\tRow Increment: 3.000000 Kilometers\n"
         "\tCol Increment: 4.000000 Kilometers\n"},
        {6, "Bad projection number: 6\n"},
    };
    for (const Case &c : cases) {
        static v5dstruct v;
        v5dInitStruct(&v);
        v.Projection = c.projection;
        // Each argument holds its index plus one, so a printed value tells where it was read:
        // 3.000000 can only come from ProjArgs[2]. Two arguments swapped in the report would show
        // at once.
        for (int i = 0; i < MAXPROJARGS; i++) v.ProjArgs[i] = float(i + 1);
        EXPECT_EQ(report(v), empty_report("Bad VerticalSystem value: -1\n", c.section));
    }
}

// Lines of one blank-line separated section of the report.
std::vector<std::string> section_lines(const std::string &out, int section) {
    // Section 0 is the format block, 1 the variables, 2 the times and 3 the vertical levels. A
    // blank line must follow the requested section, so the last one, the projection, cannot be
    // asked for.
    size_t start = 0;
    for (int s = 0; s < section; s++) start = out.find("\n\n", start) + 2;
    const size_t end = out.find("\n\n", start);
    std::vector<std::string> lines;
    // The newline of the last line sits at end itself, so that line is still taken, and p then
    // becomes end + 1 and stops the loop.
    for (size_t p = start; p < end;) {
        const size_t nl = out.find('\n', p);
        lines.push_back(out.substr(p, nl - p));
        p = nl + 1;
    }
    return lines;
}

// Counts beyond the tables show as given; the lists stop at the tables.
// Text fields that fill their bytes show exactly those bytes.
TEST(Report, RecordBeyondTheLimits) {
    static v5dstruct v;
    v5dInitStruct(&v);
    v.Nr = 2;
    v.Nc = 400;
    v.NumVars = MAXVARS + 50;
    for (int i = 0; i < MAXVARS; i++) {
        std::strcpy(v.VarName[i], "X");
        v.Nl[i] = 1;
    }
    // These copies fill the fields completely and leave no room for a NUL. The bytes set below
    // behind each field would appear in the line if printing ran past 10 or 20 characters.
    std::memcpy(v.VarName[MAXVARS - 1], "ABCDEFGHIJ", 10);
    std::memcpy(v.Units[MAXVARS - 1], "abcdefghijklmnopqrst", 20);
    v.LowLev[MAXVARS - 1] = 99;
    // Lowest level 99 plus 60 levels makes 159, more than the vertical table holds, so the level
    // list has to stop at entry 101.
    v.Nl[MAXVARS - 1] = 60;
    v.MinVal[MAXVARS - 1] = -1e-5f;
    v.MaxVal[MAXVARS - 1] = 1e30f;
    v.NumTimes = MAXTIMES + 100;
    std::strcpy(v.Units[0], "K");  // the bytes after the last name
    for (int t = 0; t < MAXTIMES; t++) {
        v.DateStamp[t] = 2000001;
        v.TimeStamp[t] = 101010;  // the bytes after the last units are not NUL
    }
    v.VerticalSystem = 2;

    const std::string out = report(v);
    const auto vars = section_lines(out, 1);
    // The two extra lines are the count and the column heading.
    ASSERT_EQ(vars.size(), 2u + MAXVARS);
    EXPECT_EQ(vars[0], "NumVars = 250");
    EXPECT_EQ(vars.back(), "200  ABCDEFGHIJ abcdefghijklmnopqrst   2   400    60     99     -1e-05       1e+30       ");
    const auto times = section_lines(out, 2);
    ASSERT_EQ(times.size(), 2u + MAXTIMES);
    EXPECT_EQ(times[0], "NumTimes = 500");
    const auto levels = section_lines(out, 3);
    ASSERT_EQ(levels.size(), 2u + MAXVERTARGS);
    EXPECT_EQ(levels.back(), "101          0.000");
}

}  // namespace
