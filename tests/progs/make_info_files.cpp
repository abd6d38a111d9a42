// make_info_files DIR - writes the files that the inspector's tests look
// into, and prints on standard output a JSON manifest of what each holds:
//   - v5d files through the library, one of every projection (0 to 5) and
//     every vertical system (0 to 3) in all three compression modes, with
//     units, lowest levels and missing points; their values follow
//     value(time, var, row, column, level) below, which the test computes
//     itself;
//   - a v5d file whose last time step was never written (it ends early);
//   - comp5d files of all four variants, built byte by byte.
#include <cstdio>
#include <string>
#include <vector>

#include "comp5d_test_writer.h"
#include "v5d.h"

namespace {

// Value of a grid point; var 0 has missing points.  The test has the same
// formula, rounded to single precision in the same way.
float value(int t, int var, int r, int c, int k) {
    // With t = 0 the point r = 3, c = 0, k = 0 is missing; with t = 1 it is r = 2 instead, so the
    // holes move from step to step.
    if (var == 0 && (r + c + k + t) % 7 == 3) return 1.0e30f;
    // The sum is formed in double and rounded once at the end. The third has no exact binary form,
    // so a formula that rounds earlier can differ in the last bit. For t = 1, var = 1, r = 2, c =
    // 3, k = 1 it gives 113.58333.
    return static_cast<float>(100.0 * var + 10.0 * t + r + 0.5 * c - 0.25 * k + 1.0 / 3.0);
}

// The argument lists may be shorter than the library's arrays: write_dataset fills the rest with
// zeros, while the manifest shows just the values listed here.
struct Dataset {
    const char *file;
    int projection;
    std::vector<float> proj;
    int vertical;
    std::vector<float> vert;  // pressures in mb for system 3
    int mode;
    // The header still declares kTimes steps, whatever this number is.
    int times_written;  // time steps whose grids are written
};

const int kTimes = 3, kVars = 2, kRows = 5, kCols = 4;
// Together with kLowLev, both variables end at the same level of the grid: 0 + 3 and 1 + 2 are
// both 3.
const int kLevels[kVars] = {3, 2};
const int kLowLev[kVars] = {0, 1};
const char kNames[kVars][10] = {"T", "QV"};
const char *kUnits[kVars] = {"K", "g/kg"};
// Read as HHMMSS: midnight, 06:30:00 and the last second of a day.
const int kTimeStamps[kTimes] = {0, 63000, 235959};
// Year and day of the year: day 365 of 2026, day 1 with the year in two digits, and day 60 of the
// leap year 2028, which is 29 February.
const int kDateStamps[kTimes] = {2026365, 27001, 2028060};

// Nine significant digits are enough to recover a float exactly when the test reads the text back.
void print_floats(const std::vector<float> &a) {
    std::printf("[");
    for (std::size_t i = 0; i < a.size(); i++) std::printf("%s%.9g", i ? ", " : "", a[i]);
    std::printf("]");
}

bool write_dataset(const std::string &dir, const Dataset &d) {
    // v5dCreateStruct gets bare pointers without a length, so the arrays have full size and are
    // zeroed before the shorter lists are copied in.
    float proj[MAXPROJARGS] = {};
    float vert[MAXVERTARGS] = {};
    for (std::size_t i = 0; i < d.proj.size(); i++) proj[i] = d.proj[i];
    for (std::size_t i = 0; i < d.vert.size(); i++) vert[i] = d.vert[i];
    v5dstruct *v = v5dNewStruct();
    const int nl[kVars] = {kLevels[0], kLevels[1]};
    v5dCreateStruct(v, kTimes, kVars, kRows, kCols, nl, kNames, kTimeStamps, kDateStamps, d.mode, d.projection, proj,
                    d.vertical, vert);
    // v5dCreateStruct has no parameters for lowest levels and units, so they are set in the
    // structure before the file is created.
    for (int var = 0; var < kVars; var++) {
        v->LowLev[var] = kLowLev[var];
        std::snprintf(v->Units[var], sizeof v->Units[var], "%s", kUnits[var]);
    }
    const std::string path = dir + "/" + d.file;
    if (!v5dCreateFile(path.c_str(), v)) return false;
    // The 3 is the largest entry of kLevels and must grow with it. That makes 60 floats, of which
    // the second variable fills 40.
    std::vector<float> grid(kRows * kCols * 3);
    for (int t = 0; t < d.times_written; t++)
        for (int var = 0; var < kVars; var++) {
            // Row runs fastest, then column, then level: r = 2, c = 3, k = 1 lands at 2 + 5 * (3 +
            // 4 * 1) = 37.
            for (int k = 0; k < kLevels[var]; k++)
                for (int c = 0; c < kCols; c++)
                    for (int r = 0; r < kRows; r++) grid[r + kRows * (c + kCols * k)] = value(t, var, r, c, k);
            if (!v5dWriteGrid(v, t, var, grid.data())) return false;
        }
    // The result of closing counts too, as writing can still fail there; the structure is freed
    // only afterwards.
    const bool ok = v5dCloseFile(v) == 1;
    v5dFreeStruct(v);
    return ok;
}

// The entry is made from the tables above and not by reading the file back, so the test compares
// the file with what was asked for.
void manifest_v5d(const Dataset &d, bool first) {
    std::printf("%s\n  {\"file\": \"%s\", \"format\": \"v5d\", \"projection\": %d, \"proj_args\": ", first ? "" : ",",
                d.file, d.projection);
    print_floats(d.proj);
    std::printf(", \"vertical\": %d, \"vert_args\": ", d.vertical);
    print_floats(d.vert);
    // This format is laid out for two variables and three times; changing kVars or kTimes means
    // changing it as well.
    std::printf(
        ", \"mode\": %d, \"times_written\": %d, \"rows\": %d, \"columns\": %d,\n"
        "   \"levels\": [%d, %d], \"lowlev\": [%d, %d], \"names\": [\"%s\", \"%s\"], "
        "\"units\": [\"%s\", \"%s\"],\n   \"timestamps\": [%d, %d, %d], "
        "\"datestamps\": [%d, %d, %d]}",
        d.mode, d.times_written, kRows, kCols, kLevels[0], kLevels[1], kLowLev[0], kLowLev[1], kNames[0], kNames[1],
        kUnits[0], kUnits[1], kTimeStamps[0], kTimeStamps[1], kTimeStamps[2], kDateStamps[0], kDateStamps[1],
        kDateStamps[2]);
}

// comp5d grids: codes -128.. in order, 127 (missing) at every fifth point.
std::vector<signed char> comp_codes(int n, int seed) {
    std::vector<signed char> c(n);
    // Ordinary codes stay within -100 to 99, so 127 appears only where it is put on purpose. With
    // seed 0 the codes start -100, -93, -86, -79, 127; with seed 3, point 23 gives 161 + 39 = 200,
    // which wraps to -100.
    for (int i = 0; i < n; i++) c[i] = static_cast<signed char>(i % 5 == 4 ? 127 : (i * 7 + seed * 13) % 200 - 100);
    return c;
}

bool write_comp5d(const std::string &dir, std::uint32_t magic, const char *file) {
    const int nr = 3, nc = 4, nl = 2, times = 2, vars = 2;
    std::vector<unsigned char> bytes;
    // The two lower magics share the first layout; any other value is written in the second.
    if (magic == comp5d_test::kMagic80 || magic == comp5d_test::kMagic81) {
        comp5d_test::FirstForm f;
        f.magic = magic;
        f.numtimes = times;
        f.numvars = vars;
        f.nr = nr;
        f.nc = nc;
        f.nl = nl;
        f.north = 50;
        f.west = 10;
        f.top = 3;
        f.rowinc = 0.5f;
        f.colinc = 0.25f;
        f.hgtinc = 1.5f;
        f.days = {36525, 36526};
        f.seconds = {0, 43200};
        // One name is padded with spaces and the other with zero bytes, so a reader meets both.
        f.names = {{'T', ' ', ' ', ' '}, {'U', 'V', '\0', '\0'}};
        // The second number and the seed differ for each of the four grids, so a grid taken from
        // the wrong place does not look right.
        for (int i = 0; i < times * vars; i++) f.grids.push_back({2.0f, 10.0f + i, comp_codes(nr * nc * nl, i)});
        bytes = comp5d_test::build(f);
    } else {
        comp5d_test::SecondForm s;
        s.magic = magic;
        s.slots = times;
        s.numvars = vars;
        s.numtimes = times;
        s.nr = nr;
        s.nc = nc;
        s.nl = nl;
        s.rowinc = 0.5f;
        s.colinc = 0.25f;
        // One height for each level, so the list must have nl entries.
        s.heights = {1.0f, 2.5f};
        s.names = {{'T', 'E', 'M', 'P', ' ', ' ', ' ', ' '}, {'W', '\0', 0, 0, 0, 0, 0, 0}};
        s.minval = {-10, -20};
        s.maxval = {10, 20};
        s.seconds = {3600, 7200};
        s.days = {36525, 36525};
        // The corner moves between the two steps, unlike the first form above, which has a single
        // one.
        s.north = {60, 61};
        s.west = {-5, -6};
        for (int i = 0; i < times * vars; i++)
            s.grids.push_back({i + 1, 100 + i, {4.0f, 8.0f}, {0.0f, 2.0f}, comp_codes(nr * nc * nl, i)});
        bytes = comp5d_test::build(s);
    }
    return write_file(dir + "/" + file, bytes);
}

}  // namespace

// Standard output carries nothing but the manifest. After a failure the array is left unclosed, so
// a caller must look at the status before parsing it.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_info_files DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    // The last entry repeats the first with mode 4 and one step fewer, which makes it the file
    // that ends early.
    const std::vector<Dataset> datasets = {
        {"proj0_vert0.v5d", 0, {50, 10, 0.5f, 0.25f}, 0, {0, 1.5f}, 1, kTimes},
        {"proj1_vert1.v5d", 1, {60, -20, 1, 2}, 1, {0.5f, 0.75f}, 2, kTimes},
        {"proj2_vert2.v5d", 2, {30, 60, -10, 5, 90, 25.5f}, 2, {0.1f, 1, 2.5f, 4}, 4, kTimes},
        {"proj3_vert3.v5d", 3, {45, -100, 2, 1.5f, 12.5f}, 3, {1000, 850, 500, 250}, 2, kTimes},
        {"proj4_vert0.v5d", 4, {40, 5, 0.1f, 0.2f, 45, 10, 30}, 0, {100, 25}, 1, kTimes},
        {"proj5_vert1.v5d", 5, {-10, 120, 50, 60}, 1, {0, 2}, 4, kTimes},
        {"ends_early.v5d", 0, {50, 10, 0.5f, 0.25f}, 0, {0, 1.5f}, 4, kTimes - 1},
    };
    std::printf("[");
    bool first = true;
    for (const Dataset &d : datasets) {
        if (!write_dataset(dir, d)) {
            std::fprintf(stderr, "make_info_files: cannot write %s\n", d.file);
            return 1;
        }
        manifest_v5d(d, first);
        first = false;
    }
    const struct {
        std::uint32_t magic;
        const char *file;
    } comps[] = {{comp5d_test::kMagic80, "comp80.comp5d"},
                 {comp5d_test::kMagic81, "comp81.comp5d"},
                 {comp5d_test::kMagic82, "comp82.comp5d"},
                 {comp5d_test::kMagic83, "comp83.comp5d"}};
    for (const auto &c : comps) {
        if (!write_comp5d(dir, c.magic, c.file)) {
            std::fprintf(stderr, "make_info_files: cannot write %s\n", c.file);
            return 1;
        }
        // The comma needs no test, since the v5d entries come first. The magic is quoted because
        // JSON has no hexadecimal numbers.
        std::printf(",\n  {\"file\": \"%s\", \"format\": \"comp5d\", \"magic\": \"0x%08x\"}", c.file, c.magic);
    }
    std::printf("\n]\n");
    return 0;
}
