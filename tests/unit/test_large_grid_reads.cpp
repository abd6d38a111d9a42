// Compress-4 grids read into the caller's array when the file gives out in
// the middle of the grid: cut short (the file truncated while it is read)
// or failing with an I/O error.  The program is linked with read() wrapped,
// so that a read crossing a chosen file offset comes short or fails; the
// size check before the read still sees the whole file.  Large grids go
// through a staging buffer and small ones straight into the array: both
// must give the same message, leave in the array what arrived and nothing
// beyond it, and read the grid whole once the file is sound again.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "v5d.h"
#include "v5d_private.h"

using namespace v5d_internal;

extern "C" ssize_t __real_read(int fd, void *buf, std::size_t count);
extern "C" ssize_t __wrap_read(int fd, void *buf, std::size_t count);

namespace {

// The fault that reads of one descriptor meet: a read that would pass
// `cut` fails with `error`, or (error 0) stops there as at the end of a
// file.  The offset where that read started is kept.
struct Fault {
    int fd = -1;
    off_t cut = 0;
    int error = 0;
    off_t met_at = -1;
};
Fault fault;

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void *buf, std::size_t count) {
    if (fd != fault.fd) return __real_read(fd, buf, count);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at + static_cast<off_t>(count) <= fault.cut) return __real_read(fd, buf, count);
    if (fault.met_at < 0) fault.met_at = at;
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return at >= fault.cut ? 0 : __real_read(fd, buf, static_cast<std::size_t>(fault.cut - at));
}

namespace {

constexpr char kReadFailed[] = "Error in v5dReadCompressedGrid: read failed, bad file?\n";

class LargeGridReads : public TempDirTest {};

// Float patterns that must pass untouched (NaNs with payloads, infinities,
// denormals, the missing marker) between random words.
std::vector<std::uint32_t> patterns(std::size_t n, std::uint32_t state) {
    static const std::uint32_t fixed[] = {0x7fc00000u, 0x7f800001u, 0xffc12345u, 0x7f800000u, 0x00000001u, 0x80000000u};
    std::vector<std::uint32_t> p(n);
    for (std::size_t i = 0; i < n; i++) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p[i] = i % 97 < 6 ? fixed[i % 97] : state;
    }
    const float missing = MISSING;
    std::memcpy(&p[n / 2], &missing, 4);
    return p;
}

// A file of two compress-4 steps of nr x nc x nl points; the values of
// step 1 are returned.
std::vector<std::uint32_t> write_two_steps(const std::string &p, int nr, int nc, int nl) {
    v5dstruct w;
    v5dInitStruct(&w);
    const int nls[1] = {nl};
    const char names[1][10] = {"T"};
    int times[2] = {0, 0}, dates[2] = {2001001, 2001002};
    float proj[MAXPROJARGS] = {50, 10, 1, 1}, vert[MAXVERTARGS] = {0, 1};
    v5dCreateStruct(&w, 2, 1, nr, nc, nls, names, times, dates, 4, 1, proj, 0, vert);
    const std::size_t points = static_cast<std::size_t>(nr) * nc * nl;
    std::vector<std::uint32_t> values;
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(v5dCreateFile(p.c_str(), &w), 1);
                  for (int t = 0; t < 2; t++) {
                      values = patterns(points, 2463534242u + 977u * t);
                      std::vector<std::uint32_t> codes = values;
                      float ga[MAXLEVELS] = {}, gb[MAXLEVELS] = {};
                      EXPECT_EQ(v5dWriteCompressedGrid(&w, t, 0, ga, gb, codes.data()), 1);
                  }
                  EXPECT_EQ(v5dCloseFile(&w), 1);
              }),
              "");
    return values;
}

std::uint32_t swapped(std::uint32_t x) { return __builtin_bswap32(x); }

TEST_F(LargeGridReads, FileThatGivesOutMidGridLeavesWhatArrived) {
    const struct {
        const char *what;
        int nr, nc, nl;
    } shapes[] = {
        {"15.4 MB, through staging", 400, 400, 24},
        {"1.3 MB, straight into the array", 400, 400, 2},
    };
    const struct {
        const char *what;
        int fifths;  // the bytes of the grid's values before the fault:
        int more;    // fifths of the grid (to a whole value) and more bytes
        int error;
    } faults[] = {
        {"cut in the first piece", 0, 1000, 0},     {"cut mid-grid off a value's edge", 2, 6, 0},
        {"cut one value before the end", 5, -4, 0}, {"read error mid-grid", 3, 0, EIO},
        {"read error at the start", 0, 0, EIO},
    };
    for (const auto &s : shapes) {
        SCOPED_TRACE(s.what);
        const std::string p = temp.file("large.v5d");
        const std::vector<std::uint32_t> values = write_two_steps(p, s.nr, s.nc, s.nl);
        const std::size_t points = values.size();
        const std::size_t bytes = 4 * points;
        v5dstruct *v = v5dOpenFile(p.c_str(), nullptr);
        ASSERT_NE(v, nullptr);
        const off_t start = grid_position(v, 1, 0) + 8 * s.nl;

        for (std::size_t offset : {0, 1}) {  // the caller's array on and off a 64-byte line
            SCOPED_TRACE(offset);
            std::vector<std::uint32_t> buffer(points + 1);
            auto *data = reinterpret_cast<float *>(buffer.data() + offset);
            for (const auto &f : faults) {
                SCOPED_TRACE(f.what);
                const std::size_t cut = 4 * (points * static_cast<std::size_t>(f.fifths) / 5) + f.more;
                std::fill(buffer.begin(), buffer.end(), 0xA5A5A5A5u);
                fault = Fault{v->FileDesc, start + static_cast<off_t>(cut), f.error, -1};
                EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 1, 0, data), 0); }), kReadFailed);
                fault.fd = -1;
                ASSERT_GE(fault.met_at, start);
                const std::size_t converted = static_cast<std::size_t>(fault.met_at - start);
                ASSERT_LE(converted, cut);
                ASSERT_EQ(converted % 4, 0u);

                // Whole pieces before the fault in host order, the part of
                // the last read that arrived as read, nothing beyond it.
                const auto *got = reinterpret_cast<const unsigned char *>(data);
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < converted / 4; i++) {
                    std::uint32_t w;
                    std::memcpy(&w, got + 4 * i, 4);
                    wrong += w != values[i];
                }
                const std::size_t arrived = f.error != 0 ? converted : cut;
                for (std::size_t b = converted; b < bytes; b++) {
                    const std::uint32_t file_word = swapped(values[b / 4]);
                    const unsigned char expected =
                        b < arrived ? reinterpret_cast<const unsigned char *>(&file_word)[b % 4] : 0xA5;
                    wrong += got[b] != expected;
                }
                EXPECT_EQ(wrong, 0u);
                EXPECT_EQ(buffer[offset == 0 ? points : 0], 0xA5A5A5A5u);  // nothing outside the array

                // The same descriptor reads the grid whole once the file is sound.
                EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 1, 0, data), 1); }), "");
                EXPECT_EQ(std::memcmp(data, values.data(), bytes), 0);
            }
        }
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
}

}  // namespace
