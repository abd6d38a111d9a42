// make_viewer_files DIR - writes the files that the viewer's tests open, and
// DIR/manifest.json, which says what each holds:
//   - v5d files through the library: projections 1 and 2, vertical systems
//     1 and 3, compression modes 1, 2 and 4, with units, a variable whose
//     levels begin above the bottom, and missing points;
//   - a comp5d file (second form, unequal heights) under a name of its own,
//     built byte by byte;
// and beside each file the library's own read of every grid
// (<file>.t<T>.v<V>.f32: v5dReadGrid's floats, row fastest, then column,
// then level), which the tests take as the oracle of the values shown.
//
// make_viewer_files --big FILE writes one 400 x 400 x 100 file of two time
// steps (for measuring how fast it opens).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comp5d_test_writer.h"
#include "v5d.h"

namespace {

struct Dataset {
    const char *file;
    int times, rows, cols;
    int projection;
    std::vector<float> proj;
    int vertical;
    std::vector<float> vert;  // pressures in mb for system 3
    int mode;
    int levels;  // of the first variable; the second has two fewer, from level 1
};

// A smooth value with missing points in the first variable.
float value(int var, int t, int r, int c, int k) {
    if (var == 0) {
        if ((r + 2 * c + k + t) % 11 == 5) return 1.0e30f;
        return static_cast<float>(260.0 + 25.0 * std::sin(0.25 * c + 0.5 * t) * std::cos(0.2 * r) - 6.0 * k);
    }
    return static_cast<float>(5.0 * std::sin(0.3 * r) * std::cos(0.15 * c) + 0.5 * k + t);
}

void print_floats(FILE *f, const float *a, int n) {
    std::fprintf(f, "[");
    for (int i = 0; i < n; i++) std::fprintf(f, "%s%.9g", i ? ", " : "", a[i]);
    std::fprintf(f, "]");
}

void print_ints(FILE *f, const int *a, int n) {
    std::fprintf(f, "[");
    for (int i = 0; i < n; i++) std::fprintf(f, "%s%d", i ? ", " : "", a[i]);
    std::fprintf(f, "]");
}

bool write_floats(const std::string &path, const std::vector<float> &a) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(a.data(), sizeof(float), a.size(), f) == a.size();
    return std::fclose(f) == 0 && ok;
}

// The library's read of every grid of the file, beside it; the manifest
// entry of what the header says.
bool describe(const std::string &dir, const char *file, const char *format, FILE *manifest, bool first) {
    const std::string path = dir + "/" + file;
    v5dstruct *v = v5dOpenFile(path.c_str(), nullptr);
    if (!v) return false;
    for (int t = 0; t < v->NumTimes; t++)
        for (int var = 0; var < v->NumVars; var++) {
            std::vector<float> grid(static_cast<size_t>(v->Nr) * v->Nc * v->Nl[var]);
            if (!v5dReadGrid(v, t, var, grid.data())) return false;
            char name[64];
            std::snprintf(name, sizeof name, ".t%d.v%d.f32", t, var);
            if (!write_floats(path + name, grid)) return false;
        }
    std::fprintf(manifest,
                 "%s\n  {\"file\": \"%s\", \"format\": \"%s\", \"times\": %d, \"rows\": %d, \"columns\": %d,\n",
                 first ? "" : ",", file, format, v->NumTimes, v->Nr, v->Nc);
    std::fprintf(manifest, "   \"projection\": %d, \"proj_args\": ", v->Projection);
    print_floats(manifest, v->ProjArgs, 8);
    std::fprintf(manifest, ", \"vertical\": %d, \"vert_args\": ", v->VerticalSystem);
    print_floats(manifest, v->VertArgs, 12);
    std::fprintf(manifest, ",\n   \"compression\": %d, \"nl\": ", v->CompressMode);
    print_ints(manifest, v->Nl, v->NumVars);
    std::fprintf(manifest, ", \"lowlev\": ");
    print_ints(manifest, v->LowLev, v->NumVars);
    std::fprintf(manifest, ", \"names\": [");
    for (int i = 0; i < v->NumVars; i++) std::fprintf(manifest, "%s\"%s\"", i ? ", " : "", v->VarName[i]);
    std::fprintf(manifest, "], \"units\": [");
    for (int i = 0; i < v->NumVars; i++) std::fprintf(manifest, "%s\"%s\"", i ? ", " : "", v->Units[i]);
    std::fprintf(manifest, "],\n   \"datestamps\": ");
    print_ints(manifest, v->DateStamp, v->NumTimes);
    std::fprintf(manifest, ", \"timestamps\": ");
    print_ints(manifest, v->TimeStamp, v->NumTimes);
    std::fprintf(manifest, "}");
    v5dCloseFile(v);
    v5dFreeStruct(v);
    return true;
}

bool write_dataset(const std::string &path, const Dataset &d) {
    float proj[MAXPROJARGS] = {};
    float vert[MAXVERTARGS] = {};
    for (size_t i = 0; i < d.proj.size(); i++) proj[i] = d.proj[i];
    for (size_t i = 0; i < d.vert.size(); i++) vert[i] = d.vert[i];
    const int nl[2] = {d.levels, d.levels - 2};
    const char names[2][10] = {"T", "W"};
    std::vector<int> timestamps(d.times), datestamps(d.times);
    for (int t = 0; t < d.times; t++) {
        timestamps[t] = (t * 6 % 24) * 10000 + 3000;  // 00:30, 06:30, 12:30, 18:30
        datestamps[t] = 2026364 + t * 6 / 24;         // from 30 December 2026
    }
    v5dstruct *v = v5dNewStruct();
    v5dCreateStruct(v, d.times, 2, d.rows, d.cols, nl, names, timestamps.data(), datestamps.data(), d.mode,
                    d.projection, proj, d.vertical, vert);
    v->LowLev[1] = 1;
    std::snprintf(v->Units[0], sizeof v->Units[0], "K");
    std::snprintf(v->Units[1], sizeof v->Units[1], "m/s");
    bool ok = v5dCreateFile(path.c_str(), v) != 0;
    std::vector<float> grid(static_cast<size_t>(d.rows) * d.cols * d.levels);
    for (int t = 0; ok && t < d.times; t++)
        for (int var = 0; ok && var < 2; var++) {
            for (int k = 0; k < nl[var]; k++)
                for (int c = 0; c < d.cols; c++)
                    for (int r = 0; r < d.rows; r++)
                        grid[r + static_cast<size_t>(d.rows) * (c + static_cast<size_t>(d.cols) * k)] =
                            value(var, t, r, c, k);
            ok = v5dWriteGrid(v, t, var, grid.data()) != 0;
        }
    ok = v5dCloseFile(v) == 1 && ok;
    v5dFreeStruct(v);
    return ok;
}

// A comp5d file of the second form: unequal heights (vertical system 2 when
// read), two steps six hours apart, codes from a smooth field with missing
// points (code 127).
bool write_comp5d(const std::string &path) {
    comp5d_test::SecondForm s;
    s.magic = comp5d_test::kMagic82;
    s.slots = 2;
    s.numvars = 1;
    s.numtimes = 2;
    s.nr = 20;
    s.nc = 30;
    s.nl = 4;
    s.rowinc = 0.5f;
    s.colinc = 0.5f;
    s.heights = {0.5f, 1.5f, 3.0f, 6.0f};
    s.names = {{'Q', 'V', ' ', ' ', ' ', ' ', ' ', ' '}};
    s.minval = {-50};
    s.maxval = {50};
    s.seconds = {0, 21600};
    s.days = {46021, 46021};  // 1 January 2026
    s.north = {50, 50};
    s.west = {10, 10};
    for (int t = 0; t < 2; t++) {
        comp5d_test::SecondForm::Grid g;
        g.scale = {2.0f, 2.0f, 2.0f, 2.0f};
        g.bias = {0.0f, 10.0f, 20.0f, 30.0f};
        for (int k = 0; k < s.nl; k++)
            for (int c = 0; c < s.nc; c++)
                for (int r = 0; r < s.nr; r++) {
                    const bool missing = (r * 3 + c + k + t) % 13 == 0;
                    const double x = 100.0 * std::sin(0.2 * r + 0.3 * t) * std::cos(0.15 * c);
                    g.codes.push_back(static_cast<signed char>(missing ? 127 : std::lround(x)));
                }
        s.grids.push_back(g);
    }
    return write_file(path, comp5d_test::build(s));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--big") == 0) {
        const Dataset big = {"", 2, 400, 400, 1, {60, 100, 0.1f, 0.1f}, 1, {0, 0.2f}, 1, 100};
        if (!write_dataset(argv[2], big)) {
            std::fprintf(stderr, "make_viewer_files: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_viewer_files DIR\n       make_viewer_files --big FILE\n");
        return 1;
    }
    const std::string dir = argv[1];
    // Longitudes count positive west: the first grid begins at 160 east and
    // crosses the date line.
    const std::vector<Dataset> datasets = {
        {"latlon_km_c1.v5d", 3, 30, 48, 1, {70, -160, 2, 2.5f}, 1, {0.5f, 1.5f}, 1, 8},
        {"lambert_mb_c2.v5d", 2, 40, 50, 2, {30, 60, -45, 25, 100, 60}, 3, {1000, 850, 700, 500, 300, 200}, 2, 6},
        {"latlon_mb_c4.v5d", 1, 25, 35, 1, {55, 20, 1, 1}, 3, {1000, 925, 850, 700, 500}, 4, 5},
    };
    const std::string manifest_path = dir + "/manifest.json";
    FILE *manifest = std::fopen(manifest_path.c_str(), "w");
    if (!manifest) {
        std::perror(manifest_path.c_str());
        return 1;
    }
    std::fprintf(manifest, "[");
    bool first = true;
    for (const Dataset &d : datasets) {
        if (!write_dataset(dir + "/" + d.file, d) || !describe(dir, d.file, "v5d", manifest, first)) {
            std::fprintf(stderr, "make_viewer_files: cannot write %s\n", d.file);
            return 1;
        }
        first = false;
    }
    const char *comp = "old_model_run";
    if (!write_comp5d(dir + "/" + comp) || !describe(dir, comp, "comp5d", manifest, false)) {
        std::fprintf(stderr, "make_viewer_files: cannot write %s\n", comp);
        return 1;
    }
    std::fprintf(manifest, "\n]\n");
    return std::fclose(manifest) == 0 ? 0 : 1;
}
