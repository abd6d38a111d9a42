// dataset_loading.cpp - loading, judging and writing one dataset.
#include "dataset_loading.h"

#include <cerrno>
#include <memory>
#include <new>

#include "converter_messages.h"
#include "grid_packer.h"
#include "out_of_memory.h"
#include "progress_line.h"
#include "v5d.h"

namespace {

class LevelFiles : public LevelReader {
public:
    LevelScan read(const char *path, int rows, int cols, float *level) override {
        return scan_level_file(path, rows, cols, level);
    }
    bool read_ahead(const char *path, int rows, int cols, float *level, LevelScan &scan) override {
        return scan_regular_level_file(path, rows, cols, level, scan);
    }
};

LoadFailure missing_level_file(const Dataset *tv, long k) {
    LoadFailure f;
    f.kind = LoadFailure::Kind::kLevelFileMissing;
    f.dataset = tv;
    f.level = k;
    return f;
}

// Hands a loaded grid to the library.  A dataset whose time index or var
// number the file has no place for is refused by the library with its own
// message and the run goes on; any other failure is the system's, and ends
// the run.
LoadFailure write_result(const GridShape &g, const Dataset *tv, int written, int err) {
    LoadFailure f;
    if (written || !has_place(g, tv)) return f;
    f.kind = LoadFailure::Kind::kLibraryWriteFailed;
    f.dataset = tv;
    f.error = err;
    f.operation = "v5dWrite";
    return f;
}

LoadFailure write_grid(const GridShape &g, const Dataset *tv, const float *grid) {
    errno = 0;
    const int written = v5dWrite(tv->time, tv->var, grid);
    return write_result(g, tv, written, errno);
}

// Reads the level files of one dataset into its grid on this thread, one
// after the other, up to the first that fails.
LoadFailure load_dataset(const GridShape &g, const Dataset *tv, long levels, float *grid) {
    const LevelFile *fl = tv->first_file;
    for (long k = 0; k < levels; ++k, fl = fl->next) {
        if (!fl) return missing_level_file(tv, k);
        const LevelScan scan = level_files().read(fl->filename.c_str(), g.rows, g.cols, level_slice(g, grid, k));
        progress_level_read(fl->filename.c_str());
        progress_tick();
        const LoadFailure f = judge_level(g, scan, tv, k, fl);
        if (f.failed()) return f;
    }
    return {};
}

}  // namespace

LevelReader &level_files() {
    static LevelFiles files;
    return files;
}

LoadFailure judge_level(const GridShape &g, const LevelScan &scan, const Dataset *tv, long k, const LevelFile *fl) {
    LoadFailure f;
    f.dataset = tv;
    f.level = k;
    if (!scan.opened) {
        f.kind = LoadFailure::Kind::kLevelFileNotOpened;
        f.file = fl;
        f.error = scan.error;
    } else if (scan.converted < static_cast<long>(g.level_size)) {
        f.kind = LoadFailure::Kind::kLevelUnreadable;
        f.row = scan.converted / g.cols;
        f.column = scan.converted % g.cols;
    }
    return f;
}

LoadFailure judge_window_dataset(const GridShape &g, const WindowSlot &s) {
    for (long k = 0; k < s.levels; ++k) {
        if (k >= static_cast<long>(s.files.size())) return missing_level_file(s.tv, k);
        const LoadFailure f =
            judge_level(g, s.results[static_cast<std::size_t>(k)].scan, s.tv, k, s.files[static_cast<std::size_t>(k)]);
        if (f.failed()) return f;
    }
    return {};
}

LoadFailure write_window_dataset(const GridShape &g, WindowSlot &s) {
    const Dataset *tv = s.tv;
    if (!s.packing) return write_grid(g, tv, s.grid.data);
    errno = 0;
    const int written =
        v5d_internal::simple_write_packed_grid(tv->time, tv->var, s.ga, s.gb, s.gridmin, s.gridmax, s.codes);
    return write_result(g, tv, written, errno);
}

LoadFailure load_and_write_dataset(const GridShape &g, const Dataset *tv, long levels) {
    std::unique_ptr<float[]> grid(new (std::nothrow) float[grid_bytes(g, levels) / sizeof(float)]);
    if (!grid) throw_out_of_memory(kGridNomem, tv->name, tv->time);
    LoadFailure f = load_dataset(g, tv, levels, grid.get());
    if (!f.failed()) f = write_grid(g, tv, grid.get());
    if (!f.failed()) progress_dataset_done();
    return f;
}
