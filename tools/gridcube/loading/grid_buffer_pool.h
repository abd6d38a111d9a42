// grid_buffer_pool.h - the grid buffers of the converter's window: mapped
// for it, kept for the next dataset when their own is written, so that the
// window's memory is its buffers and nothing that the heap keeps besides
// them.
//
// Buffers are not unmapped while a window runs, nor when it ends: a pool's
// spare buffers are kept for the process's next pool, and the process's
// exit frees them.  In a process whose threads have run on other CPUs an
// unmap costs far more than the exit's freeing of the same pages (every
// batch of pages unmapped flushes the other CPUs' address translations):
// 2-3 ms for each 11 MB buffer on 8 CPUs, against a fraction of a
// millisecond at exit.  Buffers are unmapped only to make room for larger
// ones within a pool's capacity, and when memory has run short.
#ifndef GRIDCUBE_GRID_BUFFER_POOL_H
#define GRIDCUBE_GRID_BUFFER_POOL_H

#include <cstddef>
#include <vector>

struct GridBuffer {
    float *data = nullptr;  // null: no buffer
    std::size_t bytes = 0;
};

// Buffers are mapped in whole pages.
std::size_t page_round(std::size_t bytes);

// Not safe for concurrent use: the window calls it under its lock.  One
// pool at a time takes the buffers that the process keeps.
class GridBufferPool {
public:
    // At most capacity_bytes mapped while buffers are taken and given back,
    // and room for `spares` buffers given back (std::bad_alloc when there is
    // no memory for that room); the buffers that the process kept from its
    // last pool are its first spares, as far as they fit.
    GridBufferPool(std::size_t capacity_bytes, std::size_t spares);
    // The spares kept for the process's next pool; taken buffers are the
    // caller's to give back first.
    ~GridBufferPool();
    GridBufferPool(const GridBufferPool &) = delete;
    GridBufferPool &operator=(const GridBufferPool &) = delete;

    std::size_t capacity_bytes() const { return capacity_bytes_; }

    // A buffer of at least the bytes asked for: the smallest spare one that
    // is large enough, else a new one mapped (in place of spares when the
    // mapped buffers would exceed the capacity); data null when none can be
    // mapped.
    GridBuffer take(std::size_t bytes);
    // A taken buffer kept for a later take (never more than `spares`).
    void give_back(GridBuffer b);
    // A taken buffer unmapped.
    void unmap(GridBuffer &b);
    // Memory has run short: every spare unmapped, and nothing kept for the
    // next pool.  Taken buffers are the caller's to unmap first.
    void unmap_spares();

private:
    const std::size_t capacity_bytes_;
    std::vector<GridBuffer> spare_;
    std::size_t mapped_bytes_ = 0;
};

#endif
