// Grid reads measured against the file that holds them: a grid record that
// the file does not hold whole is refused before anything is allocated or
// read (checked under an address-space limit far below the claim), and
// compress-4 grids, read straight into the caller's array, agree bit for bit
// with the packed read and its expansion and with the file's own bytes.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comp5d_test_writer.h"
#include "test_support.h"
#include "v5d.h"
#include "v5d_private.h"

#if defined(__SANITIZE_ADDRESS__)
#define GRIDCUBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRIDCUBE_ASAN 1
#endif
#endif

#ifdef GRIDCUBE_ASAN
#include <sanitizer/allocator_interface.h>
#endif

using namespace v5d_internal;

namespace {

constexpr char kReadFailed[] = "Error in v5dReadCompressedGrid: read failed, bad file?\n";

class GridReads : public TempDirTest {
protected:
    std::string path(const char *name) const { return temp.file(name); }
};

// ---- files ------------------------------------------------------------------

// A dataset of one variable written by the library: nr x nc x nl points,
// `steps` time steps, every grid written from `values` (a grid each).
v5dstruct describe(int steps, int nr, int nc, int nl, int mode) {
    v5dstruct v;
    v5dInitStruct(&v);
    const int nls[1] = {nl};
    const char names[1][10] = {"T"};
    std::vector<int> times(steps, 0), dates(steps);
    for (int t = 0; t < steps; t++) dates[t] = 2001001 + t;
    float proj[MAXPROJARGS] = {50, 10, 1, 1}, vert[MAXVERTARGS] = {0, 1};
    v5dCreateStruct(&v, steps, 1, nr, nc, nls, names, times.data(), dates.data(), mode, 1, proj, 0, vert);
    return v;
}

// Offset of the payload of the first header item with this tag (an item
// without an index, which find_item does not take).
std::size_t item_payload(const Bytes &b, int tag) {
    for (std::size_t at = 8; at + 8 <= b.size();) {
        const int t = static_cast<int>(be32(b, at));
        if (t == tag) return at + 8;
        if (t == 9999) break;
        at += 8 + be32(b, at + 4);
    }
    ADD_FAILURE() << "no item " << tag;
    return 0;
}

void put_be32(Bytes &b, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(x >> (24 - 8 * i));
}

// A small v5d file (one 2 x 2 x 1 grid written, padded to 12 KB) whose
// header then claims nr x nc points per level.
Bytes file_claiming(int nr, int nc, int mode) {
    const TempDir scratch;
    const std::string p = scratch.file("small.v5d");
    v5dstruct v = describe(1, 2, 2, 1, mode);
    const float grid[4] = {1, 2, 3, 4};
    capture_stdout([&] {
        EXPECT_EQ(v5dCreateFile(p.c_str(), &v), 1);
        EXPECT_EQ(v5dWriteGrid(&v, 0, 0, grid), 1);
        EXPECT_EQ(v5dCloseFile(&v), 1);
    });
    Bytes b = file_bytes(p);
    put_be32(b, item_payload(b, 1004), static_cast<std::uint32_t>(nr));
    put_be32(b, item_payload(b, 1005), static_cast<std::uint32_t>(nc));
    b.resize(12 * 1024, 0);
    return b;
}

// A second-form comp5d file of one variable and one step whose header claims
// nr x nc x 1 points, holding one grid record of 64 code bytes.
Bytes comp5d_claiming(int nr, int nc) {
    comp5d_test::SecondForm d;
    d.slots = 1;
    d.numvars = 1;
    d.numtimes = 1;
    d.nr = nr;
    d.nc = nc;
    d.nl = 1;
    d.heights = {0.0f};
    d.names = {{'T'}};
    d.grids.resize(1);
    d.grids[0].scale = {1.0f};
    d.grids[0].bias = {0.0f};
    d.grids[0].codes.assign(64, 3);
    return comp5d_test::build(d);
}

// ---- allocation watch ---------------------------------------------------------

// What a watched read printed and gave.
struct Outcome {
    std::string printed;
    int result = -1;
};

#ifdef GRIDCUBE_ASAN
// Under AddressSanitizer an address-space limit cannot be set (its shadow
// memory is reserved up front), so its allocator reports the largest block
// asked for instead.
std::size_t largest_block = 0;
bool watching = false;

void on_malloc(const volatile void *, std::size_t size) {
    if (watching && size > largest_block) largest_block = size;
}
void on_free(const volatile void *) {}

// Runs read and reports what it printed and gave, failing the test when it
// allocated a block of `limit` bytes or more.
Outcome run_limited(std::size_t limit, const std::function<int()> &read) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    EXPECT_TRUE(installed);
    Outcome o;
    o.printed = capture_stdout([&] {
        largest_block = 0;
        watching = true;
        o.result = read();
        watching = false;
    });
    EXPECT_LT(largest_block, limit) << "a block of " << largest_block << " bytes was allocated";
    return o;
}
#else
// Bytes of address space the process holds now.
std::size_t address_space_in_use() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs read in a child process whose address space may grow by at most
// `limit` bytes, and reports what it printed and gave (result -1 when the
// child did not end normally).
Outcome run_limited(std::size_t limit, const std::function<int()> &read) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        const rlim_t cap = address_space_in_use() + limit;
        const struct rlimit rl = {cap, cap};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(99);
        int result = -1;
        const std::string printed = capture_stdout([&] { result = read(); });
        const ssize_t put = write(pipefd[1], printed.data(), printed.size());
        _exit(put == static_cast<ssize_t>(printed.size()) ? 10 + result : 98);
    }
    close(pipefd[1]);
    Outcome o;
    char buf[512];
    for (ssize_t got; (got = ::read(pipefd[0], buf, sizeof buf)) > 0;) o.printed.append(buf, got);
    close(pipefd[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WIFEXITED(status)) o.result = WEXITSTATUS(status) - 10;
    return o;
}
#endif

// Far below the 2 GB that the claims below would take.
constexpr std::size_t kAllowance = 64u << 20;

TEST_F(GridReads, GridClaimingMoreThanTheFileHoldsIsRefusedWithoutAllocating) {
    // A comp5d grid that the file does not hold fails without a message, as
    // its short read always has.
    const struct {
        const char *what;
        Bytes file;
        const char *message;
    } cases[] = {
        {"v5d, 1 byte per point, 46340 x 46340", file_claiming(46340, 46340, 1), kReadFailed},
        {"v5d, 2 bytes per point, 32768 x 32767", file_claiming(32768, 32767, 2), kReadFailed},
        {"v5d, 4 bytes per point, 23170 x 23170", file_claiming(23170, 23170, 4), kReadFailed},
        {"comp5d, 46340 x 46340", comp5d_claiming(46340, 46340), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path("claim.v5d");
        ASSERT_TRUE(write_file(p, c.file));
        v5dstruct *v = nullptr;
        capture_stdout([&] { v = v5dOpenFile(p.c_str(), nullptr); });  // validation complains
        ASSERT_NE(v, nullptr);

        // The caller's array is only as large as the file: a read of the
        // claimed size would run past it.
        std::vector<float> data(c.file.size(), 7.0f);
        const Outcome o = run_limited(kAllowance, [&] { return v5dReadGrid(v, 0, 0, data.data()); });
        EXPECT_EQ(o.printed, c.message);
        EXPECT_EQ(o.result, 0);

        // Nothing is read into the caller's arrays either.
        std::vector<unsigned char> codes(c.file.size(), 0xA5);
        float ga[MAXLEVELS], gb[MAXLEVELS];
        std::fill(ga, ga + MAXLEVELS, 5.0f);
        std::fill(gb, gb + MAXLEVELS, 5.0f);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadCompressedGrid(v, 0, 0, ga, gb, codes.data()), 0); }),
                  c.message);
        EXPECT_EQ(codes, std::vector<unsigned char>(c.file.size(), 0xA5));
        EXPECT_EQ(ga[0], 5.0f);
        EXPECT_EQ(gb[0], 5.0f);
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
}

// The record must lie in the file to its last byte; one byte short is refused
// without touching the caller's array, a record ending at the end of the
// file reads.
TEST_F(GridReads, LastByteOfTheRecordDecides) {
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        const std::string p = path("edge.v5d");
        v5dstruct w = describe(2, 3, 4, 2, mode);
        std::vector<float> g(24);
        for (std::size_t i = 0; i < g.size(); i++) g[i] = 0.5f * static_cast<float>(i);
        ASSERT_EQ(capture_stdout([&] {
                      EXPECT_EQ(v5dCreateFile(p.c_str(), &w), 1);
                      EXPECT_EQ(v5dWriteGrid(&w, 0, 0, g.data()), 1);
                      EXPECT_EQ(v5dWriteGrid(&w, 1, 0, g.data()), 1);
                      EXPECT_EQ(v5dCloseFile(&w), 1);
                  }),
                  "");
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        ASSERT_EQ(st.st_size, w.FirstGridPos + 2 * w.SumGridSizes);

        v5dstruct *v = v5dOpenFile(p.c_str(), nullptr);
        ASSERT_NE(v, nullptr);
        std::vector<float> data(24, -3.0f);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 1, 0, data.data()), 1); }), "");
        ASSERT_EQ(truncate(p.c_str(), st.st_size - 1), 0);
        std::fill(data.begin(), data.end(), -3.0f);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 1, 0, data.data()), 0); }), kReadFailed);
        EXPECT_EQ(data, std::vector<float>(24, -3.0f));
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 0, 0, data.data()), 1); }), "");
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
}

// ---- compress-4 reads ------------------------------------------------------

std::uint32_t bits_of(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Float patterns that must pass untouched: zeros, denormals, NaNs with
// payloads (quiet and signalling, both signs), infinities, the missing
// threshold and marker, the extremes, then random words.
std::vector<std::uint32_t> float_patterns(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint32_t> p = {
        0x00000000u,      0x80000000u,      0x00000001u, 0x807fffffu, 0x00400000u, 0x7f800000u,
        0xff800000u,      0x7fc00000u,      0x7f800001u, 0xffc12345u, 0x7fbfffffu, 0xff800001u,
        bits_of(1.0e30f), bits_of(MISSING), 0x7f7fffffu, 0xff7fffffu, 0x00800000u, 0x3f800000u,
    };
    std::uint32_t state = seed;
    while (p.size() < n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p.push_back(state);
    }
    p.resize(n);
    return p;
}

TEST_F(GridReads, CompressFourReadsAgreeBitForBitWithThePackedPath) {
    const struct {
        int nr, nc, nl;
    } shapes[] = {{2, 2, 1}, {3, 5, 7}, {17, 13, 4}, {400, 3, 2}, {400, 400, 1}, {397, 331, 3}};
    std::uint32_t seed = 2463534242u;
    for (const auto &s : shapes) {
        SCOPED_TRACE(std::to_string(s.nr) + "x" + std::to_string(s.nc) + "x" + std::to_string(s.nl));
        const std::string p = path("four.v5d");
        const std::size_t points = static_cast<std::size_t>(s.nr) * s.nc * s.nl;
        v5dstruct w = describe(3, s.nr, s.nc, s.nl, 4);
        std::vector<std::vector<std::uint32_t>> written;
        capture_stdout([&] { ASSERT_EQ(v5dCreateFile(p.c_str(), &w), 1); });
        for (int t = 0; t < 3; t++) {
            written.push_back(float_patterns(points, seed += 977));
            std::vector<std::uint32_t> codes = written.back();
            float ga[MAXLEVELS] = {}, gb[MAXLEVELS] = {};
            for (int k = 0; k < s.nl; k++) ga[k] = 1.0f + k, gb[k] = -2.0f * t;
            ASSERT_EQ(v5dWriteCompressedGrid(&w, t, 0, ga, gb, codes.data()), 1);
            ASSERT_EQ(codes, written.back());  // restored after the write
        }
        ASSERT_EQ(v5dCloseFile(&w), 1);
        const Bytes file = file_bytes(p);

        // Read for reading and for update alike.
        for (bool update : {false, true}) {
            SCOPED_TRACE(update ? "update" : "read");
            v5dstruct *v = update ? v5dUpdateFile(p.c_str(), nullptr) : v5dOpenFile(p.c_str(), nullptr);
            ASSERT_NE(v, nullptr);
            for (int t : {2, 0, 1}) {
                std::vector<float> direct(points, 9.0f);
                EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, t, 0, direct.data()), 1); }), "");

                std::vector<unsigned char> packed(points * 4);
                float ga[MAXLEVELS], gb[MAXLEVELS];
                ASSERT_EQ(v5dReadCompressedGrid(v, t, 0, ga, gb, packed.data()), 1);
                std::vector<float> expanded(points, -9.0f);
                v5dDecompressGrid(s.nr, s.nc, s.nl, 4, packed.data(), ga, gb, expanded.data());

                EXPECT_EQ(std::memcmp(direct.data(), expanded.data(), points * 4), 0);
                const std::size_t at = static_cast<std::size_t>(grid_position(v, t, 0)) + 8 * s.nl;
                std::size_t differing = 0;
                for (std::size_t i = 0; i < points; i++)
                    if (bits_of(direct[i]) != be32(file, at + 4 * i) || bits_of(direct[i]) != written[t][i])
                        differing++;
                EXPECT_EQ(differing, 0u);
            }
            v5dCloseFile(v);
            v5dFreeStruct(v);
        }
    }
}

}  // namespace
