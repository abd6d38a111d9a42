// grid_loading.cpp - the choice between one thread and many, and the
// writer's loop over the window when there are many.
//
// One thread, the writer, hands the grids to the library in list order.
// With more threads, workers read and pack the datasets ahead of the
// writer's in a window (load_window.h); the writer judges each dataset when
// all of its level files have been read, exactly as one thread judges it
// (dataset_loading.h), so that the messages, the file and the result are
// those of one thread.  At the first error, and at the end, the workers are
// stopped and joined before the writer returns: the level file a worker is
// reading is closed by the scanner before it stops, and no grid of a later
// dataset is written.  Should memory run short in the window, the workers
// are stopped, the window emptied, and the rest is done on one thread as
// one thread does it.
#include "grid_loading.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <new>

#include "dataset_loading.h"
#include "grid_shape.h"
#include "load_window.h"
#include "progress_line.h"
#include "v5d.h"
#include "v5d_private.h"
#include "worker_threads.h"

namespace {

constexpr int kMaxScanThreads = 16;

// Per var number v at v - 1: whether the library's record describes the
// variable's grids as the converter reads them (sizes, levels and a compress
// mode that can be packed), so that a grid packed here is the one v5dWrite
// would pack.
std::vector<char> packable_variables(const GridShape &g, const std::vector<int> &levels_of_var) {
    std::vector<char> packable(static_cast<std::size_t>(std::max(g.numvars, 0)), 0);
    const v5dstruct *v = v5d_internal::simple_dataset();
    if (!v || v->Nr != g.rows || v->Nc != g.cols ||
        (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4))
        return packable;
    for (int var = 1; var <= g.numvars && var <= MAXVARS && var <= v->NumVars; ++var) {
        const int levels = levels_of_var[static_cast<std::size_t>(var - 1)];
        packable[static_cast<std::size_t>(var - 1)] = v->Nl[var - 1] == levels && levels >= 1 && levels <= MAXLEVELS;
    }
    return packable;
}

// One dataset after the other on this thread, from the given one on.
LoadFailure load_sequentially(const GridShape &g, const std::vector<int> &levels_of_var, const Dataset *from) {
    for (const Dataset *tv = from; tv; tv = tv->next) {
        const LoadFailure f = load_and_write_dataset(g, tv, dataset_levels(g, levels_of_var, tv));
        if (f.failed()) return f;
    }
    return {};
}

// The datasets of the largest kind that the window holds: enough that the
// threads find level files to read while the oldest dataset is packed and
// written (two a thread beyond it, and one dataset being finished), and no
// more, as every buffer's pages are faulted in fresh, at about 0.5 ms a
// megabyte (for datasets of 20 levels on 8 threads: 3).  The window's bytes
// never exceed one grid buffer more than threads, the codes of its datasets
// included: with the library's packed copy of a grid that v5dWrite writes,
// and what each thread's scanner holds, memory stays within threads + 2
// grid buffers and 16 MB.
std::size_t window_buffers(int threads, long largest) {
    const long t = threads;
    return static_cast<std::size_t>(std::min(t + 1, 2 + (2 * t + largest - 1) / largest));
}

LoadFailure load_in_parallel(const GridShape &g, const std::vector<int> &levels_of_var, const Dataset *first,
                             int threads) {
    long largest = 1;
    for (int v = 1; v <= g.numvars; ++v) largest = std::max<long>(largest, levels_of_var[v - 1]);
    std::unique_ptr<LoadWindow> made;
    std::vector<char> packable_var;
    try {
        packable_var = packable_variables(g, levels_of_var);
        const v5dstruct *record = v5d_internal::simple_dataset();
        const int mode = record ? record->CompressMode : 0;
        const std::size_t buffers = window_buffers(threads, largest);
        const std::size_t room = std::min(buffers * LoadWindow::buffer_bytes(g, largest, mode),
                                          (static_cast<std::size_t>(threads) + 1) * grid_bytes(g, largest));
        made.reset(new LoadWindow(g, levels_of_var, first, buffers, room / buffers, mode, packable_var, level_files()));
    } catch (const std::bad_alloc &) {
        return load_sequentially(g, levels_of_var, first);
    }
    LoadWindow &window = *made;
    const Dataset *rest = nullptr;  // where one thread goes on when memory ran short
    {
        Workers workers(window, threads - 1);
        for (;;) {
            WindowSlot *s = window.next_complete();
            if (!s) {
                if (!window.short_of_memory()) return {};
                workers.join();
                rest = window.drop_all();
                break;
            }
            LoadFailure f = judge_window_dataset(g, *s);
            if (!f.failed()) f = write_window_dataset(g, *s);
            if (f.failed()) return f;  // the workers are joined on the way out
            window.release_front();
            progress_dataset_done();
        }
    }
    return load_sequentially(g, levels_of_var, rest);
}

// The progress line lives while the grids are loaded: it is erased before
// the run goes on to close the file or report an error, however loading
// ends.
struct ProgressScope {
    explicit ProgressScope(long datasets) { progress_start(datasets); }
    ~ProgressScope() { progress_stop(); }
};

}  // namespace

int scan_thread_count() {
    // Under a limit of the address space every thread's stack and heap
    // count against it, and more threads could run out of it where one
    // does not: then one thread reads, so that the run ends as one
    // thread's does.
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return 1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n > kMaxScanThreads ? kMaxScanThreads : n;
}

LoadFailure load_and_write_grids(const Dataset *first, const HeaderValues &h, const std::vector<int> &levels_of_var,
                                 int threads) {
    const ProgressScope progress(count_datasets(first));
    const GridShape g{h.data_rows, h.data_cols, h.numtimes, h.numvars,
                      static_cast<std::size_t>(h.data_rows) * static_cast<std::size_t>(h.data_cols)};
    if (threads > 1 && first && first->next) return load_in_parallel(g, levels_of_var, first, threads);
    return load_sequentially(g, levels_of_var, first);
}
