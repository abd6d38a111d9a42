// The converter's window of datasets, driven without files: a reader of
// made-up level files stands in for the file system.  The writer gets the
// datasets in list order, each whole, read and packed as one thread would
// read and pack it; a failing level stops the reading of its dataset where
// one thread stops; files left to the writer (not regular) are opened by it
// in level order and never above a failed level; a dataset with too few
// files comes out with the files it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dataset_list.h"
#include "dataset_loading.h"
#include "grid_packer.h"
#include "load_window.h"

namespace {

constexpr int kRows = 7, kCols = 5;

// A made-up level file: its numbers, and whether it opens.
struct FakeFile {
    std::vector<float> numbers;  // fewer than a level: a scan error after them
    bool opens = true;
    bool regular = true;  // false: left to the writer, as a FIFO is
};

class FakeReader : public LevelReader {
public:
    std::map<std::string, FakeFile> files;

    LevelScan read(const char *path, int rows, int cols, float *level) override {
        note(path, true);
        return fill(files.at(path), rows, cols, level);
    }
    bool read_ahead(const char *path, int rows, int cols, float *level, LevelScan &scan) override {
        const FakeFile &f = files.at(path);
        if (!f.regular || !f.opens) return false;
        note(path, false);
        scan = fill(f, rows, cols, level);
        return true;
    }
    std::vector<std::string> writer_reads() {
        std::lock_guard<std::mutex> hold(m_);
        return writer_;
    }
    std::set<std::string> reads() {
        std::lock_guard<std::mutex> hold(m_);
        return all_;
    }

private:
    static LevelScan fill(const FakeFile &f, int rows, int cols, float *level) {
        if (!f.opens) return LevelScan{false, 0, 2};
        const long n = std::min<long>(static_cast<long>(f.numbers.size()), static_cast<long>(rows) * cols);
        for (long i = 0; i < n; ++i) level[(i % cols) * rows + i / cols] = f.numbers[static_cast<std::size_t>(i)];
        return LevelScan{true, n};
    }
    void note(const char *path, bool by_writer) {
        std::lock_guard<std::mutex> hold(m_);
        all_.insert(path);
        if (by_writer) writer_.push_back(path);
    }
    std::mutex m_;
    std::vector<std::string> writer_;
    std::set<std::string> all_;
};

std::vector<float> level_numbers(int dataset, int level, std::size_t points = kRows * kCols) {
    std::vector<float> v(points);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(dataset * 1000 + level * 100) + 0.25f * i;
    if (level == 1) v[3] = -0.0f;
    return v;
}

struct WindowFixture : ::testing::Test {
    DatasetList list;
    FakeReader reader;
    std::vector<int> levels_of_var{3, 2};
    std::vector<char> packable{1, 1};
    GridShape g{kRows, kCols, 10, 2, static_cast<std::size_t>(kRows *kCols)};

    // Dataset d (1-based) of variable var with one file per level given;
    // its files are named d.k.
    Dataset *add(int d, int var, int files) {
        Dataset *tv = create_dataset();
        tv->time = d;
        tv->var = var;
        tv->levels = levels_of_var[static_cast<std::size_t>(var - 1)];
        std::snprintf(tv->name, sizeof tv->name, "v%d", var);
        append_dataset(list, tv);
        for (int k = 0; k < files; ++k) {
            LevelFile *fl = create_level_file();
            fl->filename = std::to_string(d) + "." + std::to_string(k);
            reader.files[fl->filename].numbers = level_numbers(d, k, g.level_size);
            append_level_file(list, fl);
        }
        return tv;
    }
    void TearDown() override { release_dataset_list(list); }

    // What the writer sees of each dataset, in the order it sees them.
    struct Seen {
        const Dataset *tv;
        LoadFailure judged;
        bool packed;
        std::vector<unsigned char> codes;
        std::vector<float> ga, gb;
        std::vector<float> values;  // the grid as read, when not packed
    };

    std::vector<Seen> run(int workers, int mode = 2) {
        const long levels = *std::max_element(levels_of_var.begin(), levels_of_var.end());
        LoadWindow window(g, levels_of_var, list.first_dataset, static_cast<std::size_t>(workers) + 1,
                          grid_bytes(g, levels), mode, packable, reader);
        std::vector<std::thread> threads;
        for (int i = 0; i < workers; ++i) threads.emplace_back([&] { window.work(); });
        std::vector<Seen> seen;
        while (WindowSlot *s = window.next_complete()) {
            Seen one{s->tv, judge_window_dataset(g, *s), s->packing, {}, {}, {}, {}};
            if (s->packing) {
                const std::size_t bytes = g.level_size * static_cast<std::size_t>(s->levels) * mode;
                one.codes.assign(s->codes, s->codes + bytes);
                one.ga.assign(s->ga, s->ga + s->levels);
                one.gb.assign(s->gb, s->gb + s->levels);
            } else if (s->grid.data) {
                one.values.assign(s->grid.data, s->grid.data + g.level_size * static_cast<std::size_t>(s->levels));
            }
            seen.push_back(std::move(one));
            window.release_front();
        }
        EXPECT_FALSE(window.short_of_memory());
        window.stop();
        for (std::thread &t : threads) t.join();
        return seen;
    }
};

// The codes and scales one thread makes of dataset d's levels.
void expect_packed_as_one_thread(const WindowFixture::Seen &s, int d, int levels, int mode, int rows = kRows,
                                 int cols = kCols) {
    std::vector<float> grid;
    const std::size_t points = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (int k = 0; k < levels; ++k) {
        std::vector<float> level(points);
        const std::vector<float> n = level_numbers(d, k, points);
        for (std::size_t i = 0; i < n.size(); ++i) level[(i % cols) * rows + i / cols] = n[i];
        grid.insert(grid.end(), level.begin(), level.end());
    }
    const v5d_internal::GridPacker packer(rows, cols, levels, mode,
                                          v5d_internal::file_order_source(grid.data(), rows, cols));
    std::vector<unsigned char> codes(packer.code_bytes());
    std::vector<float> ga(levels), gb(levels);
    float mn, mx;
    packer.pack(ga.data(), gb.data(), &mn, &mx, codes.data(), nullptr);
    EXPECT_TRUE(s.codes == codes) << "dataset " << d;
    EXPECT_EQ(std::memcmp(s.ga.data(), ga.data(), ga.size() * 4), 0) << "dataset " << d;
    EXPECT_EQ(std::memcmp(s.gb.data(), gb.data(), gb.size() * 4), 0) << "dataset " << d;
}

TEST_F(WindowFixture, DatasetsComeInListOrderPackedAsOneThreadPacks) {
    for (int d = 1; d <= 9; ++d) add(d, d % 2 + 1, d % 2 ? 2 : 3);
    for (int workers : {0, 1, 3})
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, mode " + std::to_string(mode));
            const std::vector<Seen> seen = run(workers, mode);
            ASSERT_EQ(seen.size(), 9u);
            const Dataset *tv = list.first_dataset;
            for (int d = 1; d <= 9; ++d, tv = tv->next) {
                EXPECT_EQ(seen[d - 1].tv, tv);
                EXPECT_FALSE(seen[d - 1].judged.failed());
                ASSERT_TRUE(seen[d - 1].packed);
                expect_packed_as_one_thread(seen[d - 1], d, levels_of_var[tv->var - 1], mode);
            }
        }
}

// Levels of more than 64 K points are packed one a batch on any thread, the
// codes of modes 1 and 2 over the values of levels packed before them (level
// k's over level k / 4's or k / 2's; the first 8 levels' made behind the
// grid and moved): many levels, more threads than the first 8 levels, and
// buffers taken again by datasets of fewer levels and of more.
TEST_F(WindowFixture, LargeLevelsArePackedOverTheirValuesAsOneThreadPacks) {
    constexpr int kSide = 260;
    g = GridShape{kSide, kSide, 10, 2, static_cast<std::size_t>(kSide * kSide)};
    levels_of_var = {13, 2};
    for (int d = 1; d <= 7; ++d) add(d, d % 3 ? 1 : 2, d % 3 ? 13 : 2);
    for (int workers : {1, 3, 12, 12})
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, mode " + std::to_string(mode));
            const std::vector<Seen> seen = run(workers, mode);
            ASSERT_EQ(seen.size(), 7u);
            const Dataset *tv = list.first_dataset;
            for (int d = 1; d <= 7; ++d, tv = tv->next) {
                ASSERT_TRUE(seen[d - 1].packed);
                expect_packed_as_one_thread(seen[d - 1], d, levels_of_var[tv->var - 1], mode, kSide, kSide);
            }
        }
}

TEST_F(WindowFixture, AFailedLevelStopsItsDatasetWhereOneThreadStops) {
    add(1, 1, 3);
    add(2, 1, 3);
    add(3, 1, 3);
    reader.files["2.1"].numbers.resize(17);  // a scan error at number 17 of level 1
    reader.files["2.2"].regular = false;     // above the failure: never opened
    const std::vector<Seen> seen = run(2);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].packed);
    EXPECT_FALSE(seen[1].packed);
    EXPECT_EQ(seen[1].judged.kind, LoadFailure::Kind::kLevelUnreadable);
    EXPECT_EQ(seen[1].judged.level, 1);
    EXPECT_EQ(seen[1].judged.row, 17 / kCols);
    EXPECT_EQ(seen[1].judged.column, 17 % kCols);
    EXPECT_TRUE(reader.writer_reads().empty());
    EXPECT_EQ(reader.reads().count("2.2"), 0u);
    EXPECT_TRUE(seen[2].packed);
}

TEST_F(WindowFixture, FilesLeftToTheWriterAreOpenedInLevelOrder) {
    add(1, 1, 3);
    add(2, 1, 3);
    for (const char *name : {"1.2", "1.1", "2.0"}) reader.files[name].regular = false;
    reader.files["2.1"].opens = false;  // no open ahead: the writer tries, and it fails
    reader.files["2.2"].regular = false;
    const std::vector<Seen> seen = run(3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].packed);
    expect_packed_as_one_thread(seen[0], 1, 3, 2);
    EXPECT_EQ(seen[1].judged.kind, LoadFailure::Kind::kLevelFileNotOpened);
    EXPECT_EQ(seen[1].judged.level, 1);
    EXPECT_EQ(seen[1].judged.file->filename, "2.1");
    // In list and level order, and not the FIFO above the failed open.
    EXPECT_EQ(reader.writer_reads(), (std::vector<std::string>{"1.1", "1.2", "2.0", "2.1"}));
}

TEST_F(WindowFixture, ADatasetWithTooFewFilesIsJudgedMissingOne) {
    add(1, 1, 2);  // 3 levels, 2 files
    add(2, 2, 2);
    const std::vector<Seen> seen = run(1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].packed);
    EXPECT_EQ(seen[0].judged.kind, LoadFailure::Kind::kLevelFileMissing);
    EXPECT_EQ(seen[0].judged.level, 2);
    EXPECT_EQ(count_level_files(seen[0].judged.dataset), 2);
    EXPECT_TRUE(seen[1].packed);
}

}  // namespace
