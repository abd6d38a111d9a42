// grid_loading.cpp - loading level files into grids and writing them.
#include "grid_loading.h"

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>

#include "converter_messages.h"
#include "grid_export.h"
#include "level_scan.h"
#include "out_of_memory.h"
#include "v5d.h"

namespace {

constexpr int MAX_SCAN_THREADS = 16;

long Count_Files(const FileList *fl) {
    long n = 0;
    for (; fl; fl = fl->next) ++n;
    return n;
}

// The shape shared by every dataset of the file.
struct GridShape {
    int rows, cols;
    int numtimes, numvars;
    std::size_t level_size;  // rows * cols
};

// The level count of a dataset's variable, from its first dataset; none for
// a var number the file has no place for (v5dWrite refuses those).
long Dataset_Levels(const GridShape &g, const std::vector<int> &DataLevels, const TimeVar *tv) {
    long levels = (tv->var >= 1 && tv->var <= g.numvars) ? DataLevels[tv->var - 1] : 0;
    return levels < 0 ? 0 : levels;
}

// The grid buffer of a dataset, with the room of one extra row, column and
// level that nothing reads; null when there is no memory.
std::unique_ptr<float[]> Make_Grid_Buffer(const GridShape &g, long levels) {
    const std::size_t size = static_cast<std::size_t>(g.rows + 1) * static_cast<std::size_t>(g.cols + 1) *
                             static_cast<std::size_t>(levels + 1);
    return std::unique_ptr<float[]>(new (std::nothrow) float[size]);
}

// What reading one level file gave, judged as the one-thread run judges it:
// the message that ends the run, or an empty string.
std::string Level_Error(const GridShape &g, const LevelScan &scan, long k, const FileList *fl) {
    if (!scan.opened) return Format_Message(MSG_CANT_OPEN_LEVEL_FILE, k, fl->filename.c_str());
    if (scan.converted < static_cast<long>(g.level_size))
        return Format_Message(MSG_SCAN_ERROR, scan.converted / g.cols, scan.converted % g.cols, k);
    return {};
}

// Hands a loaded grid to the library.  A dataset whose time index or var
// number the file has no place for is refused by the library with its own
// message and the run goes on; any other failure is the system's, and ends
// the run.
std::string Write_Grid(const GridShape &g, const TimeVar *tv, const float *grid, const std::string &outputfilename) {
    errno = 0;
    const int written = v5dWrite(tv->time, tv->var, grid);
    const int err = errno;
    if (written) return {};
    const bool has_place = tv->time >= 1 && tv->time <= g.numtimes && tv->var >= 1 && tv->var <= g.numvars;
    if (!has_place) return {};
    return Write_Failure_Message(outputfilename, err);
}

// One dataset after the other on this thread: buffer made, level files
// read one by one, grid written, buffer released.
std::string Load_Sequentially(ParserState &ps, const GridShape &g, const std::vector<int> &DataLevels,
                              const std::string &outputfilename) {
    for (TimeVar *tv = ps.list.tv_head; tv; tv = tv->next) {
        ps.list.curr_tv = tv;
        const long levels = Dataset_Levels(g, DataLevels, tv);
        std::unique_ptr<float[]> mem_array = Make_Grid_Buffer(g, levels);
        if (!mem_array) Throw_Out_Of_Memory(MSG_GRID_NOMEM, tv->name, tv->time);

        FileList *fl = tv->fl_head;
        for (long k = 0; k < levels; ++k, fl = fl->next) {
            if (!fl)
                return Format_Message(MSG_MISSING_LEVEL_FILE, tv->name, tv->time, k, Count_Files(tv->fl_head));
            ps.list.curr_fl = fl;
            const LevelScan scan = Scan_Level_File(fl->filename.c_str(), g.rows, g.cols,
                                                   mem_array.get() + g.level_size * static_cast<std::size_t>(k));
            std::string error = Level_Error(g, scan, k, fl);
            if (!error.empty()) return error;
        }
        std::string error = Write_Grid(g, tv, mem_array.get(), outputfilename);
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace

int Scan_Thread_Count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n > MAX_SCAN_THREADS ? MAX_SCAN_THREADS : n;
}

std::string Load_And_Write_Grids(ParserState &ps, const std::vector<int> &DataLevels,
                                 const std::string &outputfilename, int threads) {
    const HeaderValues &h = ps.header;
    const GridShape g{h.DataRows, h.DataCols, h.numtimes, h.numvars,
                      static_cast<std::size_t>(h.DataRows) * static_cast<std::size_t>(h.DataCols)};
    (void)threads;
    return Load_Sequentially(ps, g, DataLevels, outputfilename);
}
