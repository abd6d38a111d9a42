// load_window.cpp - the window of datasets that the converter's threads
// read and pack ahead of the writer.
#include "load_window.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "progress_line.h"

using v5d_internal::file_order_source;
using v5d_internal::GridPacker;

namespace {

// The window's room when grids are small.
constexpr std::size_t kSmallWindowBytes = std::size_t{4} << 20;

}  // namespace

LoadWindow::LoadWindow(const GridShape &g, const std::vector<int> &levels_of_var, const Dataset *first,
                       std::size_t buffers, std::size_t buffer_bytes, int mode, const std::vector<char> &packable_var,
                       LevelReader &reader)
    : g_(g),
      levels_of_var_(levels_of_var),
      mode_(mode),
      packable_var_(packable_var),
      reader_(reader),
      capacity_slots_(buffers * 64),
      next_tv_(first),
      pool_(std::max(buffers * page_round(buffer_bytes), kSmallWindowBytes), capacity_slots_) {}

LoadWindow::~LoadWindow() {
    MutexLock lock(mutex_);
    drop_all_locked(false);
}

void LoadWindow::work() {
    MutexLock lock(mutex_);
    for (;;) {
        if (stop_) return;
        PackBatch batch_to_pack;
        if (claim_pack(batch_to_pack)) {
            pack(batch_to_pack);
            continue;
        }
        Batch batch;
        if (claim(batch)) {
            read(batch);
            continue;
        }
        ++idle_;
        lock.wait(work_cv_);
        --idle_;
    }
}

WindowSlot *LoadWindow::next_complete() {
    MutexLock lock(mutex_);
    for (;;) {
        if (slots_.empty() && !admit()) return nullptr;
        WindowSlot *front = slots_.front().get();
        if (front->short_of_memory) return nullptr;
        if (front->finished == static_cast<long>(front->files.size()) && front->deferred > 0) {
            read_deferred(*front);
            continue;
        }
        if (front->finished == static_cast<long>(front->files.size()) &&
            (!front->packing || front->packed == front->levels))
            return front;
        Batch batch;
        PackBatch batch_to_pack;
        if (claim_pack(batch_to_pack)) {
            pack(batch_to_pack);
        } else if (claim_from_front(batch)) {
            read(batch);
        } else if (progress_on()) {
            lock.wait_for(done_cv_, std::chrono::milliseconds(100));
        } else {
            lock.wait(done_cv_);
        }
        progress_tick();
    }
}

bool LoadWindow::short_of_memory() {
    MutexLock lock(mutex_);
    return admit_failed_ || (!slots_.empty() && slots_.front()->short_of_memory);
}

void LoadWindow::release_front() {
    std::unique_ptr<WindowSlot> done;
    MutexLock lock(mutex_);
    done = std::move(slots_.front());
    slots_.pop_front();
    if (claim_from_ > 0) --claim_from_;
    slot_bytes_ -= done->grid.bytes;
    pool_.give_back(done->grid);
    done->grid = GridBuffer{};
    // A worker that found nothing to do fills the window again once it is
    // half empty (busy workers fill it as they go).
    if (idle_ > 0 && 2 * slot_bytes_ <= pool_.capacity_bytes() && 2 * slots_.size() <= capacity_slots_)
        work_cv_.notify_one();
}

void LoadWindow::stop() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    work_cv_.notify_all();
}

const Dataset *LoadWindow::drop_all() {
    MutexLock lock(mutex_);
    const Dataset *first = slots_.empty() ? next_tv_ : slots_.front()->tv;
    drop_all_locked(true);
    return first;
}

// Every dataset dropped; its buffer unmapped with the spares when memory
// has run short, else kept.
void LoadWindow::drop_all_locked(bool short_of_memory) {
    for (std::unique_ptr<WindowSlot> &slot : slots_) {
        if (short_of_memory)
            pool_.unmap(slot->grid);
        else
            pool_.give_back(slot->grid);
        slot->grid = GridBuffer{};
    }
    if (short_of_memory) pool_.unmap_spares();
    slots_.clear();
    slot_bytes_ = 0;
    claim_from_ = 0;
    next_tv_ = nullptr;
}

// ---- the parts that need no lock ------------------------------------------

// The packer of a dataset's grid, in the file's order in its buffer.
GridPacker LoadWindow::packer_of(const WindowSlot &s) const {
    return GridPacker(g_.rows, g_.cols, static_cast<int>(s.levels), mode_,
                      file_order_source(s.grid.data, g_.rows, g_.cols));
}

// A dataset's grid can be packed here: the file has a place for it and the
// library's record describes its variable as the converter does.
bool LoadWindow::packable(const Dataset *tv) const {
    return has_place(g_, tv) && packable_var_[static_cast<std::size_t>(tv->var - 1)];
}

std::size_t LoadWindow::buffer_bytes(const GridShape &g, long levels, int mode) {
    std::size_t bytes = grid_bytes(g, levels);
    if (mode == 1 || mode == 2)
        bytes += g.level_size * static_cast<std::size_t>(room_levels(levels, mode)) * static_cast<std::size_t>(mode);
    return bytes;
}

std::size_t LoadWindow::slot_bytes(long levels) const { return buffer_bytes(g_, levels, mode_); }

long LoadWindow::levels_per_pack_batch() const {
    return std::max<long>(1, static_cast<long>(kBatchNumbers / std::max<std::size_t>(g_.level_size, 1)));
}

// ---- under the lock ---------------------------------------------------------

// Room in the window for a dataset of the given bytes (always for the
// first).
bool LoadWindow::room_for(std::size_t bytes) const {
    return slots_.empty() || (slots_.size() < capacity_slots_ && slot_bytes_ + bytes <= pool_.capacity_bytes());
}

// Wakes as many idle workers as there are level files for them, so that a
// small dataset does not wake every thread.
void LoadWindow::wake_workers(long jobs) {
    for (long n = std::min(jobs, idle_); n > 0; --n) work_cv_.notify_one();
}

long LoadWindow::room_levels(long levels, int mode) {
    return mode == 1 || mode == 2 ? std::min(levels, kRoomLevels) : 0;
}

// The level whose values the codes of level k lie over: in modes 1 and 2
// (mode bytes a point from the start of the grid) level k * mode / 4.
long LoadWindow::code_home(long k) const { return k * mode_ / 4; }

// Whether levels from up to `to` may be packed now: each above the room
// once the values under its codes are packed (in a batch, its levels are
// packed in order, each after those before it).
bool LoadWindow::pack_ready(const WindowSlot &s, long from, long to) const {
    for (long k = std::max(from, room_levels(s.levels, mode_)); k < to; ++k) {
        const long home = code_home(k);
        if (home < from && !s.level_packed[home]) return false;
    }
    return true;
}

// The batches of a dataset's levels that may be handed out now.
long LoadWindow::claimable_pack_batches(const WindowSlot &s) const {
    const long per_batch = levels_per_pack_batch();
    long n = 0;
    for (long from = s.pack_handed_out; from < s.levels; from += per_batch, ++n)
        if (!pack_ready(s, from, std::min(s.levels, from + per_batch))) break;
    return n;
}

// The next levels to pack, of the oldest dataset that has some that may be
// packed now.
bool LoadWindow::claim_pack(PackBatch &batch) {
    if (pack_waiting_ == 0) return false;
    for (std::unique_ptr<WindowSlot> &slot : slots_) {
        WindowSlot &s = *slot;
        if (!s.packing || s.pack_handed_out >= s.levels) continue;
        const long per_batch = levels_per_pack_batch();
        const long from = s.pack_handed_out, to = std::min(s.levels, from + per_batch);
        if (!pack_ready(s, from, to)) continue;
        batch.slot = &s;
        batch.from = from;
        batch.to = to;
        s.pack_handed_out = batch.to;
        if (batch.to == s.levels) --pack_waiting_;
        return true;
    }
    return false;
}

// Packs a batch of levels, without the lock while the codes are made, and
// offers the levels that may be packed once they are.  A room level's
// codes go to their place as soon as the values there are packed: at once
// when they are, else by the thread that packs them.
void LoadWindow::pack(const PackBatch &batch) {
    WindowSlot &s = *batch.slot;
    const long room = room_levels(s.levels, mode_);
    mutex_.unlock();
    const GridPacker packer = packer_of(s);
    const std::size_t level_bytes = packer.level_code_bytes();
    unsigned char *const behind = reinterpret_cast<unsigned char *>(s.grid.data) + grid_bytes(g_, s.levels);
    long placed = 0;
    for (long lev = batch.from; lev < batch.to; ++lev) {
        const std::size_t at = level_bytes * static_cast<std::size_t>(lev);
        if (lev >= room) {
            packer.pack_level(static_cast<int>(lev), s.ga[lev], s.gb[lev], s.codes + at, nullptr);
            ++placed;
            continue;
        }
        packer.pack_level(static_cast<int>(lev), s.ga[lev], s.gb[lev], behind + at, nullptr);
        long moves[kRoomLevels + 1];
        int count = 0;
        mutex_.lock();
        s.level_packed[lev] = true;
        if (s.level_packed[code_home(lev)])
            moves[count++] = lev;
        else
            s.move_waiting[lev] = true;
        for (long m = 0; m < room; ++m) {
            if (!s.move_waiting[m] || code_home(m) != lev) continue;
            s.move_waiting[m] = false;
            moves[count++] = m;
        }
        wake_workers(claimable_pack_batches(s));
        mutex_.unlock();
        for (int i = 0; i < count; ++i) {
            const std::size_t from = level_bytes * static_cast<std::size_t>(moves[i]);
            std::memcpy(s.codes + from, behind + from, level_bytes);
        }
        placed += count;
    }
    mutex_.lock();
    for (long lev = std::max(batch.from, room); lev < batch.to; ++lev) s.level_packed[lev] = true;
    s.packed += placed;
    // This thread takes one of the batches that may now be handed out.
    wake_workers(claimable_pack_batches(s) - 1);
    if (s.packed == s.levels && &s == slots_.front().get()) done_cv_.notify_one();
}

// A dataset whose levels have all been read without a fault gets its scales
// and biases, and its levels are offered for packing.
void LoadWindow::start_packing(WindowSlot &s) {
    if (!s.packable || s.failed_level != LONG_MAX || s.short_of_memory || static_cast<long>(s.files.size()) != s.levels)
        return;
    for (long k = 0; k < s.levels; ++k) {
        s.ga[k] = s.results[static_cast<std::size_t>(k)].min;
        s.gb[k] = s.results[static_cast<std::size_t>(k)].max;
    }
    packer_of(s).scales_from_extremes(s.ga, s.gb, &s.gridmin, &s.gridmax);
    s.packing = true;
    // Over the grid's values: in mode 4 each level's where they lie.
    s.codes = reinterpret_cast<unsigned char *>(s.grid.data);
    ++pack_waiting_;
    wake_workers(claimable_pack_batches(s) - 1);
}

// The next level files to read, taking a new dataset into the window when
// those in it have none left and there is room.
bool LoadWindow::claim(Batch &batch) {
    batch.count = 0;
    for (;;) {
        for (; claim_from_ < slots_.size(); ++claim_from_)
            if (take_files(*slots_[claim_from_], batch)) return true;
        if (stop_ || !next_tv_ || !room_for(slot_bytes(dataset_levels(g_, levels_of_var_, next_tv_))) || !admit())
            return batch.count > 0;
    }
}

// The writer's share: level files of the oldest dataset only, so that it is
// free to write that dataset as soon as it is complete.
bool LoadWindow::claim_from_front(Batch &batch) {
    batch.count = 0;
    take_files(*slots_.front(), batch);
    return batch.count > 0;
}

// The dataset's level files not yet handed out into the batch, in level
// order, until the batch is full; whether it is.
bool LoadWindow::take_files(WindowSlot &s, Batch &batch) {
    for (;;) {
        if (batch.count == kMaxBatch || static_cast<std::size_t>(batch.count) * g_.level_size >= kBatchNumbers)
            return true;
        if (s.handed_out == static_cast<long>(s.files.size())) return false;
        batch.jobs[batch.count++] = Job{&s, s.handed_out++};
    }
}

// The next dataset of the list enters the window; false when there is none,
// or no memory for its record.
bool LoadWindow::admit() {
    if (!next_tv_ || admit_failed_) return false;
    try {
        std::unique_ptr<WindowSlot> s(new WindowSlot);
        s->tv = next_tv_;
        s->levels = dataset_levels(g_, levels_of_var_, s->tv);
        const LevelFile *fl = s->tv->first_file;
        for (long k = 0; k < s->levels && fl; ++k, fl = fl->next) s->files.push_back(fl);
        s->packable = packable(s->tv);
        s->grid = pool_.take(slot_bytes(s->levels));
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
            pool_.unmap(s->grid);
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
    wake_workers(static_cast<long>(slots_.back()->files.size()) - 1);
    return true;
}

// Reads the level files of a batch without the lock and records what each
// gave.
void LoadWindow::read(const Batch &batch) {
    LevelResult results[kMaxBatch];
    bool wanted[kMaxBatch];
    // A lower level that failed already: the one-thread run stops before
    // this one.
    for (int i = 0; i < batch.count; ++i) wanted[i] = batch.jobs[i].level < batch.jobs[i].slot->failed_level;
    mutex_.unlock();
    for (int i = 0; i < batch.count; ++i) {
        if (!wanted[i]) continue;
        results[i] = read_level(*batch.jobs[i].slot, batch.jobs[i].level, false);
    }
    mutex_.lock();
    for (int i = 0; i < batch.count; ++i) record(*batch.jobs[i].slot, batch.jobs[i].level, results[i]);
}

namespace {

// A thread that may hold a level file open ahead of the writer, counted for
// as long as it may, however its read ends (a scanner out of memory
// included): the writer's wait for the count to fall must end.
class OpenCount {
public:
    explicit OpenCount(std::atomic<int> &count) : count_(count) { ++count_; }
    ~OpenCount() { --count_; }
    OpenCount(const OpenCount &) = delete;
    OpenCount &operator=(const OpenCount &) = delete;

private:
    std::atomic<int> &count_;
};

// The writer's hold on the other threads' opens, given up however its own
// open ends.
class HoldRelease {
public:
    explicit HoldRelease(std::atomic<bool> &held) : held_(held) {}
    ~HoldRelease() { held_ = false; }
    HoldRelease(const HoldRelease &) = delete;
    HoldRelease &operator=(const HoldRelease &) = delete;

private:
    std::atomic<bool> &held_;
};

}  // namespace

// Reads level k of a dataset without the lock.  Ahead of the writer
// (by_writer false) only a regular file that opens at once is read;
// anything else is left to the writer.  The writer opens the file as one
// thread does, and when no descriptor is left, opens it again once the
// other threads have closed theirs (they open no more meanwhile).
LevelResult LoadWindow::read_level(const WindowSlot &s, long k, bool by_writer) {
    LevelResult r;
    const char *path = s.files[static_cast<std::size_t>(k)]->filename.c_str();
    float *level = level_slice(g_, s.grid.data, k);
    try {
        if (by_writer) {
            r.scan = reader_.read(path, g_.rows, g_.cols, level);
            if (!r.scan.opened && (r.scan.error == EMFILE || r.scan.error == ENFILE)) {
                hold_opens();
                const HoldRelease release(opens_held_);
                r.scan = reader_.read(path, g_.rows, g_.cols, level);
            }
        } else {
            bool was_read;
            {
                const OpenCount counted(reading_);
                was_read = !opens_held_ && reader_.read_ahead(path, g_.rows, g_.cols, level, r.scan);
            }
            if (!was_read) {
                r.deferred = true;
                return r;
            }
        }
        progress_level_read(path);
        // While the level is in the cache: the extremes its scale and bias
        // are made from.
        if (level_whole(g_, r.scan)) packer_of(s).level_extremes(static_cast<int>(k), &r.min, &r.max, nullptr);
    } catch (const std::bad_alloc &) {
        r.no_memory = true;
    }
    return r;
}

// The writer: no other thread opens a level file from now on until
// opens_held_ is cleared, and those that have one open have closed it.
void LoadWindow::hold_opens() {
    opens_held_ = true;
    while (reading_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The writer, once every level file of its dataset has been seen to: the
// level files left to it, in level order, up to the first level that
// failed, as one thread reads them.
void LoadWindow::read_deferred(WindowSlot &s) {
    for (long k = 0; k < static_cast<long>(s.files.size()) && k < s.failed_level; ++k) {
        if (!s.results[static_cast<std::size_t>(k)].deferred) continue;
        mutex_.unlock();
        const LevelResult r = read_level(s, k, true);
        progress_tick();
        mutex_.lock();
        s.results[static_cast<std::size_t>(k)] = r;
        if (r.no_memory) {
            s.short_of_memory = true;
            return;
        }
        if (!level_whole(g_, r.scan)) s.failed_level = k;
    }
    s.deferred = 0;
    start_packing(s);
}

// What reading level k of a dataset gave.
void LoadWindow::record(WindowSlot &s, long k, const LevelResult &r) {
    s.results[static_cast<std::size_t>(k)] = r;
    if (r.no_memory) s.short_of_memory = true;
    if (r.deferred) ++s.deferred;
    if (!r.no_memory && !r.deferred && !level_whole(g_, r.scan) && k < s.failed_level) {
        // The levels above it that no thread has taken are not needed.
        s.failed_level = k;
        s.finished += static_cast<long>(s.files.size()) - s.handed_out;
        s.handed_out = static_cast<long>(s.files.size());
    }
    if (++s.finished == static_cast<long>(s.files.size())) {
        if (s.deferred == 0) start_packing(s);
        // Only the writer waits for a dataset, and only for the oldest.
        if (&s == slots_.front().get()) done_cv_.notify_one();
    }
}
