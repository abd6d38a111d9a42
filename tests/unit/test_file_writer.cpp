// The file writer: creating, writing grids into their places, the value
// ranges, refusals and failures, and closing with the header rewritten.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "v5d_private.h"
#include "test_support.h"

using namespace v5d_internal;

namespace {

// The value of header item `tag` for index 0.
float header_float(const Bytes &b, int tag) { return item_float(b, tag, 0); }

// The bytes a grid record of these scales, biases and codes must have.
Bytes expected_record(int nl, const float *ga, const float *gb, const void *codes, int points, int mode) {
    // Scales first, then biases, then codes: the scales are kept together rather than paired with
    // their biases. With nl = 5 the codes start at byte 40. A mode other than 1, 2 or 4 adds no
    // code bytes, so only the two tables come back.
    ByteBuilder b;
    for (int k = 0; k < nl; k++) b.f4(ga[k]);
    for (int k = 0; k < nl; k++) b.f4(gb[k]);
    auto *c = static_cast<const unsigned char *>(codes);
    for (int i = 0; i < points; i++) {
        if (mode == 1) b.raw(c + i, 1);
        if (mode == 2) {
            // The codes arrive as an untyped byte buffer, so each value is copied out in host
            // order with memcpy, which needs no alignment. The builder then lays it down in file
            // order.
            std::uint16_t u;
            std::memcpy(&u, c + 2 * i, 2);
            b.i2(u);
        }
        if (mode == 4) {
            std::uint32_t u;
            std::memcpy(&u, c + 4 * i, 4);
            b.i4(u);
        }
    }
    return b.data;
}

// Shared fixture: a test calls describe to fill the record, then create to open the file and write
// its header, and only then writes grids or closes. GoogleTest builds a new fixture object for
// each test, so the record and the output path do not carry over.
class FileWriter : public TempDirTest {
protected:
    void SetUp() override {
        v = v5dNewStruct();
        ASSERT_NE(v, nullptr);
    }
    // Closes the raw descriptor instead of calling v5dCloseFile, which would rewrite the header
    // and could print messages for records a test has spoilt on purpose. A test that closes the
    // descriptor itself must leave FileDesc at -1, or it would be closed twice.
    void TearDown() override {
        if (v->FileDesc >= 0) close(v->FileDesc);
        v5dFreeStruct(v);
    }

    // Nr 10 x Nc 20 with the given levels per variable.
    void describe(int numtimes, std::vector<int> nl, int compress = 1) {
        // The number of variables follows from the length of nl, so {5, 2} means two variables
        // with 5 and 2 levels.
        const int numvars = static_cast<int>(nl.size());
        std::vector<int> times(numtimes), dates(numtimes);
        std::vector<char> names(10 * numvars);
        // Each name owns a 10-byte slot, the stride the cast below relies on. The modulo keeps a
        // name to at most three characters and its terminator.
        for (int i = 0; i < numvars; i++) std::snprintf(&names[10 * i], 10, "V%d", i % 100);
        // The time stamps are all 0 and the steps differ only by date stamp: 2001001, 2001002 and
        // so on.
        for (int t = 0; t < numtimes; t++) times[t] = 0, dates[t] = 2001001 + t;
        float proj[MAXPROJARGS] = {90, -180, 1, 1}, vert[MAXVERTARGS] = {0, 1};
        v5dCreateStruct(v, numtimes, numvars, 10, 20, nl.data(), reinterpret_cast<const char(*)[10]>(names.data()),
                        times.data(), dates.data(), compress, 0, proj, 0, vert);
    }

    // Expects success and no output. The header is made from v as it stands, so describe has to
    // come first, and later changes to v reach the file only when it is closed.
    void create() {
        ASSERT_EQ(capture_stdout([&] { ASSERT_EQ(v5dCreateFile(path.c_str(), v), 1); }), "");
    }

    // A grid of variable var with values from `start`, one apart.
    std::vector<float> grid(int var, float start) const {
        // Sized from the record, so changing Nl after describe changes the length: 200 values per
        // level here.
        std::vector<float> g(static_cast<std::size_t>(v->Nr) * v->Nc * v->Nl[var]);
        // The period of 97 does not divide the 200 points of a level, so levels differ: level 0
        // begins at start, level 1 at start + 6 (200 % 97). A record with swapped or shifted
        // levels would not match.
        for (std::size_t i = 0; i < g.size(); i++) g[i] = start + static_cast<float>(i % 97);
        return g;
    }

    // The record that v5dWriteGrid must put down for this grid.
    Bytes packed_record(int var, const std::vector<float> &g) const {
        const int nl = v->Nl[var], points = static_cast<int>(g.size());
        std::vector<unsigned char> codes(static_cast<std::size_t>(points) * v->CompressMode);
        float ga[MAXLEVELS], gb[MAXLEVELS], mn, mx;
        // Packing goes through the library's own routine, so comparisons with this record check
        // placement, layout and byte order, not the packing arithmetic. The minimum and maximum
        // are needed only to make the call.
        v5dCompressGrid(v->Nr, v->Nc, nl, v->CompressMode, g.data(), codes.data(), ga, gb, &mn, &mx);
        return expected_record(nl, ga, gb, codes.data(), points, v->CompressMode);
    }

    Bytes record_in_file(int time, int var) const {
        const Bytes b = file_bytes(path);
        const std::size_t at = static_cast<std::size_t>(grid_position(v, time, var));
        // A file too short to hold the whole record gives an empty result, which makes the
        // caller's comparison fail instead of reading past the end.
        if (at + v->GridSize[var] > b.size()) return {};
        return Bytes(b.begin() + at, b.begin() + at + v->GridSize[var]);
    }

    const std::string dir = temp.path(), path = temp.file("out.v5d");
    v5dstruct *v = nullptr;
};

TEST_F(FileWriter, CreateTruncatesAndWritesTheHeader) {
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Far longer than the 1096-byte header, so leftover bytes would show in the file size if
        // the file were not truncated.
        std::vector<char> junk(50000, 'x');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    describe(1, {2});
    // umask can only be read by setting it, so it is set to 0 and put back at once, before the
    // file is created under the real mask.
    const mode_t mask = umask(0);
    umask(mask);
    create();
    EXPECT_EQ(v->Mode, 'w');
    EXPECT_GE(v->FileDesc, 0);
    // 1096 bytes of header plus a 10000-byte reserve in which the header can grow.
    EXPECT_EQ(v->FirstGridPos, 11096);
    // The reserve takes no space yet: the file ends with the header until a grid is written beyond
    // it.
    EXPECT_EQ(file_bytes(path).size(), 1096u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(FileWriter, CreateFailures) {
    describe(1, {2});
    const std::string nowhere = dir + "/missing/out.v5d";
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(nowhere.c_str(), v), 0); }),
              "Error in v5dCreateFile: open failed\n");
    // After a failed open the record is back in its unopened state, so the same v can be used for
    // the next attempt.
    EXPECT_EQ(v->FileDesc, -1);
    EXPECT_EQ(v->Mode, 0);

    // An invalid record is refused before the file is opened: nothing is
    // created.  The record stays in mode w without a file, so that closing
    // it reports the description's faults again and writes nothing.
    v->CompressMode = 3;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(path.c_str(), v), 0); }),
              "Bad CompressMode: 3 (must be 1, 2 or 4)\n");
    EXPECT_EQ(v->Mode, 'w');
    EXPECT_EQ(v->FileDesc, -1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 0); }), "Bad CompressMode: 3 (must be 1, 2 or 4)\n");
    EXPECT_EQ(v->Mode, 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A description that the header writer refuses leaves an existing file as it
// is: the refusal comes before the file is opened, with the messages it had.
TEST_F(FileWriter, RefusedDescriptionLeavesAnExistingFileAlone) {
    // Each entry spoils one valid description. The lambdas capture nothing, as a plain function
    // pointer requires. In the size case a grid takes 400 * 400 * 100 * 4 + 800 = 64000800 bytes;
    // 34 of them plus 12152 bytes before the first grid make 2176039352, just over the 2147483647
    // a signed 32-bit offset can hold, while 33 would still fit.
    const struct {
        const char *what;
        void (*spoil)(v5dstruct *);
        const char *messages;
    } cases[] = {
        {"compression mode", [](v5dstruct *r) { r->CompressMode = 3; }, "Bad CompressMode: 3 (must be 1, 2 or 4)\n"},
        {"projection arguments", [](v5dstruct *r) { r->ProjArgs[2] = 0.0f; },
         "Row Increment (ProjArgs[2]) can't be zero\n"},
        {"two faults", [](v5dstruct *r) { r->Nr = 1, r->VerticalSystem = 9; },
         "Too few rows: 1 (2 is minimum)\nVerticalSystem = 9, must be in 0..3\n"},
        {"too large for 32-bit offsets",
         [](v5dstruct *r) { r->Nr = 400, r->Nc = 400, r->Nl[0] = 100, r->CompressMode = 4, r->NumTimes = 34; },
         "Error: dataset too large for a v5d file (2176039352 bytes)\n"},
        {"comp5d record", [](v5dstruct *r) { r->FileFormat = 0x80808081u; },
         "Error: v5d library can't write comp5d format files.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Longer than the header and with varying content, so both a truncation and a partial
        // overwrite would be noticed.
        Bytes precious(20000);
        for (std::size_t i = 0; i < precious.size(); i++) precious[i] = static_cast<unsigned char>(i * 7);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(precious.data(), 1, precious.size(), f);
        std::fclose(f);

        // Clears what the previous case spoilt, so that the messages come from the present fault
        // alone.
        v5dInitStruct(v);
        describe(34, {1});
        c.spoil(v);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(path.c_str(), v), 0); }), c.messages);
        EXPECT_EQ(v->FileDesc, -1);
        EXPECT_EQ(file_bytes(path), precious);
        // The refused record is still in mode w without a file, so closing it checks the
        // description again and repeats the same messages.
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 0); }), c.messages);
        EXPECT_EQ(file_bytes(path), precious);
    }
}

// Every compression mode: the record lands at its place, big-endian, and
// grids written in any order, or twice, end up where they belong.
TEST_F(FileWriter, GridsLandAtTheirPlaces) {
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        v5dInitStruct(v);
        describe(3, {5, 2}, mode);
        create();
        const auto a = grid(0, -40.0f), b = grid(1, 3.5f), c = grid(0, 100.0f);
        // The last record of the file is written first, which gives the file its full length; the
        // later writes have to seek backwards.
        EXPECT_EQ(v5dWriteGrid(v, 2, 1, b.data()), 1);
        EXPECT_EQ(v5dWriteGrid(v, 1, 0, a.data()), 1);
        EXPECT_EQ(v5dWriteGrid(v, 0, 0, a.data()), 1);
        EXPECT_EQ(v5dWriteGrid(v, 0, 0, c.data()), 1);  // the second version stays

        EXPECT_EQ(record_in_file(0, 0), packed_record(0, c));
        EXPECT_EQ(record_in_file(1, 0), packed_record(0, a));
        EXPECT_EQ(record_in_file(2, 1), packed_record(1, b));
        // Step 2 of variable 1 is the very last record, so the file spans all three steps even
        // though some grids were not written.
        EXPECT_EQ(file_bytes(path).size(), static_cast<std::size_t>(v->FirstGridPos + 3 * v->SumGridSizes));
        // Closed by hand because the next round resets the record and would lose the descriptor;
        // the -1 keeps TearDown from closing it again after the last round.
        close(v->FileDesc);
        v->FileDesc = -1;
    }
}

TEST_F(FileWriter, OneRecordOfFiveLevels) {
    describe(1, {5});
    create();
    auto g = grid(0, 0.0f);
    g[7] = 1.0e30f;  // missing
    ASSERT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 1);
    const Bytes b = file_bytes(path);
    // 5 levels of 200 one-byte codes make 1000 bytes, and 5 scales and 5 biases of 4 bytes each
    // add 40.
    ASSERT_EQ(b.size(), 11096u + 1040u);
    const Bytes rec(b.begin() + 11096, b.end());
    EXPECT_EQ(rec, packed_record(0, g));
    EXPECT_EQ(rec[40 + 7], 255);  // after 20 bytes of ga and 20 of gb
    // The skipped reserve reads as zero bytes.
    for (std::size_t i = 1096; i < 11096; i++) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(FileWriter, CompressedGridIsWrittenAsGivenAndRestored) {
    describe(1, {1}, 2);
    create();
    float ga[1] = {0.5f}, gb[1] = {-3.0f};
    std::vector<unsigned short> codes(200);
    // The largest code is 258 * 199 + 7 = 51349, so nothing wraps in 16 bits. The two bytes of a
    // code mostly differ (i = 1 gives 0x0109), so a missing byte swap would be seen.
    for (int i = 0; i < 200; i++) codes[i] = static_cast<unsigned short>(0x0102 * i + 7);
    const auto saved = codes;
    ASSERT_EQ(v5dWriteCompressedGrid(v, 0, 0, ga, gb, codes.data()), 1);
    // The caller's arrays must hold their old values after the call, even if the writer swaps
    // bytes in place on the way.
    EXPECT_EQ(codes, saved);
    EXPECT_EQ(ga[0], 0.5f);
    EXPECT_EQ(gb[0], -3.0f);
    EXPECT_EQ(record_in_file(0, 0), expected_record(1, ga, gb, codes.data(), 200, 2));
}

TEST_F(FileWriter, ValueRanges) {
    describe(3, {1});
    create();
    // A grid with no valid value leaves the range inverted, minimum above maximum, so that the
    // first real value can replace both ends.
    std::vector<float> g(200, 1.0e30f);
    ASSERT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 1);  // every value missing
    EXPECT_EQ(v->MinVal[0], 1.0e30f);
    EXPECT_EQ(v->MaxVal[0], -1.0e30f);

    g.assign(200, 0.0f);
    g[3] = 4.0f;
    ASSERT_EQ(v5dWriteGrid(v, 1, 0, g.data()), 1);
    EXPECT_EQ(v->MinVal[0], 0.0f);
    EXPECT_EQ(v->MaxVal[0], 4.0f);

    // An equal minimum (-0.0 equals 0.0) leaves MinVal as it was; a larger
    // maximum raises MaxVal.
    g.assign(200, -0.0f);
    g[5] = 6.0f;
    ASSERT_EQ(v5dWriteGrid(v, 2, 0, g.data()), 1);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign bit is tested instead.
    EXPECT_FALSE(std::signbit(v->MinVal[0]));
    EXPECT_EQ(v->MaxVal[0], 6.0f);

    // Writing step 0 again only widens the range: the minimum drops to -1, and the maximum of 6
    // from step 2 stays.
    g.assign(200, -1.0f);
    ASSERT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 1);
    EXPECT_EQ(v->MinVal[0], -1.0f);
    EXPECT_EQ(v->MaxVal[0], 6.0f);
}

TEST_F(FileWriter, RefusalsWriteNothing) {
    describe(2, {1, 1});
    create();
    const auto before = file_bytes(path);
    const auto g = grid(0, 1.0f);
    float ga[1] = {1}, gb[1] = {0};
    unsigned char codes[200] = {};
    // With two steps and two variables the valid indices are 0 and 1, so the cases sit just
    // outside each end: -1 and 2.
    const struct {
        int time, var;
        const char *grid_msg, *compressed_msg;
    } cases[] = {
        {2, 0, "Error in v5dWriteGrid: bad timestep argument (2)\n",
         "Error in v5dWriteCompressedGrid: bad timestep argument (2)\n"},
        {-1, 0, "Error in v5dWriteGrid: bad timestep argument (-1)\n",
         "Error in v5dWriteCompressedGrid: bad timestep argument (-1)\n"},
        {0, -1, "Error in v5dWriteGrid: bad variable argument (-1)\n",
         "Error in v5dWriteCompressedGrid: bad variable argument (-1)\n"},
        {1, 2, "Error in v5dWriteGrid: bad variable argument (2)\n",
         "Error in v5dWriteCompressedGrid: bad variable argument (2)\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteGrid(v, c.time, c.var, g.data()), 0); }), c.grid_msg);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteCompressedGrid(v, c.time, c.var, ga, gb, codes), 0); }),
                  c.compressed_msg);
    }
    EXPECT_EQ(file_bytes(path), before);
    // Still at its starting value, which shows that the refusal came before the grid's values
    // reached the range.
    EXPECT_EQ(v->MinVal[0], MISSING);
}

TEST_F(FileWriter, RecordsThatCannotTakeGrids) {
    describe(1, {1});
    create();
    const auto before = file_bytes(path);
    const auto g = grid(0, 1.0f);
    float ga[1] = {1}, gb[1] = {0};
    unsigned char codes[200] = {};
    // Tries both entry points on the same record, since each has to refuse by itself and name
    // itself in its message.
    auto both = [&](const char *what, const std::string &grid_msg, const std::string &comp_msg) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 0); }), grid_msg) << what;
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteCompressedGrid(v, 0, 0, ga, gb, codes), 0); }), comp_msg)
            << what;
    };
    v->Mode = 'r';
    both("open for reading", "Error in v5dWriteGrid: file opened for reading, not writing.\n",
         "Error in v5dWriteCompressedGrid: file opened for reading, not writing.\n");
    v->Mode = 0;
    both("no file", "Error in v5dWriteGrid: file opened for reading, not writing.\n",
         "Error in v5dWriteCompressedGrid: file opened for reading, not writing.\n");
    // Each field is put back before the next one is spoilt, so every refusal has a single cause.
    // The descriptor stays open for writing throughout, so only the record's fields can stop the
    // write.
    v->Mode = 'w';
    v->FileFormat = 0x80808082u;
    both("comp5d record", "Error in v5dWriteGrid: can't write grids of a comp5d format file.\n",
         "Error in v5dWriteCompressedGrid: can't write grids of a comp5d format file.\n");
    v->FileFormat = 0;
    const int first = v->FirstGridPos;
    v->FirstGridPos = 0;
    both("no header", "Error in v5dWriteGrid: the file has no header, not writing.\n",
         "Error in v5dWriteCompressedGrid: the file has no header, not writing.\n");
    // Restored so that grid positions in v are valid again; the file must still hold nothing but
    // its header.
    v->FirstGridPos = first;
    EXPECT_EQ(file_bytes(path), before);
}

// A compression mode changed after the header was written: nothing is
// packed, and the record-level write fails instead of aborting.
TEST_F(FileWriter, BadCompressModeIsRefused) {
    describe(1, {1});
    create();
    const auto before = file_bytes(path);
    const auto g = grid(0, 1.0f);
    for (int mode : {3, 0, -2, 8}) {
        v->CompressMode = mode;
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 0); }),
                  "Error in v5dWriteGrid: bad CompressMode (" + std::to_string(mode) + ")\n");
    }
    // No refused mode may have touched the range, unlike a failed write, which comes after
    // packing.
    EXPECT_EQ(v->MinVal[0], MISSING);
    EXPECT_EQ(file_bytes(path), before);

    v->CompressMode = 3;
    float ga[1] = {1}, gb[1] = {0};
    // Room for 200 codes of 3 bytes, the size that mode 3 would suggest.
    unsigned char codes[600] = {};
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteCompressedGrid(v, 0, 0, ga, gb, codes), 0); }),
              "Error in v5dWrite[Compressed]Grid: write failed, disk full?\n");
}

TEST_F(FileWriter, GridSizeBeyondTheTablesIsRefused) {
    describe(1, {1});
    create();
    const auto g = grid(0, 1.0f);
    // One level more than the scale and bias tables can hold. The grid has data for one level
    // only, so the refusal must come before any value is read.
    v->Nl[0] = MAXLEVELS + 1;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 0); }),
              "Error in v5dWriteGrid: bad grid size (10 x 20 x 101)\n");
}

TEST_F(FileWriter, SeekAndWriteFailures) {
    describe(1, {1});
    create();
    const auto g = grid(0, 5.0f);
    const int file = v->FileDesc;

    // A pipe cannot seek, so this reaches the seek failure while the descriptor itself is valid.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    v->FileDesc = pipefd[1];
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 0); }),
              "Error in v5dWrite[Compressed]Grid: seek failed, disk full?\n");
    close(pipefd[0]);
    close(pipefd[1]);

    // The attempt on the pipe may already have set the range; clearing it makes the check below
    // speak for the second write alone.
    v->MinVal[0] = MISSING;
    // This device accepts the open and the seek but fails writes as if the disk were full.
    v->FileDesc = open("/dev/full", O_WRONLY);
    ASSERT_GE(v->FileDesc, 0);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dWriteGrid(v, 0, 0, g.data()), 0); }),
              "Error in v5dWrite[Compressed]Grid: write failed, disk full?\n");
    EXPECT_EQ(v->MinVal[0], 5.0f);  // the range stands although the write failed
    close(v->FileDesc);
    // Gives the real descriptor back so that TearDown closes it.
    v->FileDesc = file;
}

TEST_F(FileWriter, CloseRewritesTheHeader) {
    describe(2, {1});
    create();
    const int first = v->FirstGridPos;
    auto g = grid(0, -2.0f);
    ASSERT_EQ(v5dWriteGrid(v, 1, 0, g.data()), 1);
    // Copied first, because closing sets v->FileDesc to -1 and the old number is needed to ask the
    // system about it.
    const int fd = v->FileDesc;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 1); }), "");
    EXPECT_EQ(v->FileDesc, -1);
    EXPECT_EQ(v->Mode, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is closed

    const Bytes b = file_bytes(path);
    // Only step 1 was written, but it is the last record, so the file has its full length with a
    // gap where step 0 belongs.
    EXPECT_EQ(b.size(), static_cast<std::size_t>(first + 2 * v->SumGridSizes));
    EXPECT_EQ(header_float(b, 1012), -2.0f);
    // The grid's values run from -2 to -2 + 96, since the pattern repeats after 97 values.
    EXPECT_EQ(header_float(b, 1013), -2.0f + 96.0f);
    // The reserve is the body of the end item. Going back from the first grid there are 10000
    // bytes of body, then 4 bytes of length, then 4 bytes of tag.
    EXPECT_EQ(be32(b, first - 10004), 10000u);  // the end item's length
    EXPECT_EQ(v->FirstGridPos, first);
}

TEST_F(FileWriter, FileWithoutGridsEndsAfterTheEndItem) {
    describe(3, {2, 4});
    create();
    ASSERT_EQ(v5dCloseFile(v), 1);
    const Bytes b = file_bytes(path);
    // Without grids nothing lies beyond the reserve, so the file stops right after the end item's
    // tag and length, its last 8 bytes.
    ASSERT_EQ(b.size(), static_cast<std::size_t>(v->FirstGridPos - 10000));
    EXPECT_EQ(be32(b, b.size() - 8), 9999u);
    EXPECT_EQ(be32(b, b.size() - 4), 10000u);
    // The inverted starting range goes into the header when no grid has set it.
    EXPECT_EQ(header_float(b, 1012), MISSING);
    EXPECT_EQ(header_float(b, 1013), -MISSING);
}

TEST_F(FileWriter, CloseStates) {
    describe(1, {1});
    // Never opened: refused, record unchanged.
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 0); }),
              "Error in v5dCloseFile: bad v5dstruct argument\n");
    EXPECT_EQ(v->FileDesc, -1);

    // Open for reading: closed, nothing written.
    create();
    ASSERT_EQ(v5dCloseFile(v), 1);
    const auto before = file_bytes(path);
    v->FileDesc = open(path.c_str(), O_RDONLY);
    v->Mode = 'r';
    // A changed range would alter the header, so the byte comparison below would show any rewrite
    // on closing.
    v->MinVal[0] = 3.0f;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 1); }), "");
    EXPECT_EQ(v->FileDesc, -1);
    EXPECT_EQ(v->Mode, 0);
    EXPECT_EQ(file_bytes(path), before);

    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(nullptr), 0); }),
              "Error in v5dCloseFile: bad v5dstruct argument\n");
}

TEST_F(FileWriter, CloseAfterTheHeaderOutgrewItsReserve) {
    describe(1, {1});
    create();
    const auto before = file_bytes(path);
    // A time step takes 32 bytes of header, so 313 more need 10016 bytes and overrun the
    // 10000-byte reserve; 312 would need 9984. Writing such a header would run into the first
    // grid.
    for (int t = 1; t <= 313; t++) v->DateStamp[t] = 2002001 + t;
    v->NumTimes += 313;
    const int fd = v->FileDesc;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 0); }), "Error: out of header space!\n");
    EXPECT_EQ(v->FileDesc, -1);
    // A failed close still releases the file and resets the record, and the old header stays in
    // the file untouched.
    EXPECT_EQ(v->Mode, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(file_bytes(path), before);
}

TEST_F(FileWriter, CloseOfAComp5dRecordOpenForUpdate) {
    describe(1, {1});
    create();
    // The format is changed after the file was opened, so the refusal comes from the header
    // rewrite during closing; the record still leaves mode w.
    v->FileFormat = 0x80808080u;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCloseFile(v), 0); }),
              "Error: v5d library can't write comp5d format files.\n");
    EXPECT_EQ(v->Mode, 0);
}

}  // namespace
