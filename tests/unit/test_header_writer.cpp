// The header writer: the bytes of a new header, rewrites in place, header
// space, refusals, write failures, and the places of the grid records.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "v5d_private.h"
#include "test_support.h"

using namespace v5d_internal;

// ---- fault injection --------------------------------------------------------
// The library's write calls land here.  When armed, the `skip`-th write of
// exactly `size` bytes to descriptor `fd` fails (give < 0) or is cut to
// `give` bytes; every other write goes straight to the system.
namespace fault {
int fd = -1;
std::size_t size = 0;
int skip = 0;
long give = -1;
}  // namespace fault

extern "C" ssize_t write(int fd, const void *buf, std::size_t n) {
    if (fd == fault::fd && n == fault::size && fault::skip-- == 0) {
        if (fault::give < 0) {
            errno = ENOSPC;
            return -1;
        }
        n = static_cast<std::size_t>(fault::give);
    }
    return syscall(SYS_write, fd, buf, n);
}

namespace {

// Every item before the end item, in the writer's order, written out by
// hand from the format's tables.
std::vector<unsigned char> expected_items(const v5dstruct &v) {
    ByteBuilder e;
    e.item(0x5635440A, 0);
    e.item(1000, 10);
    e.raw("4.3\0\0\0\0\0\0\0", 10);
    e.item(1001, 4), e.i4(v.NumTimes);
    e.item(1002, 4), e.i4(v.NumVars);
    for (int i = 0; i < v.NumVars; i++) e.item(1003, 14), e.i4(i), e.raw(v.VarName[i], 10);
    for (int i = 0; i < v.NumVars; i++) e.item(1015, 24), e.i4(i), e.raw(v.Units[i], 20);
    for (int t = 0; t < v.NumTimes; t++) {
        e.item(1010, 8), e.i4(t), e.i4(v.TimeStamp[t]);
        e.item(1011, 8), e.i4(t), e.i4(v.DateStamp[t]);
    }
    e.item(1004, 4), e.i4(v.Nr);
    e.item(1005, 4), e.i4(v.Nc);
    for (int i = 0; i < v.NumVars; i++) {
        e.item(1007, 8), e.i4(i), e.i4(v.Nl[i]);
        e.item(1008, 8), e.i4(i), e.i4(v.LowLev[i]);
    }
    for (int i = 0; i < v.NumVars; i++) {
        e.item(1012, 8), e.i4(i), e.f4(v.MinVal[i]);
        e.item(1013, 8), e.i4(i), e.f4(v.MaxVal[i]);
    }
    e.item(1014, 4), e.i4(v.CompressMode);
    e.item(2000, 4), e.i4(v.VerticalSystem);
    e.item(2100, 408), e.i4(101);
    for (float a : v.VertArgs) e.f4(a);
    e.item(3000, 4), e.i4(v.Projection);
    e.item(3100, 404), e.i4(100);
    for (float a : v.ProjArgs) e.f4(a);
    return e.data;
}

std::vector<unsigned char> expected_header(const v5dstruct &v, int reserve) {
    ByteBuilder e;
    e.data = expected_items(v);
    e.item(9999, reserve);
    return e.data;
}

class HeaderWriter : public TempDirTest {
protected:
    void SetUp() override {
        v = v5dNewStruct();
        ASSERT_NE(v, nullptr);
    }
    void TearDown() override {
        if (v->FileDesc >= 0) close(v->FileDesc);
        v5dFreeStruct(v);
        fault::fd = -1;
    }

    // A valid description with every per-variable and per-step field distinct.
    void describe(int numtimes, int numvars, int nr = 4, int nc = 3, int compress = 1) {
        std::vector<int> nl(numvars), times(numtimes), dates(numtimes);
        std::vector<char> names(10 * numvars);
        for (int i = 0; i < numvars; i++) {
            nl[i] = 1 + i % 5;
            std::snprintf(&names[10 * i], 10, "VAR%d", i % 1000);
        }
        for (int t = 0; t < numtimes; t++) {
            times[t] = 10000 + t;
            dates[t] = 1999001 + t;
        }
        float proj[MAXPROJARGS], vert[MAXVERTARGS];
        for (int i = 0; i < MAXPROJARGS; i++) proj[i] = 1.0f + 0.5f * i;
        for (int i = 0; i < MAXVERTARGS; i++) vert[i] = 2.0f + 0.25f * i;
        v5dCreateStruct(v, numtimes, numvars, nr, nc, nl.data(), reinterpret_cast<const char(*)[10]>(names.data()),
                        times.data(), dates.data(), compress, 0, proj, 0, vert);
        for (int i = 0; i < numvars; i++) {
            std::snprintf(v->Units[i], 20, "unit%d", i);
            v->LowLev[i] = i % 3;
        }
    }

    // Grows the dataset by `vars` variables and `steps` time steps.
    void grow(int vars, int steps) {
        for (int i = v->NumVars; i < v->NumVars + vars; i++) {
            v->Nl[i] = 1;
            std::snprintf(v->VarName[i], 10, "NEW%d", i % 1000);
        }
        for (int t = v->NumTimes; t < v->NumTimes + steps; t++) {
            v->TimeStamp[t] = 0;
            v->DateStamp[t] = 2000001 + t;
        }
        v->NumVars += vars;
        v->NumTimes += steps;
    }

    void open_file(int flags = O_RDWR | O_CREAT | O_TRUNC) {
        v->FileDesc = open(path.c_str(), flags, 0666);
        ASSERT_GE(v->FileDesc, 0);
        v->Mode = 'w';
    }

    void close_file() {
        close(v->FileDesc);
        v->FileDesc = -1;
    }

    long offset() const { return static_cast<long>(lseek(v->FileDesc, 0, SEEK_CUR)); }

    const std::string dir = temp.path(), path = temp.file("out.v5d");
    v5dstruct *v = nullptr;
};

TEST_F(HeaderWriter, NewFileHasTheLayoutAndSkipsTheReserve) {
    describe(3, 2);
    v->MinVal[1] = -2.5f;
    v->MaxVal[0] = 7.25f;
    open_file();
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 1); }), "");

    EXPECT_EQ(v->FirstGridPos, 11278);
    EXPECT_EQ(v->CurPos, 11278);
    EXPECT_EQ(offset(), 11278);
    const auto bytes = file_bytes(path);
    // The reserve is not written: the file ends after the end item's length.
    EXPECT_EQ(bytes, expected_header(*v, 10000));
    EXPECT_EQ(bytes.size(), 1278u);
    const unsigned char start[26] = {0x56, 0x35, 0x44, 0x0A, 0,    0,    0, 0, 0, 0, 0x03, 0xE8, 0,
                                     0,    0,    0x0A, 0x34, 0x2E, 0x33, 0, 0, 0, 0, 0,    0,    0};
    ASSERT_GE(bytes.size(), 26u);
    EXPECT_EQ(std::memcmp(bytes.data(), start, 26), 0);
}

TEST_F(HeaderWriter, FirstGridPosOfNewFiles) {
    const struct { int times, vars, first; } cases[] = {{1, 1, 11096}, {3, 2, 11278}, {0, 0, 10946}, {400, 200, 47346}};
    for (const auto &c : cases) {
        v5dInitStruct(v);
        describe(c.times, c.vars);
        open_file();
        ASSERT_EQ(write_v5d_header(v), 1) << c.times << " " << c.vars;
        EXPECT_EQ(v->FirstGridPos, c.first);
        EXPECT_EQ(static_cast<long>(file_bytes(path).size()), c.first - 10000);
        close_file();
    }
}

TEST_F(HeaderWriter, RewriteInPlaceKeepsTheReserveAndTheGrids) {
    describe(2, 2);
    open_file();
    ASSERT_EQ(write_v5d_header(v), 1);
    const int first = v->FirstGridPos;
    // Something in the grid area, which a rewrite must not touch.
    ASSERT_EQ(pwrite(v->FileDesc, "GRID", 4, first), 4);
    v->MinVal[0] = 1.5f;
    v->MaxVal[1] = 99.0f;
    std::strcpy(v->Units[1], "m/s");

    ASSERT_EQ(write_v5d_header(v), 1);
    EXPECT_EQ(v->FirstGridPos, first);
    EXPECT_EQ(v->CurPos, first);
    // The offset is right after the end item's tag and length.
    EXPECT_EQ(offset(), first - 10000);
    const auto bytes = file_bytes(path);
    const auto header = expected_header(*v, 10000);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(first + 4));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    EXPECT_EQ(std::memcmp(&bytes[first], "GRID", 4), 0);
}

// A rewrite may use the reserve, all of it, but no more; a header that would
// not fit is refused before anything is written.
TEST_F(HeaderWriter, RewriteThatGrowsUsesTheReserve) {
    const struct {
        int vars, steps;
        int reserve;  // -1: refused
    } cases[] = {
        {0, 312, 16},  // 9984 more bytes
        {8, 283, 0},   // 10000 more bytes: the end item just fits
        {0, 313, -1},  // 10016 more bytes
        {4, 298, -1},  // 10008 more: the items fit, the end item does not
    };
    for (const auto &c : cases) {
        v5dInitStruct(v);
        describe(1, 1);
        open_file();
        ASSERT_EQ(write_v5d_header(v), 1);
        ASSERT_EQ(v->FirstGridPos, 11096);
        const auto before = file_bytes(path);
        grow(c.vars, c.steps);
        SCOPED_TRACE(testing::Message() << c.vars << " vars, " << c.steps << " steps");
        if (c.reserve >= 0) {
            EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 1); }), "");
            EXPECT_EQ(file_bytes(path), expected_header(*v, c.reserve));
            EXPECT_EQ(v->CurPos, 11096);
            EXPECT_EQ(v->FirstGridPos, 11096);
        } else {
            EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }), "Error: out of header space!\n");
            EXPECT_EQ(file_bytes(path), before);  // the old header, byte for byte
        }
        close_file();
    }
}

TEST_F(HeaderWriter, RefusedRecordsWriteNothing) {
    describe(1, 1);
    v->FileFormat = 0x80808081u;
    open_file();
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }),
              "Error: v5d library can't write comp5d format files.\n");
    EXPECT_EQ(file_bytes(path).size(), 0u);
    EXPECT_EQ(v->FirstGridPos, 0);

    v->FileFormat = 0;
    v->Nr = 1;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }), "Too few rows: 1 (2 is minimum)\n");
    EXPECT_EQ(file_bytes(path).size(), 0u);
    EXPECT_EQ(v->FirstGridPos, 0);
}

// Offsets are 32-bit: a grid area that would end beyond 2^31 - 1 bytes is
// refused, for a new file and for a rewrite whose steps grew.
TEST_F(HeaderWriter, DatasetBeyondThirtyTwoBitOffsetsIsRefused) {
    // 34 variables of 400 x 400 x 100 floats: 64000800 bytes each.
    describe(1, 34, 400, 400, 4);
    for (int i = 0; i < 34; i++) v->Nl[i] = 100, v->LowLev[i] = 0;
    open_file();
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }),
              "Error: dataset too large for a v5d file (2176042190 bytes)\n");
    EXPECT_EQ(file_bytes(path).size(), 0u);
    EXPECT_EQ(v->FirstGridPos, 0);
    close_file();

    // One such variable at 33 steps fits; a 34th step would not.
    v5dInitStruct(v);
    describe(33, 1, 400, 400, 4);
    v->Nl[0] = 100;
    open_file();
    ASSERT_EQ(write_v5d_header(v), 1);
    EXPECT_EQ(v->SumGridSizes, 64000800);
    EXPECT_EQ(grid_position(v, 32, 0), 12120 + 32 * 64000800);
    const auto before = file_bytes(path);
    grow(0, 1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }),
              "Error: dataset too large for a v5d file (2176039320 bytes)\n");
    EXPECT_EQ(file_bytes(path), before);
}

TEST_F(HeaderWriter, FailedWritesFailTheHeader) {
    describe(2, 2);
    const struct {
        const char *what;
        std::size_t size;
        int skip;
        long give;
    } cases[] = {
        {"identification tag", 4, 0, -1},     {"a length", 4, 3, -1},
        {"version text", 10, 0, -1},          {"version text, short", 10, 0, 9},
        {"number of steps", 4, 6, -1},        {"second name", 10, 2, 3},
        {"first units", 20, 0, -1},           {"vertical arguments, short", 404, 0, 400},
        {"projection arguments", 400, 0, -1}, {"projection arguments, short", 400, 0, 2},
    };
    for (const auto &c : cases) {
        open_file();
        v->FirstGridPos = 0;
        fault::fd = v->FileDesc;
        fault::size = c.size;
        fault::skip = c.skip;
        fault::give = c.give;
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0) << c.what; }), "");
        EXPECT_EQ(v->FirstGridPos, 0) << c.what;
        EXPECT_LT(fault::skip, 0) << c.what << ": the fault was not reached";
        fault::fd = -1;
        close_file();
    }
    // The same record without a fault is written.
    open_file();
    EXPECT_EQ(write_v5d_header(v), 1);
}

TEST_F(HeaderWriter, FullDeviceFailsWithoutMessage) {
    describe(1, 1);
    v->FileDesc = open("/dev/full", O_WRONLY);
    ASSERT_GE(v->FileDesc, 0);
    v->Mode = 'w';
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_v5d_header(v), 0); }), "");
    EXPECT_EQ(v->FirstGridPos, 0);
}

TEST_F(HeaderWriter, GridSizesAndPositions) {
    describe(3, 2, 10, 20, 1);
    v->Nl[0] = 5;
    v->Nl[1] = 3;
    open_file();
    ASSERT_EQ(write_v5d_header(v), 1);
    EXPECT_EQ(v->GridSize[0], 1040);
    EXPECT_EQ(v->GridSize[1], 624);
    EXPECT_EQ(v->SumGridSizes, 1664);
    const int first = v->FirstGridPos;
    EXPECT_EQ(grid_position(v, 0, 0), first);
    EXPECT_EQ(grid_position(v, 0, 1), first + 1040);
    EXPECT_EQ(grid_position(v, 1, 0), first + 1664);
    EXPECT_EQ(grid_position(v, 2, 1), first + 3328 + 1040);

    // Two bytes per point: every record twice the codes.
    v->CompressMode = 2;
    ASSERT_EQ(write_v5d_header(v), 1);
    EXPECT_EQ(v->GridSize[0], 2040);
    EXPECT_EQ(v->GridSize[1], 1224);
    EXPECT_EQ(grid_position(v, 2, 1), first + 2 * 3264 + 2040);
}

}  // namespace
