// The statistics of gridcube-info from grid records read in pieces, against
// the library's whole-grid read of the same files: every mode, grid shapes
// whose pieces end inside levels, on level ends and on the blocks of the
// values loop, pieces of a single code, levels whose codes must be expanded,
// and a record that the file no longer holds to its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grid_pieces.h"
#include "grid_stats.h"
#include "inspected_file.h"
#include "messages.h"
#include "test_support.h"
#include "v5d.h"

using namespace v5d_internal;

namespace {

constexpr int kTimes = 2, kVars = 2;

// A file of kTimes x kVars grids of rows x columns x levels (the second
// variable one level fewer, when there are two): smooth values of widely
// different magnitudes, so that their double sums round and depend on the
// order of the additions, with missing points, and a level of missing points
// only in each grid of more than two levels.
void write_file(const std::string &path, int rows, int columns, int levels, int mode) {
    v5dstruct *v = v5dNewStruct();
    const int nl[kVars] = {levels, levels > 1 ? levels - 1 : 1};
    const char names[kVars][10] = {"T", "U"};
    int times[kTimes], dates[kTimes];
    for (int t = 0; t < kTimes; t++) {
        times[t] = 10000 * t;
        dates[t] = 2026001;
    }
    float proj[MAXPROJARGS] = {90, 0, 1, 1};
    float vert[MAXVERTARGS] = {0, 1};
    v5dCreateStruct(v, kTimes, kVars, rows, columns, nl, names, times, dates, mode, 0, proj, 0, vert);
    ASSERT_EQ(v5dCreateFile(path.c_str(), v), 1);
    std::mt19937 rng(static_cast<unsigned>(rows * 31 + levels * 7 + mode));
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const float magnitudes[] = {1.0e-7f, 1.0f, 3.0e5f};
    const std::size_t plane = static_cast<std::size_t>(rows) * columns;
    std::vector<float> grid(plane * levels);
    for (int t = 0; t < kTimes; t++)
        for (int var = 0; var < kVars; var++) {
            for (std::size_t i = 0; i < grid.size(); i++) {
                const std::size_t k = i / plane;
                const bool missing = rng() % 50 == 0 || (levels > 2 && k == 1);
                grid[i] = missing ? 1.0e30f
                                  : (100.0f * static_cast<float>(var + 1) * std::sin(0.001f * i) +
                                     static_cast<float>(10 * k + t) + noise(rng)) *
                                        magnitudes[rng() % 3];
            }
            ASSERT_EQ(v5dWriteGrid(v, t, var, grid.data()), 1);
        }
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

void expect_same(const ValueStats &got, const ValueStats &want) {
    EXPECT_EQ(got.points, want.points);
    EXPECT_EQ(got.missing, want.missing);
    ASSERT_EQ(got.has_values(), want.has_values());
    if (!want.has_values()) return;
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
    EXPECT_EQ(got.sum, want.sum);  // the same sums in the same order
}

void expect_same(const std::vector<GridStats> &got, const std::vector<GridStats> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("grid " + std::to_string(i));
        EXPECT_EQ(got[i].status, want[i].status);
        if (want[i].status == GridStatus::Ok) expect_same(got[i].values, want[i].values);
    }
}

// One inspected file, with the library's messages kept.
struct Opened {
    explicit Opened(const std::string &path) : messages(path), redirect(FileMessages::sink, &messages) {
        EXPECT_TRUE(file.open(path.c_str(), messages)) << file.error();
    }
    FileMessages messages;
    V5dMessageRedirect redirect;
    InspectedFile file;
};

class InfoPieces : public TempDirTest {};

TEST_F(InfoPieces, PiecesGiveTheStatisticsOfWholeGrids) {
    const struct {
        int rows, columns, levels, mode;
        std::size_t piece_bytes;
    } cases[] = {
        {400, 400, 3, 4, kPieceBytes},  // levels longer than a block: pieces end on blocks
        {256, 256, 3, 4, kPieceBytes},  // a level of exactly one block
        {257, 255, 2, 4, 1},            // one value more than a block; the smallest pieces
        {37, 41, 60, 4, kPieceBytes},   // many short levels a piece, pieces end on level ends
        {5, 3, 2, 4, kPieceBytes},      // a record smaller than a piece
        {2, 2, 1, 4, kPieceBytes},      // a grid of four values
        {400, 400, 3, 2, kPieceBytes},  // pieces end inside levels
        {33, 17, 9, 2, 1001},           // levels across pieces, an odd piece size
        {33, 17, 4, 2, 1},              // a single code a piece
        {33, 17, 9, 1, 1000},
        {13, 11, 5, 1, 7},
        {400, 400, 2, 1, kPieceBytes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + "x" + std::to_string(c.levels) +
                     " mode " + std::to_string(c.mode) + " pieces of " + std::to_string(c.piece_bytes));
        const std::string path = temp.file("grids.v5d");
        write_file(path, c.rows, c.columns, c.levels, c.mode);
        Opened o(path);
        const std::vector<GridStats> whole = file_stats(o.file, GridReading::Whole);
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(kTimes * kVars));
        std::vector<float> buffer;
        for (const GridStats &w : whole) {
            ASSERT_EQ(w.status, GridStatus::Ok);
            ValueStats s;
            ASSERT_EQ(piecewise_grid_stats(o.file, w.time, w.var, c.piece_bytes, buffer, s), PieceOutcome::Done);
            expect_same(s, w.values);
            // Never more than the piece, nor than the record.
            EXPECT_LE(buffer.size() * 4, std::max(c.piece_bytes, c.mode == 4 ? 4 * kStatsBlock : c.mode) + 3);
            EXPECT_LE(buffer.size(), static_cast<std::size_t>(o.file.grid_extent(w.time, w.var).points));
        }
        expect_same(file_stats(o.file), whole);
        EXPECT_TRUE(o.messages.lines().empty());
    }
}

// A float in a file's byte order at offset.
void put_stored_float(const std::string &path, std::int64_t offset, float x) {
    std::uint32_t word;
    std::memcpy(&word, &x, sizeof word);
    const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes, 1, 4, f), 4u);
    ASSERT_EQ(std::fclose(f), 0);
}

TEST_F(InfoPieces, LevelsWhoseCodesMustBeExpandedAreReadWhole) {
    for (const int mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = temp.file("huge.v5d");
        write_file(path, 30, 20, 4, mode);
        {
            // The scale of the last level of grid (1, 0): its largest codes
            // expand beyond the largest float.
            Opened o(path);
            const GridExtent e = o.file.grid_extent(1, 0);
            put_stored_float(path, e.offset + 4 * 3, 1.0e38f);
        }
        Opened o(path);
        std::vector<float> buffer;
        ValueStats s;
        EXPECT_EQ(piecewise_grid_stats(o.file, 1, 0, 1000, buffer, s), PieceOutcome::Expand);
        const std::vector<GridStats> whole = file_stats(o.file, GridReading::Whole);
        expect_same(file_stats(o.file), whole);
        EXPECT_LT(whole[2].values.missing, whole[2].values.points);
    }
}

TEST_F(InfoPieces, ARecordCutShortAfterTheFileWasOpened) {
    for (const int mode : {1, 2, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = temp.file("cut.v5d");
        write_file(path, 300, 300, 3, mode);
        Opened o(path);
        const std::vector<GridStats> before = file_stats(o.file, GridReading::Whole);
        // The file now ends inside the second level of grid (1, 0), after the
        // first piece of the record.
        const GridExtent e = o.file.grid_extent(1, 0);
        ASSERT_EQ(e.place, GridPlace::Present);
        const std::int64_t end = e.offset + 8 * 3 + 300 * 300 * mode + 1000;
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(end)), 0);

        std::vector<float> buffer;
        ValueStats s;
        EXPECT_EQ(piecewise_grid_stats(o.file, 1, 0, 65536, buffer, s), PieceOutcome::Short);
        const std::size_t said = o.messages.lines().size();
        const std::vector<GridStats> got = file_stats(o.file);
        ASSERT_EQ(got.size(), before.size());
        // The grids before the cut as they were; from the cut on the reads
        // fail, and the library says so for each.
        for (std::size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE("grid " + std::to_string(i));
            if (i < 2) {
                ASSERT_EQ(got[i].status, GridStatus::Ok);
                expect_same(got[i].values, before[i].values);
            } else {
                EXPECT_EQ(got[i].status, GridStatus::ReadFailed);
            }
        }
        EXPECT_EQ(o.messages.lines().size(), said + 2);
        expect_same(got, file_stats(o.file, GridReading::Whole));
    }
}

}  // namespace
