// The C library's own loops over a whole dataset, the reference rates of
// the Python package's benchmark (bench/bench_python.py):
//
//   bench_v5d_loops read FILE REPEATS
//       every grid of FILE with v5dReadGrid, into one reused buffer and
//       into memory of its own per grid (two times);
//   bench_v5d_loops write RAW OUT NT NV NL NR NC COMPRESS REPEATS
//       the grids of RAW (NT x NV grids of NL x NR x NC floats in the
//       library's order, all in memory first) written with v5dCreate,
//       v5dWrite and v5dClose.
//
// Each prints the best time of REPEATS passes in seconds, and the float
// bytes per pass.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "v5d.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Fresh memory for one grid, as numpy allocates a large array: aligned to
// 2 MB and advised for huge pages, not touched before the grid is read.
float *fresh_grid(std::size_t n) {
    void *p = nullptr;
    const std::size_t bytes = n * sizeof(float);
    if (posix_memalign(&p, std::size_t(2) << 20, bytes) != 0) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<float *>(p);
}

// One pass over every grid: into one reused buffer, which stays in the
// caches (hold false), or each grid into fresh memory of its own, all held
// until the pass ends, as a reader that keeps the dataset does (hold true).
bool read_pass(const char *path, bool hold, double *bytes) {
    v5dstruct *v = v5dOpenFile(path, nullptr);
    if (!v) return false;
    std::vector<float *> grids;
    static std::vector<float> one;
    *bytes = 0;
    bool ok = true;
    for (int t = 0; t < v->NumTimes && ok; ++t)
        for (int var = 0; var < v->NumVars && ok; ++var) {
            const std::size_t n = static_cast<std::size_t>(v->Nr) * v->Nc * v->Nl[var];
            float *dest;
            if (hold) {
                grids.push_back(dest = fresh_grid(n));
                if (!dest) return false;
            } else {
                if (one.size() < n) one.resize(n);
                dest = one.data();
            }
            ok = v5dReadGrid(v, t, var, dest) == 1;
            *bytes += 4.0 * static_cast<double>(n);
        }
    for (float *g : grids) std::free(g);
    v5dCloseFile(v);
    v5dFreeStruct(v);
    return ok;
}

int read_loop(const char *path, int repeats) {
    double best[2] = {1e30, 1e30};
    double bytes = 0;
    for (int pass = 0; pass < repeats; ++pass)
        for (int hold = 0; hold < 2; ++hold) {
            const double start = now();
            if (!read_pass(path, hold != 0, &bytes)) return 1;
            const double took = now() - start;
            if (took < best[hold]) best[hold] = took;
        }
    std::printf("%.6f %.6f %.0f\n", best[0], best[1], bytes);
    return 0;
}

int write_loop(char **argv) {
    const char *raw = argv[2];
    const char *out = argv[3];
    const int nt = std::atoi(argv[4]), nv = std::atoi(argv[5]), nl = std::atoi(argv[6]);
    const int nr = std::atoi(argv[7]), nc = std::atoi(argv[8]), compress = std::atoi(argv[9]);
    const int repeats = std::atoi(argv[10]);
    const std::size_t n = static_cast<std::size_t>(nl) * nr * nc;
    std::vector<float> all(n * static_cast<std::size_t>(nt) * static_cast<std::size_t>(nv));
    std::FILE *f = std::fopen(raw, "rb");
    if (!f || std::fread(all.data(), sizeof(float), all.size(), f) != all.size()) return 1;
    std::fclose(f);
    std::vector<int> levels(static_cast<std::size_t>(nv), nl), times(static_cast<std::size_t>(nt)),
        dates(static_cast<std::size_t>(nt), 2024001);
    for (int t = 0; t < nt; ++t) times[static_cast<std::size_t>(t)] = t * 10000;
    std::vector<char> names(static_cast<std::size_t>(nv) * 10, '\0');
    for (int v = 0; v < nv; ++v) std::snprintf(&names[static_cast<std::size_t>(v) * 10], 10, "V%d", v % 1000);
    float proj[MAXPROJARGS] = {90.0f, 0.0f, 0.6f, 1.2f};
    float vert[MAXVERTARGS] = {0.0f, 1.0f};
    double best = 1e30;
    for (int pass = 0; pass < repeats; ++pass) {
        const double start = now();
        if (!v5dCreate(out, nt, nv, nr, nc, levels.data(), reinterpret_cast<const char(*)[10]>(names.data()),
                       times.data(), dates.data(), compress, 1, proj, 1, vert))
            return 1;
        for (int t = 0; t < nt; ++t)
            for (int v = 0; v < nv; ++v)
                if (!v5dWrite(t + 1, v + 1, &all[n * static_cast<std::size_t>(t * nv + v)])) return 1;
        if (!v5dClose()) return 1;
        const double took = now() - start;
        if (took < best) best = took;
    }
    std::printf("%.6f %.0f\n", best, 4.0 * static_cast<double>(all.size()));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "read") return read_loop(argv[2], std::atoi(argv[3]));
    if (argc == 11 && std::string(argv[1]) == "write") return write_loop(argv);
    std::fprintf(stderr,
                 "usage: bench_v5d_loops read FILE REPEATS\n"
                 "       bench_v5d_loops write RAW OUT NT NV NL NR NC COMPRESS REPEATS\n");
    return 2;
}
