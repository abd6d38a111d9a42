// grid_loading.cpp - loading level files into grids and writing them.
//
// One thread, the writer, hands the grids to the library in list order.
// With more threads, workers read the level files of the datasets ahead of
// the writer's into a window of grid buffers: a dataset enters the window
// (its buffer made) when a thread looks for work and finds none in the
// datasets already there, and leaves it when the writer has written it.
// Work is handed out one level file at a time (small ones a few together),
// in list and level order, so that all threads work on the oldest datasets
// first; the writer reads level files too while its dataset is not
// complete.  The window holds the bytes of one grid buffer more than there
// are threads (more datasets when they are small), mapped for it and reused.
//
// Packing is done by the threads too.  As each level is read its extremes
// are taken while it is in the cache; once a dataset is whole its scales
// and biases follow from them, and its levels are packed (before any other
// level file is read) into the room behind its grid.  The writer then hands
// the packed grid to the library's write of a packed grid, which checks,
// reports, widens the variable's range and writes exactly as v5dWrite.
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
// Nothing a worker finds is reported by it.  The writer judges each dataset
// when all of its level files have been read, exactly as one thread judges
// it (the first failing level in level order, then the write), so that the
// messages, the file and the result are those of one thread.  At the first
// error, and at the end, the workers are stopped and joined before the
// writer returns: the level file a worker is reading is closed by the
// scanner before it stops, and no grid of a later dataset is written.
// Should memory run short in the window, the workers are stopped, the
// window emptied, and the rest is done on one thread as one thread does it.
#include "grid_loading.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "converter_messages.h"
#include "grid_export.h"
#include "grid_packer.h"
#include "v5d_private.h"
#include "level_scan.h"
#include "out_of_memory.h"
#include "progress_line.h"
#include "v5d.h"

using v5d_internal::file_order_source;
using v5d_internal::GridPacker;
using v5d_internal::simple_dataset;
using v5d_internal::simple_write_packed_grid;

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

// The bytes of a dataset's grid buffer.
std::size_t Grid_Buffer_Bytes(const GridShape &g, long levels) {
    return static_cast<std::size_t>(g.rows + 1) * static_cast<std::size_t>(g.cols + 1) *
           static_cast<std::size_t>(levels + 1) * sizeof(float);
}

// The grid buffer of a dataset, with the room of one extra row, column and
// level that nothing reads; null when there is no memory.
std::unique_ptr<float[]> Make_Grid_Buffer(const GridShape &g, long levels) {
    return std::unique_ptr<float[]>(new (std::nothrow) float[Grid_Buffer_Bytes(g, levels) / sizeof(float)]);
}

float *Level_Slice(const GridShape &g, float *grid, long k) {
    return grid + g.level_size * static_cast<std::size_t>(k);
}

// The file has a place for the dataset: its time index and var number are
// within the file's.
bool Has_Place(const GridShape &g, const TimeVar *tv) {
    return tv->time >= 1 && tv->time <= g.numtimes && tv->var >= 1 && tv->var <= g.numvars;
}

// The level file gave a number for every point of the level.
bool Level_Whole(const GridShape &g, const LevelScan &scan) {
    return scan.opened && scan.converted >= static_cast<long>(g.level_size);
}

// What reading one level file gave, judged as the one-thread run judges it:
// the message that ends the run, or an empty string.
std::string Level_Error(const GridShape &g, const LevelScan &scan, long k, const FileList *fl) {
    if (!scan.opened && scan.error == EISDIR)
        return Format_Message(MSG_CANT_OPEN_LEVEL_FILE_REASON, k, fl->filename.c_str(), std::strerror(scan.error));
    if (!scan.opened) return Format_Message(MSG_CANT_OPEN_LEVEL_FILE, k, fl->filename.c_str());
    if (scan.converted < static_cast<long>(g.level_size))
        return Format_Message(MSG_SCAN_ERROR, scan.converted / g.cols, scan.converted % g.cols, k);
    return {};
}

// Hands a loaded grid to the library.  A dataset whose time index or var
// number the file has no place for is refused by the library with its own
// message and the run goes on; any other failure is the system's, and ends
// the run.
std::string Write_Result(const GridShape &g, const TimeVar *tv, int written, int err,
                         const std::string &outputfilename) {
    if (written || !Has_Place(g, tv)) return {};
    return Write_Failure_Message(outputfilename, err, "v5dWrite");
}

std::string Write_Grid(const GridShape &g, const TimeVar *tv, const float *grid, const std::string &outputfilename) {
    errno = 0;
    const int written = v5dWrite(tv->time, tv->var, grid);
    return Write_Result(g, tv, written, errno, outputfilename);
}

// Reads the level files of one dataset into its grid on this thread, one
// after the other; the message of the first that fails, or an empty string.
std::string Load_Dataset(const GridShape &g, DatasetList &list, TimeVar *tv, long levels, float *grid) {
    FileList *fl = tv->fl_head;
    for (long k = 0; k < levels; ++k, fl = fl->next) {
        if (!fl) return Format_Message(MSG_MISSING_LEVEL_FILE, tv->name, tv->time, k, Count_Files(tv->fl_head));
        list.curr_fl = fl;
        const LevelScan scan = Scan_Level_File(fl->filename.c_str(), g.rows, g.cols, Level_Slice(g, grid, k));
        Progress_Level_Read(fl->filename.c_str());
        Progress_Tick();
        std::string error = Level_Error(g, scan, k, fl);
        if (!error.empty()) return error;
    }
    return {};
}

// One dataset on this thread: buffer made, level files read, grid written,
// buffer released.
std::string Load_And_Write_Dataset(const GridShape &g, DatasetList &list, TimeVar *tv, long levels,
                                   const std::string &outputfilename) {
    list.curr_tv = tv;
    std::unique_ptr<float[]> mem_array = Make_Grid_Buffer(g, levels);
    if (!mem_array) Throw_Out_Of_Memory(MSG_GRID_NOMEM, tv->name, tv->time);
    std::string error = Load_Dataset(g, list, tv, levels, mem_array.get());
    if (error.empty()) error = Write_Grid(g, tv, mem_array.get(), outputfilename);
    if (error.empty()) Progress_Dataset_Done();
    return error;
}

// ---- the window --------------------------------------------------------------

// One level file read by some thread.
struct LevelResult {
    LevelScan scan{false, 0};
    bool no_memory = false;  // the scanner ran out of memory: nothing is known
    bool deferred = false;   // not read: left to the writer (not a regular file, or no open)
    float min = 0, max = 0;  // the level's extremes as packing takes them, once it is whole
};

// A grid buffer of the window: mapped for it, kept for the next dataset
// when its own is written, and unmapped when the window no longer needs
// it, so that the window's memory is its buffers and nothing that the
// heap keeps besides them.
struct GridBuffer {
    float *data = nullptr;
    std::size_t bytes = 0;
};

// Buffers are mapped in whole pages.
std::size_t Page_Round(std::size_t bytes) {
    const std::size_t page = 4096;
    return (bytes + page - 1) / page * page;
}

GridBuffer Map_Grid_Buffer(std::size_t bytes) {
    bytes = Page_Round(bytes);
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return GridBuffer{};
    return GridBuffer{static_cast<float *>(p), bytes};
}

void Unmap_Grid_Buffer(GridBuffer &b) {
    if (b.data) munmap(b.data, b.bytes);
    b = GridBuffer{};
}

// One dataset in the window.
struct Slot {
    TimeVar *tv = nullptr;
    long levels = 0;                   // of its variable
    std::vector<FileList *> files;     // its level files for levels 0 up to at most `levels`
    GridBuffer grid;                   // data null: no memory for it in the window
    std::vector<LevelResult> results;  // one per entry of files
    long handed_out = 0;               // level files given to a thread so far
    long finished = 0;                 // level files read or no longer needed
    long failed_level = LONG_MAX;      // lowest level whose reading failed
    long deferred = 0;                 // level files left to the writer, not yet read
    bool short_of_memory = false;      // the buffer or a scan found no memory
    // Packing, for a dataset that the file has a place for and the library's
    // record describes as the converter does: once every level has been
    // read, the scales and biases (from the extremes taken as the levels
    // were read) and the grid's extremes, then the codes level by level on
    // any free thread, into the buffer behind the grid.
    bool packable = false;
    bool packing = false;                  // scales and biases known, codes being made
    long pack_handed_out = 0, packed = 0;  // levels
    unsigned char *codes = nullptr;        // behind the grid in its buffer; the grid itself for mode 4,
                                           // its values made the bytes of the file in place
    float ga[MAXLEVELS], gb[MAXLEVELS];
    float gridmin = 0, gridmax = 0;
};

struct Job {
    Slot *slot;
    long level;
};

// Level files handed out at once: small ones go together, so that a dataset
// of a few hundred numbers does not cost a turn of the lock each, up to
// about 64 K numbers (a few hundred kilobytes of text) or 32 files.
constexpr int MAX_BATCH = 32;
constexpr std::size_t BATCH_NUMBERS = std::size_t{1} << 16;

// The window's room when grids are small.
constexpr std::size_t SMALL_WINDOW_BYTES = std::size_t{4} << 20;

struct Batch {
    Job jobs[MAX_BATCH];
    int count = 0;
};

// Levels of one dataset packed at once: as many numbers as a batch of
// level files.
struct PackBatch {
    Slot *slot = nullptr;
    long from = 0, to = 0;
};

class Window {
public:
    // The window holds at most `buffers` grid buffers of the largest size
    // that a dataset of the list needs (buffer_bytes), or 4 MB of smaller
    // ones: so many datasets of that size, or more of smaller ones, up to 64
    // per buffer.
    Window(const GridShape &g, const std::vector<int> &DataLevels, TimeVar *first, std::size_t buffers,
           std::size_t buffer_bytes, int mode, const std::vector<char> &packable_var)
        : g_(g),
          DataLevels_(DataLevels),
          next_tv_(first),
          mode_(mode),
          packable_var_(packable_var),
          capacity_bytes_(std::max(buffers * Page_Round(buffer_bytes), SMALL_WINDOW_BYTES)),
          capacity_slots_(buffers * 64) {
        try {
            spare_.reserve(capacity_slots_);
        } catch (const std::bad_alloc &) {
            admit_failed_ = true;  // one thread does it all
        }
    }

    // Worker threads: read level files until told to stop.
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stop_) return;
            PackBatch pack;
            if (Claim_Pack(pack)) {
                Pack(lock, pack);
                continue;
            }
            Batch batch;
            if (Claim(batch)) {
                Read(lock, batch);
                continue;
            }
            ++idle_;
            work_cv_.wait(lock);
            --idle_;
        }
    }

    // The writer: the oldest dataset of the window once every level file it
    // needs has been read (by any thread, this one included); null when the
    // list is done, or when memory ran short (then Short_Of_Memory tells).
    Slot *Next_Complete() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (slots_.empty() && !Admit()) return nullptr;
            Slot *front = slots_.front().get();
            if (front->short_of_memory) return nullptr;
            if (front->finished == static_cast<long>(front->files.size()) && front->deferred > 0) {
                Read_Deferred(lock, *front);
                continue;
            }
            if (front->finished == static_cast<long>(front->files.size()) &&
                (!front->packing || front->packed == front->levels))
                return front;
            Batch batch;
            PackBatch pack;
            if (Claim_Pack(pack)) {
                Pack(lock, pack);
            } else if (Claim_From_Front(batch)) {
                Read(lock, batch);
            } else if (Progress_On()) {
                done_cv_.wait_for(lock, std::chrono::milliseconds(100));
            } else {
                done_cv_.wait(lock);
            }
            Progress_Tick();
        }
    }

    bool Short_Of_Memory() {
        std::lock_guard<std::mutex> lock(mutex_);
        return admit_failed_ || (!slots_.empty() && slots_.front()->short_of_memory);
    }

    // The writer, after writing the oldest dataset: its buffer released and
    // its place given to the next dataset.
    void Release_Front() {
        std::unique_ptr<Slot> done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done = std::move(slots_.front());
            slots_.pop_front();
            if (claim_from_ > 0) --claim_from_;
            slot_bytes_ -= done->grid.bytes;
            spare_.push_back(done->grid);  // room reserved: never more spares than slots
            done->grid = GridBuffer{};
            // A worker that found nothing to do fills the window again once
            // it is half empty (busy workers fill it as they go).
            if (idle_ > 0 && 2 * slot_bytes_ <= capacity_bytes_ && 2 * slots_.size() <= capacity_slots_)
                work_cv_.notify_one();
        }
    }

    // Stops the workers: each finishes the level file it reads, which the
    // scanner closes, and takes no other.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_cv_.notify_all();
    }

    // After the workers are joined: every dataset still in the window is
    // dropped, and the first not yet written is given back.
    TimeVar *Drop_All() {
        std::lock_guard<std::mutex> lock(mutex_);
        TimeVar *first = slots_.empty() ? next_tv_ : slots_.front()->tv;
        for (std::unique_ptr<Slot> &slot : slots_) Unmap_Grid_Buffer(slot->grid);
        slots_.clear();
        for (GridBuffer &b : spare_) Unmap_Grid_Buffer(b);
        spare_.clear();
        slot_bytes_ = mapped_bytes_ = 0;
        claim_from_ = 0;
        next_tv_ = nullptr;
        return first;
    }

    ~Window() { Drop_All(); }

private:
    // Under the lock: a buffer of at least the bytes asked for, a spare one
    // when one is large enough, else a new one mapped (in place of a spare
    // when the slots and the spares would exceed the window's capacity).
    GridBuffer Take_Buffer(std::size_t bytes) {
        std::size_t best = spare_.size();
        for (std::size_t i = 0; i < spare_.size(); ++i)
            if (spare_[i].bytes >= bytes && (best == spare_.size() || spare_[i].bytes < spare_[best].bytes)) best = i;
        if (best < spare_.size()) {
            GridBuffer b = spare_[best];
            spare_[best] = spare_.back();
            spare_.pop_back();
            return b;
        }
        while (!spare_.empty() && mapped_bytes_ + bytes > capacity_bytes_) {
            mapped_bytes_ -= spare_.back().bytes;
            Unmap_Grid_Buffer(spare_.back());
            spare_.pop_back();
        }
        GridBuffer b = Map_Grid_Buffer(bytes);
        mapped_bytes_ += b.bytes;
        return b;
    }

    // The packer of a dataset's grid, in the file's order in its buffer.
    GridPacker Packer_Of(const Slot &s) const {
        return GridPacker(g_.rows, g_.cols, static_cast<int>(s.levels), mode_,
                          file_order_source(s.grid.data, g_.rows, g_.cols));
    }

    // A dataset's grid can be packed here: the file has a place for it and
    // the library's record describes its variable as the converter does.
    bool Packable(const TimeVar *tv) const {
        return Has_Place(g_, tv) && packable_var_[static_cast<std::size_t>(tv->var - 1)];
    }

    // The buffer of a dataset of the given levels: its grid, and behind it
    // the room of its codes when they are not the values themselves.
    std::size_t Slot_Bytes(long levels) const {
        std::size_t bytes = Grid_Buffer_Bytes(g_, levels);
        if (mode_ == 1 || mode_ == 2)
            bytes += g_.level_size * static_cast<std::size_t>(levels) * static_cast<std::size_t>(mode_);
        return bytes;
    }

    // Under the lock: room in the window for a dataset of the given bytes
    // (always for the first).
    bool Room_For(std::size_t bytes) const {
        return slots_.empty() || (slots_.size() < capacity_slots_ && slot_bytes_ + bytes <= capacity_bytes_);
    }

    // Under the lock: wakes as many idle workers as there are level files
    // for them, so that a small dataset does not wake every thread.
    void Wake_Workers(long jobs) {
        for (long n = std::min(jobs, idle_); n > 0; --n) work_cv_.notify_one();
    }

    long Levels_Per_Pack_Batch() const {
        return std::max<long>(1, static_cast<long>(BATCH_NUMBERS / std::max<std::size_t>(g_.level_size, 1)));
    }

    // Under the lock: the next levels to pack, of the oldest dataset that
    // has some.
    bool Claim_Pack(PackBatch &pack) {
        if (pack_waiting_ == 0) return false;
        for (std::unique_ptr<Slot> &slot : slots_) {
            Slot &s = *slot;
            if (!s.packing || s.pack_handed_out >= s.levels) continue;
            const long per_batch = Levels_Per_Pack_Batch();
            pack.slot = &s;
            pack.from = s.pack_handed_out;
            pack.to = std::min(s.levels, pack.from + per_batch);
            s.pack_handed_out = pack.to;
            if (pack.to == s.levels) --pack_waiting_;
            return true;
        }
        return false;
    }

    // Packs a batch of levels without the lock.
    void Pack(std::unique_lock<std::mutex> &lock, const PackBatch &pack) {
        Slot &s = *pack.slot;
        lock.unlock();
        const GridPacker packer = Packer_Of(s);
        for (long lev = pack.from; lev < pack.to; ++lev)
            packer.pack_level(static_cast<int>(lev), s.ga[lev], s.gb[lev],
                              s.codes + packer.level_code_bytes() * static_cast<std::size_t>(lev), nullptr);
        lock.lock();
        s.packed += pack.to - pack.from;
        if (s.packed == s.levels && &s == slots_.front().get()) done_cv_.notify_one();
    }

    // Under the lock: a dataset whose levels have all been read without a
    // fault gets its scales and biases, and its levels are offered for
    // packing.
    void Start_Packing(Slot &s) {
        if (!s.packable || s.failed_level != LONG_MAX || s.short_of_memory ||
            static_cast<long>(s.files.size()) != s.levels)
            return;
        for (long k = 0; k < s.levels; ++k) {
            s.ga[k] = s.results[static_cast<std::size_t>(k)].min;
            s.gb[k] = s.results[static_cast<std::size_t>(k)].max;
        }
        Packer_Of(s).scales_from_extremes(s.ga, s.gb, &s.gridmin, &s.gridmax);
        s.packing = true;
        // 4 bytes a point: the values are made the codes where they lie.
        s.codes = reinterpret_cast<unsigned char *>(s.grid.data);
        if (mode_ != 4) s.codes += Grid_Buffer_Bytes(g_, s.levels);
        ++pack_waiting_;
        const long per_batch = Levels_Per_Pack_Batch();
        Wake_Workers((s.levels + per_batch - 1) / per_batch - 1);
    }

    // Under the lock: the next level file to read, taking a new dataset into
    // the window when those in it have none left and there is room.
    bool Claim(Batch &batch) {
        batch.count = 0;
        for (;;) {
            for (; claim_from_ < slots_.size(); ++claim_from_)
                if (Take_Files(*slots_[claim_from_], batch)) return true;
            if (stop_ || !next_tv_ || !Room_For(Slot_Bytes(Dataset_Levels(g_, DataLevels_, next_tv_))) || !Admit())
                return batch.count > 0;
        }
    }

    // Under the lock: the writer's share, level files of the oldest dataset
    // only, so that it is free to write that dataset as soon as it is
    // complete.
    bool Claim_From_Front(Batch &batch) {
        batch.count = 0;
        Take_Files(*slots_.front(), batch);
        return batch.count > 0;
    }

    // Under the lock: the dataset's level files not yet handed out into the
    // batch, in level order, until the batch is full; whether it is.
    bool Take_Files(Slot &s, Batch &batch) {
        for (;;) {
            if (batch.count == MAX_BATCH || static_cast<std::size_t>(batch.count) * g_.level_size >= BATCH_NUMBERS)
                return true;
            if (s.handed_out == static_cast<long>(s.files.size())) return false;
            batch.jobs[batch.count++] = Job{&s, s.handed_out++};
        }
    }

    // Under the lock: the next dataset of the list enters the window; false
    // when there is none, or no memory for its record.
    bool Admit() {
        if (!next_tv_ || admit_failed_) return false;
        try {
            std::unique_ptr<Slot> s(new Slot);
            s->tv = next_tv_;
            s->levels = Dataset_Levels(g_, DataLevels_, s->tv);
            FileList *fl = s->tv->fl_head;
            for (long k = 0; k < s->levels && fl; ++k, fl = fl->next) s->files.push_back(fl);
            s->packable = Packable(s->tv);
            s->grid = Take_Buffer(Slot_Bytes(s->levels));
            if (s->grid.data) {
                s->results.resize(s->files.size());
            } else {
                // Nothing is read into it; the writer sees to it alone.
                s->short_of_memory = true;
                s->handed_out = s->finished = static_cast<long>(s->files.size());
            }
            try {
                slots_.push_back(std::move(s));
            } catch (const std::bad_alloc &) {
                mapped_bytes_ -= s->grid.bytes;
                Unmap_Grid_Buffer(s->grid);
                throw;
            }
            slot_bytes_ += slots_.back()->grid.bytes;
        } catch (const std::bad_alloc &) {
            admit_failed_ = true;
            done_cv_.notify_one();
            return false;
        }
        next_tv_ = next_tv_->next;
        // The caller takes one of its level files; idle workers the others.
        Wake_Workers(static_cast<long>(slots_.back()->files.size()) - 1);
        return true;
    }

    // Reads the level files of a batch without the lock and records what
    // each gave.
    void Read(std::unique_lock<std::mutex> &lock, const Batch &batch) {
        LevelResult results[MAX_BATCH];
        bool wanted[MAX_BATCH];
        // A lower level that failed already: the one-thread run stops before
        // this one.
        for (int i = 0; i < batch.count; ++i) wanted[i] = batch.jobs[i].level < batch.jobs[i].slot->failed_level;
        lock.unlock();
        for (int i = 0; i < batch.count; ++i) {
            if (!wanted[i]) continue;
            results[i] = Read_Level(*batch.jobs[i].slot, batch.jobs[i].level, false);
        }
        lock.lock();
        for (int i = 0; i < batch.count; ++i) Record(*batch.jobs[i].slot, batch.jobs[i].level, results[i]);
    }

    // Reads level k of a dataset without the lock.  Ahead of the writer
    // (by_writer false) only a regular file that opens at once is read;
    // anything else is left to the writer.  The writer opens the file as
    // one thread does, and when no descriptor is left, opens it again once
    // the other threads have closed theirs (they open no more meanwhile).
    LevelResult Read_Level(const Slot &s, long k, bool by_writer) {
        LevelResult r;
        const char *path = s.files[static_cast<std::size_t>(k)]->filename.c_str();
        float *level = Level_Slice(g_, s.grid.data, k);
        try {
            if (by_writer) {
                r.scan = Scan_Level_File(path, g_.rows, g_.cols, level);
                if (!r.scan.opened && (r.scan.error == EMFILE || r.scan.error == ENFILE)) {
                    Hold_Opens();
                    r.scan = Scan_Level_File(path, g_.rows, g_.cols, level);
                    opens_held_ = false;
                }
            } else {
                ++reading_;
                const bool read = !opens_held_ && Scan_Regular_Level_File(path, g_.rows, g_.cols, level, r.scan);
                --reading_;
                if (!read) {
                    r.deferred = true;
                    return r;
                }
            }
            Progress_Level_Read(path);
            // While the level is in the cache: the extremes its scale and
            // bias are made from.
            if (Level_Whole(g_, r.scan)) Packer_Of(s).level_extremes(static_cast<int>(k), &r.min, &r.max, nullptr);
        } catch (const std::bad_alloc &) {
            opens_held_ = false;
            r.no_memory = true;
        }
        return r;
    }

    // The writer: no other thread opens a level file from now on until
    // opens_held_ is cleared, and those that have one open have closed it.
    void Hold_Opens() {
        opens_held_ = true;
        while (reading_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The writer, under the lock, once every level file of its dataset has
    // been seen to: the level files left to it, in level order, up to the
    // first level that failed, as one thread reads them.
    void Read_Deferred(std::unique_lock<std::mutex> &lock, Slot &s) {
        for (long k = 0; k < static_cast<long>(s.files.size()) && k < s.failed_level; ++k) {
            if (!s.results[static_cast<std::size_t>(k)].deferred) continue;
            lock.unlock();
            const LevelResult r = Read_Level(s, k, true);
            Progress_Tick();
            lock.lock();
            s.results[static_cast<std::size_t>(k)] = r;
            if (r.no_memory) {
                s.short_of_memory = true;
                return;
            }
            if (!Level_Whole(g_, r.scan)) s.failed_level = k;
        }
        s.deferred = 0;
        Start_Packing(s);
    }

    // Under the lock: what reading level k of a dataset gave.
    void Record(Slot &s, long k, const LevelResult &r) {
        s.results[static_cast<std::size_t>(k)] = r;
        if (r.no_memory) s.short_of_memory = true;
        if (r.deferred) ++s.deferred;
        if (!r.no_memory && !r.deferred && !Level_Whole(g_, r.scan) && k < s.failed_level) {
            // The levels above it that no thread has taken are not needed.
            s.failed_level = k;
            s.finished += static_cast<long>(s.files.size()) - s.handed_out;
            s.handed_out = static_cast<long>(s.files.size());
        }
        if (++s.finished == static_cast<long>(s.files.size())) {
            if (s.deferred == 0) Start_Packing(s);
            // Only the writer waits for a dataset, and only for the oldest.
            if (&s == slots_.front().get()) done_cv_.notify_one();
        }
    }

    const GridShape &g_;
    const std::vector<int> &DataLevels_;
    TimeVar *next_tv_;                         // next dataset to enter the window
    const int mode_;                           // compress mode of the file
    const std::vector<char> &packable_var_;    // per var number v at v - 1: its grids may be packed here
    const std::size_t capacity_bytes_;         // of the buffers mapped, in slots and spare
    const std::size_t capacity_slots_;         // datasets in the window at most
    std::size_t slot_bytes_ = 0;               // of the buffers of the datasets in the window
    std::size_t mapped_bytes_ = 0;             // of every buffer mapped
    std::deque<std::unique_ptr<Slot>> slots_;  // oldest (the writer's) first
    std::vector<GridBuffer> spare_;            // buffers of written datasets, for the next ones
    std::size_t claim_from_ = 0;               // slots before it have no level file left to hand out
    long idle_ = 0;                            // workers waiting for work
    long pack_waiting_ = 0;                    // datasets with levels to pack not yet handed out
    bool stop_ = false;
    bool admit_failed_ = false;  // no memory for a dataset's record: no more enter
    // Outside the lock: threads with a level file open, and whether the
    // writer has asked them to open none.
    std::atomic<int> reading_{0};
    std::atomic<bool> opens_held_{false};
    std::mutex mutex_;
    std::condition_variable work_cv_;  // workers: work or room in the window, or stop
    std::condition_variable done_cv_;  // writer: a dataset complete
};

// The worker threads of a window; stopped and joined however the writer
// leaves, an exception included.
class Workers {
public:
    Workers(Window &w, int count) : window_(w) {
        try {
            threads_.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) threads_.emplace_back([&w] { w.Work(); });
        } catch (const std::system_error &) {
            // fewer threads; the writer reads level files too
        } catch (const std::bad_alloc &) {
        }
    }
    ~Workers() { Join(); }
    void Join() {
        window_.Stop();
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
    }

private:
    Window &window_;
    std::vector<std::thread> threads_;
};

// The writer's judgement of a complete dataset of the window, as one thread
// judges it after reading the same files.
std::string Judge_Slot(const GridShape &g, const Slot &s) {
    for (long k = 0; k < s.levels; ++k) {
        if (k >= static_cast<long>(s.files.size()))
            return Format_Message(MSG_MISSING_LEVEL_FILE, s.tv->name, s.tv->time, k, Count_Files(s.tv->fl_head));
        std::string error =
            Level_Error(g, s.results[static_cast<std::size_t>(k)].scan, k, s.files[static_cast<std::size_t>(k)]);
        if (!error.empty()) return error;
    }
    return {};
}

// Writes the complete dataset at the front of the window as v5dWrite would:
// packed by the threads, with the scales and biases from the extremes that
// they found as they read its levels, through the library's write of a
// packed grid, which checks, reports and widens the variable's range as
// v5dWrite does; a dataset that was not packed (no place for it in the
// file, a variable that the library's record describes otherwise) by
// v5dWrite itself.
std::string Pack_And_Write(const GridShape &g, Slot &s, const std::string &outputfilename) {
    const TimeVar *tv = s.tv;
    if (!s.packing) return Write_Grid(g, tv, s.grid.data, outputfilename);
    errno = 0;
    const int written = simple_write_packed_grid(tv->time, tv->var, s.ga, s.gb, s.gridmin, s.gridmax, s.codes);
    return Write_Result(g, tv, written, errno, outputfilename);
}

// Per var number v at v - 1: whether the library's record describes the
// variable's grids as the converter reads them (sizes, levels and a compress
// mode that can be packed), so that a grid packed here is the one v5dWrite
// would pack.
std::vector<char> Packable_Variables(const GridShape &g, const std::vector<int> &DataLevels) {
    std::vector<char> packable(static_cast<std::size_t>(std::max(g.numvars, 0)), 0);
    const v5dstruct *v = simple_dataset();
    if (!v || v->Nr != g.rows || v->Nc != g.cols ||
        (v->CompressMode != 1 && v->CompressMode != 2 && v->CompressMode != 4))
        return packable;
    for (int var = 1; var <= g.numvars && var <= MAXVARS && var <= v->NumVars; ++var) {
        const int levels = DataLevels[static_cast<std::size_t>(var - 1)];
        packable[static_cast<std::size_t>(var - 1)] = v->Nl[var - 1] == levels && levels >= 1 && levels <= MAXLEVELS;
    }
    return packable;
}

// One dataset after the other on this thread, from the given one on.
std::string Load_Sequentially(ParserState &ps, const GridShape &g, const std::vector<int> &DataLevels, TimeVar *from,
                              const std::string &outputfilename) {
    for (TimeVar *tv = from; tv; tv = tv->next) {
        std::string error = Load_And_Write_Dataset(g, ps.list, tv, Dataset_Levels(g, DataLevels, tv), outputfilename);
        if (!error.empty()) return error;
    }
    return {};
}

std::string Load_In_Parallel(ParserState &ps, const GridShape &g, const std::vector<int> &DataLevels,
                             const std::string &outputfilename, int threads) {
    // The bytes of one grid buffer more than threads in the window, the
    // codes of its datasets included: with the library's packed copy of a
    // grid that v5dWrite writes, and what each thread's scanner holds,
    // memory stays within threads + 2 grid buffers and 16 MB.
    long largest = 0;
    for (int v = 1; v <= g.numvars; ++v) largest = std::max<long>(largest, DataLevels[v - 1]);
    std::unique_ptr<Window> made;
    std::vector<char> packable_var;
    try {
        packable_var = Packable_Variables(g, DataLevels);
        made.reset(new Window(g, DataLevels, ps.list.tv_head, static_cast<std::size_t>(threads) + 1,
                              Grid_Buffer_Bytes(g, largest), simple_dataset() ? simple_dataset()->CompressMode : 0,
                              packable_var));
    } catch (const std::bad_alloc &) {
        return Load_Sequentially(ps, g, DataLevels, ps.list.tv_head, outputfilename);
    }
    Window &window = *made;
    TimeVar *rest = nullptr;  // where one thread goes on when memory ran short
    {
        Workers workers(window, threads - 1);
        for (;;) {
            Slot *s = window.Next_Complete();
            if (!s) {
                if (!window.Short_Of_Memory()) return {};
                workers.Join();
                rest = window.Drop_All();
                break;
            }
            ps.list.curr_tv = s->tv;
            std::string error = Judge_Slot(g, *s);
            if (error.empty()) error = Pack_And_Write(g, *s, outputfilename);
            if (!error.empty()) return error;  // the workers are joined on the way out
            window.Release_Front();
            Progress_Dataset_Done();
        }
    }
    return Load_Sequentially(ps, g, DataLevels, rest, outputfilename);
}

}  // namespace

int Scan_Thread_Count() {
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
    return n < 1 ? 1 : n > MAX_SCAN_THREADS ? MAX_SCAN_THREADS : n;
}

namespace {

// The progress line lives while the grids are loaded: it is erased before
// the run goes on to close the file or report an error, however loading
// ends.
struct ProgressScope {
    explicit ProgressScope(long datasets) { Progress_Start(datasets); }
    ~ProgressScope() { Progress_Stop(); }
};

}  // namespace

std::string Load_And_Write_Grids(ParserState &ps, const std::vector<int> &DataLevels, const std::string &outputfilename,
                                 int threads) {
    const ProgressScope progress(Count_TimeVars(ps.list.tv_head));
    const HeaderValues &h = ps.header;
    const GridShape g{h.DataRows, h.DataCols, h.numtimes, h.numvars,
                      static_cast<std::size_t>(h.DataRows) * static_cast<std::size_t>(h.DataCols)};
    if (threads > 1 && ps.list.tv_head && ps.list.tv_head->next)
        return Load_In_Parallel(ps, g, DataLevels, outputfilename, threads);
    return Load_Sequentially(ps, g, DataLevels, ps.list.tv_head, outputfilename);
}
