// load_window.h - the scheduler of the converter's threads: a window of the
// datasets ahead of the one being written, whose level files the threads
// read, and whose grids they pack, in list and level order.
//
// A dataset enters the window (its buffer taken from the pool) when a
// thread looks for work and finds none in the datasets already there, and
// leaves it when the writer has written it.  Work is handed out one level
// file at a time (small ones a few together), so that all threads work on
// the oldest datasets first; the writer reads level files too while its
// dataset is not complete.  The window holds the bytes of `buffers` grid
// buffers (more datasets when they are small).
//
// Packing is done by the threads too.  As each level is read its extremes
// are taken while it is in the cache; once a dataset is whole its scales
// and biases follow from them, and its levels are packed (before any other
// level file is read) over the grid's own values: the codes of modes 1 and
// 2 from the start of the buffer, so that those of level k lie over the
// values of level k / 4 or k / 2, which is packed first.  The codes of the
// first 8 levels, which would wait for one another, are made at once in a
// room behind the grid and each moved to its place as soon as the values
// there are packed, so that 8 threads pack a dataset of 20 levels in about
// 3 turns.  A buffer is thus its grid and at most 8 levels of codes, fewer
// fresh pages to fault in than a room for all the codes.
//
// Only regular files are read ahead, opened without blocking.  A level file
// that is anything else (a FIFO, a device, a directory), or that a thread
// cannot open (no descriptor left, a missing file), is left to the writer,
// which opens it itself as one thread does: in list and level order, when
// the dataset is its own and every lower level of it has been read whole,
// and after the workers have closed their files when descriptors run out.
// A worker therefore never blocks in an open, and never fails one that one
// thread would not fail.
//
// Nothing here judges or writes a dataset: the writer takes each complete
// dataset from next_complete(), judges and writes it, and gives it back
// with release_front().  Level files are read through a LevelReader, so
// that a test can drive the window without files.
#ifndef GRIDCUBE_LOAD_WINDOW_H
#define GRIDCUBE_LOAD_WINDOW_H

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "dataset_list.h"
#include "grid_buffer_pool.h"
#include "grid_packer.h"
#include "grid_shape.h"
#include "level_scan.h"
#include "thread_safety.h"
#include "v5d.h"

// Where the window's level files come from.
class LevelReader {
public:
    virtual ~LevelReader() = default;
    // The writer's read, as one thread reads: the file opened as open(2)
    // opens it (a FIFO blocks until a writer comes).
    virtual LevelScan read(const char *path, int rows, int cols, float *level) = 0;
    // A read ahead of the writer: only a regular file that opens at once;
    // false, with nothing read, for anything that is left to the writer.
    virtual bool read_ahead(const char *path, int rows, int cols, float *level, LevelScan &scan) = 0;
};

// One level file read by some thread.
struct LevelResult {
    LevelScan scan{false, 0};
    bool no_memory = false;  // the scanner ran out of memory: nothing is known
    bool deferred = false;   // not read: left to the writer (not a regular file, or no open)
    float min = 0, max = 0;  // the level's extremes as packing takes them, once it is whole
};

// One dataset in the window.  Its fields belong to the window's lock until
// next_complete() hands the dataset to the writer; from then on no other
// thread touches it.
struct WindowSlot {
    const Dataset *tv = nullptr;
    long levels = 0;                       // of its variable
    std::vector<const LevelFile *> files;  // its level files for levels 0 up to at most `levels`
    GridBuffer grid;                       // data null: no memory for it in the window
    std::vector<LevelResult> results;      // one per entry of files
    long handed_out = 0;                   // level files given to a thread so far
    long finished = 0;                     // level files read or no longer needed
    long failed_level = LONG_MAX;          // lowest level whose reading failed
    long deferred = 0;                     // level files left to the writer, not yet read
    bool short_of_memory = false;          // the buffer or a scan found no memory
    // Packing, for a dataset that the file has a place for and the library's
    // record describes as the converter does: once every level has been
    // read, the scales and biases (from the extremes taken as the levels
    // were read) and the grid's extremes, then the codes level by level on
    // any free thread, over the grid's packed values.
    bool packable = false;
    bool packing = false;                  // scales and biases known, codes being made
    long pack_handed_out = 0, packed = 0;  // levels
    bool level_packed[MAXLEVELS] = {};     // its values packed: the room of codes over them
    bool move_waiting[MAXLEVELS] = {};     // a room level's codes made, their place not yet free
    unsigned char *codes = nullptr;        // the start of the grid: the codes over its packed values
    float ga[MAXLEVELS], gb[MAXLEVELS];
    float gridmin = 0, gridmax = 0;
};

class LoadWindow {
public:
    // The window holds at most `buffers` grid buffers of the largest size
    // that a dataset of the list needs (buffer_bytes), or 4 MB of smaller
    // ones: so many datasets of that size, or more of smaller ones, up to 64
    // per buffer.  levels_of_var gives the level count of each var number
    // (at v - 1); packable_var whether its grids may be packed here, in
    // compress mode `mode`.  std::bad_alloc when there is no memory for the
    // window's records.
    LoadWindow(const GridShape &g, const std::vector<int> &levels_of_var, const Dataset *first, std::size_t buffers,
               std::size_t buffer_bytes, int mode, const std::vector<char> &packable_var, LevelReader &reader);
    ~LoadWindow();
    LoadWindow(const LoadWindow &) = delete;
    LoadWindow &operator=(const LoadWindow &) = delete;

    // The buffer of a dataset of the given levels in compress mode `mode`:
    // its grid, and behind it the room of the first levels' codes when they
    // are not the values themselves.
    static std::size_t buffer_bytes(const GridShape &g, long levels, int mode);

    // Worker threads: read level files and pack grids until told to stop.
    void work() EXCLUDES(mutex_);

    // The writer: the oldest dataset of the window once every level file it
    // needs has been read and its grid packed (by any thread, this one
    // included); null when the list is done, or when memory ran short (then
    // short_of_memory() tells).
    WindowSlot *next_complete() EXCLUDES(mutex_);
    bool short_of_memory() EXCLUDES(mutex_);

    // The writer, after writing the oldest dataset: its buffer kept for the
    // next dataset and its place given to the next dataset.
    void release_front() EXCLUDES(mutex_);

    // Stops the workers: each finishes the level file it reads, which the
    // scanner closes, and takes no other.
    void stop() EXCLUDES(mutex_);

    // After the workers are joined, when memory has run short: every
    // dataset still in the window is dropped and every buffer unmapped, so
    // that one thread has the memory, and the first dataset not yet written
    // is given back.  (At the end of a window its buffers are kept; see
    // grid_buffer_pool.h.)
    const Dataset *drop_all() EXCLUDES(mutex_);

private:
    struct Job {
        WindowSlot *slot;
        long level;
    };
    // Level files handed out at once: small ones go together, so that a
    // dataset of a few hundred numbers does not cost a turn of the lock
    // each, up to about 64 K numbers (a few hundred kilobytes of text) or 32
    // files.
    static constexpr int kMaxBatch = 32;
    static constexpr std::size_t kBatchNumbers = std::size_t{1} << 16;
    struct Batch {
        Job jobs[kMaxBatch];
        int count = 0;
    };
    // Levels of one dataset packed at once: as many numbers as a batch of
    // level files.
    struct PackBatch {
        WindowSlot *slot = nullptr;
        long from = 0, to = 0;
    };

    v5d_internal::GridPacker packer_of(const WindowSlot &s) const;
    bool packable(const Dataset *tv) const;
    std::size_t slot_bytes(long levels) const;
    long levels_per_pack_batch() const;

    bool room_for(std::size_t bytes) const REQUIRES(mutex_);
    void wake_workers(long jobs) REQUIRES(mutex_);
    // The levels whose codes are made in the room behind the grid.
    static constexpr long kRoomLevels = 8;
    static long room_levels(long levels, int mode);
    long code_home(long k) const;
    bool pack_ready(const WindowSlot &s, long from, long to) const;
    long claimable_pack_batches(const WindowSlot &s) const REQUIRES(mutex_);
    bool claim_pack(PackBatch &pack) REQUIRES(mutex_);
    void pack(const PackBatch &pack) REQUIRES(mutex_);
    void start_packing(WindowSlot &s) REQUIRES(mutex_);
    bool claim(Batch &batch) REQUIRES(mutex_);
    bool claim_from_front(Batch &batch) REQUIRES(mutex_);
    bool take_files(WindowSlot &s, Batch &batch) REQUIRES(mutex_);
    bool admit() REQUIRES(mutex_);
    void read(const Batch &batch) REQUIRES(mutex_);
    LevelResult read_level(const WindowSlot &s, long k, bool by_writer);
    void hold_opens();
    void read_deferred(WindowSlot &s) REQUIRES(mutex_);
    void record(WindowSlot &s, long k, const LevelResult &r) REQUIRES(mutex_);
    void drop_all_locked(bool short_of_memory) REQUIRES(mutex_);

    const GridShape &g_;
    const std::vector<int> &levels_of_var_;
    const int mode_;                         // compress mode of the file
    const std::vector<char> &packable_var_;  // per var number v at v - 1: its grids may be packed here
    LevelReader &reader_;
    const std::size_t capacity_slots_;  // datasets in the window at most

    Mutex mutex_;
    const Dataset *next_tv_ GUARDED_BY(mutex_);                         // next dataset to enter the window
    GridBufferPool pool_ GUARDED_BY(mutex_);                            // the buffers mapped, in slots and spare
    std::size_t slot_bytes_ GUARDED_BY(mutex_) = 0;                     // of the buffers of the datasets in the window
    std::deque<std::unique_ptr<WindowSlot>> slots_ GUARDED_BY(mutex_);  // oldest (the writer's) first
    std::size_t claim_from_ GUARDED_BY(mutex_) = 0;  // slots before it have no level file left to hand out
    long idle_ GUARDED_BY(mutex_) = 0;               // workers waiting for work
    long pack_waiting_ GUARDED_BY(mutex_) = 0;       // datasets with levels to pack not yet handed out
    bool stop_ GUARDED_BY(mutex_) = false;
    bool admit_failed_ GUARDED_BY(mutex_) = false;  // no memory for a dataset's record: no more enter
    // Outside the lock: threads with a level file open, and whether the
    // writer has asked them to open none.
    std::atomic<int> reading_{0};
    std::atomic<bool> opens_held_{false};
    std::condition_variable work_cv_;  // workers: work or room in the window, or stop
    std::condition_variable done_cv_;  // writer: a dataset complete
};

#endif
