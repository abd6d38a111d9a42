// grid_buffer_pool.cpp - mapping, reusing and keeping grid buffers.
#include "grid_buffer_pool.h"

#include <sys/mman.h>

#include <mutex>

namespace {

// Maps page-rounded anonymous memory for grids and recycles it: take prefers a spare to a new
// mapping, give_back refills the spares, and the destructor parks them in a process-wide store
// that the next pool's constructor empties. mapped_bytes_ counts taken and spare buffers alike, so
// moving a buffer between the two leaves it unchanged.
GridBuffer map_grid_buffer(std::size_t bytes) {
    bytes = page_round(bytes);
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return GridBuffer{};
    return GridBuffer{static_cast<float *>(p), bytes};
}

void unmap_grid_buffer(GridBuffer &b) {
    if (b.data) munmap(b.data, b.bytes);
    b = GridBuffer{};
}

// The buffers that the process keeps between pools (more are unmapped).
struct KeptBuffers {
    static constexpr std::size_t kMax = 64;
    std::mutex mutex;
    GridBuffer buffers[kMax];
    std::size_t count = 0;
};

KeptBuffers &kept() {
    static KeptBuffers k;
    return k;
}

}  // namespace

std::size_t page_round(std::size_t bytes) {
    const std::size_t page = 4096;
    // Rounds up: 4097 gives 8192, while 4096 and 0 stay as they are.
    return (bytes + page - 1) / page * page;
}

GridBufferPool::GridBufferPool(std::size_t capacity_bytes, std::size_t spares) : capacity_bytes_(capacity_bytes) {
    spare_.reserve(spares);
    KeptBuffers &k = kept();
    const std::lock_guard<std::mutex> lock(k.mutex);
    for (std::size_t i = 0; i < k.count; ++i) {
        GridBuffer &b = k.buffers[i];
        // Adopted buffers count towards the capacity from here on; one that would exceed it, or
        // finds no reserved slot, is unmapped.
        if (spare_.size() < spare_.capacity() && mapped_bytes_ + b.bytes <= capacity_bytes_) {
            spare_.push_back(b);  // room reserved: no allocation
            mapped_bytes_ += b.bytes;
            b = GridBuffer{};
        } else {
            unmap_grid_buffer(b);
        }
    }
    k.count = 0;
}

GridBufferPool::~GridBufferPool() {
    KeptBuffers &k = kept();
    const std::lock_guard<std::mutex> lock(k.mutex);
    for (GridBuffer &b : spare_) {
        if (k.count < KeptBuffers::kMax)
            k.buffers[k.count++] = b;
        else
            unmap_grid_buffer(b);
    }
}

GridBuffer GridBufferPool::take(std::size_t bytes) {
    std::size_t best = spare_.size();
    // Best fit, with best == spare_.size() meaning none found yet: for 8192 bytes, spares of 16384
    // and 12288 give the second.
    for (std::size_t i = 0; i < spare_.size(); ++i)
        if (spare_[i].bytes >= bytes && (best == spare_.size() || spare_[i].bytes < spare_[best].bytes)) best = i;
    if (best < spare_.size()) {
        GridBuffer b = spare_[best];
        // Order does not matter, so the last spare fills the gap.
        spare_[best] = spare_.back();
        spare_.pop_back();
        return b;
    }
    while (!spare_.empty() && mapped_bytes_ + bytes > capacity_bytes_) {
        // Subtract first, since unmapping resets bytes to 0.
        mapped_bytes_ -= spare_.back().bytes;
        unmap_grid_buffer(spare_.back());
        spare_.pop_back();
    }
    GridBuffer b = map_grid_buffer(bytes);
    // A failed mapping has bytes 0 and leaves the total unchanged.
    mapped_bytes_ += b.bytes;
    return b;
}

void GridBufferPool::give_back(GridBuffer b) {
    if (!b.data) return;
    if (spare_.size() < spare_.capacity())
        spare_.push_back(b);  // room reserved: no allocation
    else
        unmap(b);
}

void GridBufferPool::unmap(GridBuffer &b) {
    mapped_bytes_ -= b.bytes;
    unmap_grid_buffer(b);
}

void GridBufferPool::unmap_spares() {
    for (GridBuffer &b : spare_) unmap(b);
    spare_.clear();
}
