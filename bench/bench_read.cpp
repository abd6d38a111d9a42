// Reading grids from files in the page cache: v5dReadGrid of compress-1, -2
// and -4 files, the packed read with a separate expansion (the way a grid of
// any mode was read into a second buffer and copied), a plain read() of the
// same bytes as the floor, the read()s of v5dReadGrid without its byte
// swap, and, when netCDF-C was found, nc_get_var_float of
// the same float values stored in a netCDF-4 file (one variable per time
// step, contiguous, native byte order).  Three shapes: a grid that stays in
// a core's cache, one within the shared cache and one of 400 x 400 x 100
// points.  Figures are bytes of floats delivered per second, so that every
// row compares with every other.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef GRIDCUBE_HAVE_NETCDF
#include <netcdf.h>
#endif

#include "v5d.h"

namespace {

struct Shape {
    int rows, columns, levels, steps;
    std::size_t points() const {
        return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * static_cast<std::size_t>(levels);
    }
};

// 0: a grid of 800 KB that stays in a core's cache; 1: 8 MB, within the
// shared cache; 2: 400 x 400 x 100 (64 MB), beyond every cache.
constexpr Shape shapes[] = {{100, 100, 20, 16}, {200, 200, 50, 6}, {400, 400, 100, 2}};
constexpr int kShapes = sizeof shapes / sizeof shapes[0];

// A smooth field with about 1% missing points, different for every step.
std::vector<float> field(const Shape &s, int step) {
    std::vector<float> g(s.points());
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(step);
    std::size_t i = 0;
    for (int k = 0; k < s.levels; k++)
        for (int c = 0; c < s.columns; c++)
            for (int r = 0; r < s.rows; r++, i++) {
                state = state * 1664525u + 1013904223u;
                const bool missing = (state >> 8) % 100 == 0;
                const double v = 15.0 * std::sin(0.031 * r + 0.07 * k + step) * std::cos(0.023 * c) + 0.4 * k;
                g[i] = missing ? 1.0e30f : static_cast<float>(v);
            }
    return g;
}

std::string scratch_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/gridcube-bench-read-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

// A file of the scratch directory; snprintf keeps GCC 12's string warnings quiet.
std::string scratch_file(const char *format, int a, int b) {
    char name[64];
    std::snprintf(name, sizeof name, format, a, b);
    return scratch_dir() + name;
}

std::string variable_name(int step) {
    char name[16];
    std::snprintf(name, sizeof name, "t%d", step);
    return name;
}

// Writes the v5d file of a shape and mode once per process.
const std::string &v5d_file(int shape, int mode) {
    static std::string made[kShapes][5];
    std::string &path = made[shape][mode];
    if (!path.empty()) return path;
    const Shape &s = shapes[shape];
    v5dstruct *v = v5dNewStruct();
    const int nl[1] = {s.levels};
    const char names[1][10] = {"T"};
    std::vector<int> times(s.steps, 0), dates(s.steps);
    for (int t = 0; t < s.steps; t++) dates[t] = 2001001 + t;
    float proj[MAXPROJARGS] = {50, 10, 0.5f, 0.5f};
    float vert[MAXVERTARGS] = {0, 1};
    v5dCreateStruct(v, s.steps, 1, s.rows, s.columns, nl, names, times.data(), dates.data(), mode, 1, proj, 0, vert);
    const std::string p = scratch_file("/s%dm%d.v5d", shape, mode);
    if (!v5dCreateFile(p.c_str(), v)) std::abort();
    for (int t = 0; t < s.steps; t++) {
        const std::vector<float> g = field(s, t);
        if (!v5dWriteGrid(v, t, 0, g.data())) std::abort();
    }
    if (!v5dCloseFile(v)) std::abort();
    v5dFreeStruct(v);
    path = p;
    return path;
}

v5dstruct *open_v5d(int shape, int mode) {
    v5dstruct *v = v5dOpenFile(v5d_file(shape, mode).c_str(), nullptr);
    if (v == nullptr) std::abort();
    return v;
}

void set_figures(benchmark::State &state, const Shape &s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.points() * sizeof(float)));
}

// v5dReadGrid, the steps in turn.
void v5d_read_grid(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const Shape &s = shapes[shape];
    v5dstruct *v = open_v5d(shape, mode);
    std::vector<float> data(s.points());
    int t = 0;
    for (auto _ : state) {
        if (!v5dReadGrid(v, t, 0, data.data())) std::abort();
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
        t = (t + 1) % s.steps;
    }
    set_figures(state, s);
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// The packed grid into a buffer of its own (allocated per grid), then the
// expansion into the caller's array.
void v5d_packed_then_expand(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const Shape &s = shapes[shape];
    v5dstruct *v = open_v5d(shape, mode);
    std::vector<float> data(s.points());
    float ga[MAXLEVELS], gb[MAXLEVELS];
    int t = 0;
    for (auto _ : state) {
        void *packed = std::malloc(s.points() * static_cast<std::size_t>(mode));
        if (packed == nullptr || !v5dReadCompressedGrid(v, t, 0, ga, gb, packed)) std::abort();
        v5dDecompressGrid(s.rows, s.columns, s.levels, mode, packed, ga, gb, data.data());
        std::free(packed);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
        t = (t + 1) % s.steps;
    }
    set_figures(state, s);
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// The floor: one pread() of the float codes of each grid, nothing converted.
void raw_pread(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0));
    const Shape &s = shapes[shape];
    v5dstruct *v = open_v5d(shape, 4);
    const int fd = v->FileDesc;
    const std::size_t bytes = s.points() * sizeof(float);
    std::vector<float> data(s.points());
    int t = 0;
    for (auto _ : state) {
        const off_t at = v->FirstGridPos + static_cast<off_t>(t) * v->SumGridSizes + 8 * s.levels;
        if (pread(fd, data.data(), bytes, at) != static_cast<ssize_t>(bytes)) std::abort();
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
        t = (t + 1) % s.steps;
    }
    set_figures(state, s);
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// The floor of v5dReadGrid in its own read order: the same read()s of the
// grid's values, nothing converted.  Second argument 0: pieces of 256 KB
// straight into the array, as grids below 14 MiB are read; 1: pieces of a
// quarter of the second-level cache into one staging buffer, as larger
// grids are read (the array is not written at all).
void raw_read_pieces(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0));
    const bool staged = state.range(1) != 0;
    const Shape &s = shapes[shape];
    v5dstruct *v = open_v5d(shape, 4);
    const int fd = v->FileDesc;
    const std::size_t bytes = s.points() * sizeof(float);
    long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    std::size_t staging = l2 > 0 ? static_cast<std::size_t>(l2) / 4 : 256u << 10;
    if (staging < (64u << 10)) staging = 64u << 10;
    if (staging > (1u << 20)) staging = 1u << 20;
    const std::size_t piece = staged ? staging : 256u << 10;
    std::vector<float> data(s.points());
    std::vector<unsigned char> buffer(piece);
    auto *out = reinterpret_cast<unsigned char *>(data.data());
    int t = 0;
    for (auto _ : state) {
        lseek(fd, v->FirstGridPos + static_cast<off_t>(t) * v->SumGridSizes + 8 * s.levels, SEEK_SET);
        for (std::size_t done = 0; done < bytes;) {
            const std::size_t n = bytes - done < piece ? bytes - done : piece;
            if (read(fd, staged ? buffer.data() : out + done, n) != static_cast<ssize_t>(n)) std::abort();
            done += n;
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        t = (t + 1) % s.steps;
    }
    set_figures(state, s);
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

#ifdef GRIDCUBE_HAVE_NETCDF
void nc_check(int status) {
    if (status != NC_NOERR) {
        std::fprintf(stderr, "netCDF: %s\n", nc_strerror(status));
        std::abort();
    }
}

// The netCDF-4 file of a shape: variable t<step>(level, column, row), the
// values that a compress-4 v5d file holds, in the host's byte order or, as
// in a v5d file, big-endian.
const std::string &netcdf_file(int shape, bool big_endian) {
    static std::string made[kShapes][2];
    std::string &path = made[shape][big_endian];
    if (!path.empty()) return path;
    const Shape &s = shapes[shape];
    const std::string p = scratch_file("/s%d-%d.nc", shape, big_endian);
    int ncid, dims[3];
    nc_check(nc_create(p.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid));
    nc_check(nc_def_dim(ncid, "level", static_cast<std::size_t>(s.levels), &dims[0]));
    nc_check(nc_def_dim(ncid, "column", static_cast<std::size_t>(s.columns), &dims[1]));
    nc_check(nc_def_dim(ncid, "row", static_cast<std::size_t>(s.rows), &dims[2]));
    std::vector<int> ids(s.steps);
    for (int t = 0; t < s.steps; t++) {
        nc_check(nc_def_var(ncid, variable_name(t).c_str(), NC_FLOAT, 3, dims, &ids[t]));
        nc_check(nc_def_var_chunking(ncid, ids[t], NC_CONTIGUOUS, nullptr));
        if (big_endian) nc_check(nc_def_var_endian(ncid, ids[t], NC_ENDIAN_BIG));
    }
    nc_check(nc_enddef(ncid));
    for (int t = 0; t < s.steps; t++) {
        const std::vector<float> g = field(s, t);
        nc_check(nc_put_var_float(ncid, ids[t], g.data()));
    }
    nc_check(nc_close(ncid));
    path = p;
    return path;
}

// nc_get_var_float, the steps in turn; the second argument chooses the
// big-endian file, which netCDF-C converts as the v5d reader does.
void netcdf_get_var_float(benchmark::State &state) {
    const int shape = static_cast<int>(state.range(0));
    const bool big_endian = state.range(1) != 0;
    const Shape &s = shapes[shape];
    int ncid;
    nc_check(nc_open(netcdf_file(shape, big_endian).c_str(), NC_NOWRITE, &ncid));
    std::vector<int> ids(s.steps);
    for (int t = 0; t < s.steps; t++) nc_check(nc_inq_varid(ncid, variable_name(t).c_str(), &ids[t]));
    std::vector<float> data(s.points());
    int t = 0;
    for (auto _ : state) {
        nc_check(nc_get_var_float(ncid, ids[t], data.data()));
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
        t = (t + 1) % s.steps;
    }
    set_figures(state, s);
    nc_check(nc_close(ncid));
}
#endif

void shapes_and_modes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape", "mode"});
    for (int shape = 0; shape < kShapes; shape++)
        for (int mode : {1, 2, 4}) b->Args({shape, mode});
}

void shapes_only(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape"});
    for (int shape = 0; shape < kShapes; shape++) b->Args({shape});
}

void shapes_and_piece_kinds(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape", "staged"});
    for (int shape = 0; shape < kShapes; shape++)
        for (int staged : {0, 1}) b->Args({shape, staged});
}

#ifdef GRIDCUBE_HAVE_NETCDF
void shapes_and_byte_orders(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape", "big_endian"});
    for (int shape = 0; shape < kShapes; shape++)
        for (int big_endian : {0, 1}) b->Args({shape, big_endian});
}
#endif

BENCHMARK(v5d_read_grid)->Apply(shapes_and_modes)->UseRealTime();
BENCHMARK(v5d_packed_then_expand)->Apply(shapes_and_modes)->UseRealTime();
BENCHMARK(raw_pread)->Apply(shapes_only)->UseRealTime();
BENCHMARK(raw_read_pieces)->Apply(shapes_and_piece_kinds)->UseRealTime();
#ifdef GRIDCUBE_HAVE_NETCDF
BENCHMARK(netcdf_get_var_float)->Apply(shapes_and_byte_orders)->UseRealTime();
#endif

}  // namespace

int main(int argc, char **argv) {
#ifndef GRIDCUBE_HAVE_NETCDF
    std::printf("netCDF-C was not found when this benchmark was built: its rows are left out.\n");
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string cmd = "rm -rf '" + scratch_dir() + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
