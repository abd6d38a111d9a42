// Fuzz target: arbitrary bytes as a v5d or comp5d file.  The bytes go into an
// in-memory file that is opened by its /proc path with v5dOpenFile; every grid
// is read (within a work budget per input, so that the fuzzer stays fast),
// the report is printed, the file closed and the record freed.  Then the same
// file is opened for update, one grid is written when the record allows it,
// and closing rewrites the header.  Library messages go to /dev/null.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_entry.h"
#include "v5d.h"

namespace {

// Points read or written per input, over all grids, and grid calls per input.
constexpr std::int64_t kPointBudget = 1 << 22;
constexpr int kCallBudget = 256;

int memory_file() {
    static const int fd = [] {
        std::freopen("/dev/null", "w", stdout);
        return memfd_create("fuzz_open_file", 0);
    }();
    return fd;
}

// Points of one grid of var, or -1 when the record's shape is not one that a
// buffer can be made for (the reader refuses such grids itself).
std::int64_t grid_points(const v5dstruct *v, int var) {
    if (var < 0 || var >= MAXVARS) return -1;
    const std::int64_t nr = v->Nr, nc = v->Nc, nl = v->Nl[var];
    if (nr < 0 || nc < 0 || nl < 1 || nl > MAXLEVELS) return -1;
    return nr * nc * nl;
}

void read_grids(v5dstruct *v) {
    std::int64_t budget = kPointBudget;
    int calls = 0;
    std::vector<float> data;
    float ga[MAXLEVELS], gb[MAXLEVELS];
    std::vector<unsigned char> codes;
    // One step and one variable beyond each end are tried as well; every
    // pair tried counts against the call budget, whether it is read or not.
    for (int t = -1; t <= v->NumTimes && calls < kCallBudget; t++, calls++) {
        for (int var = -1; var <= v->NumVars && calls < kCallBudget; var++) {
            calls++;
            const std::int64_t points = grid_points(v, var);
            if (points > budget) continue;
            budget -= points > 0 ? points : 0;
            // A refused shape never touches the buffer: one element serves.
            data.assign(points > 0 ? points : 1, 0.0f);
            v5dReadGrid(v, t, var, data.data());
            codes.assign((points > 0 ? points : 1) * 4, 0);
            v5dReadCompressedGrid(v, t, var, ga, gb, codes.data());
        }
    }
}

void update(const char *path) {
    v5dstruct *u = v5dUpdateFile(path, nullptr);
    if (u == nullptr) return;
    const std::int64_t points = grid_points(u, 0);
    if (u->NumTimes > 0 && u->NumVars > 0 && points >= 0 && points <= kPointBudget) {
        std::vector<float> data(points > 0 ? points : 1, 1.5f);
        v5dWriteGrid(u, u->NumTimes - 1, 0, data.data());
    }
    v5dCloseFile(u);
    v5dFreeStruct(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const int fd = memory_file();
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    v5dstruct *v = v5dOpenFile(path, nullptr);
    if (v != nullptr) {
        read_grids(v);
        v5dPrintStruct(v);
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
    update(path);
    std::fflush(stdout);
    return 0;
}
