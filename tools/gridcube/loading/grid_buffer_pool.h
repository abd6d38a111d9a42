// grid_buffer_pool.h - the grid buffers of the converter's window: mapped
// for it, kept for the next dataset when their own is written, and unmapped
// when the window no longer needs them, so that the window's memory is its
// buffers and nothing that the heap keeps besides them.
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

// Not safe for concurrent use: the window calls it under its lock.
class GridBufferPool {
public:
    // At most capacity_bytes mapped while buffers are taken and given back,
    // and room for `spares` buffers given back (std::bad_alloc when there is
    // no memory for that room).
    GridBufferPool(std::size_t capacity_bytes, std::size_t spares);
    ~GridBufferPool() { release_all(); }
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
    // Every spare unmapped; taken buffers are the caller's to unmap first.
    void release_all();

    // A taken buffer, or a spare (false: none), no longer the pool's: the
    // caller unmaps it with unmap_forgotten(), which needs no lock.
    void forget(const GridBuffer &b) { mapped_bytes_ -= b.bytes; }
    bool forget_spare(GridBuffer &b);
    static void unmap_forgotten(GridBuffer &b);

private:
    const std::size_t capacity_bytes_;
    std::vector<GridBuffer> spare_;
    std::size_t mapped_bytes_ = 0;
};

#endif
