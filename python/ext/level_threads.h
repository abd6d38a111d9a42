// level_threads.h - sharing the levels of one grid among a few threads,
// and the memory that a grid's codes are packed into.
#ifndef GRIDCUBE_EXT_LEVEL_THREADS_H
#define GRIDCUBE_EXT_LEVEL_THREADS_H

#include <cstddef>
#include <functional>

namespace gridcube_ext {

// Grids of at least this many points have their levels shared among
// threads; smaller ones stay on the calling thread.
constexpr std::size_t kSharedFromPoints = std::size_t(1) << 20;

// Runs run(worker, first, last) over [0, n) in up to threads runs of whole
// levels, the calling thread taking the first one (worker 0) and a thread
// of its own each of the others (workers 1, 2, ...); returns when all are
// done.  Without a thread to be had the calling thread does that run too.
void share_levels(std::size_t n, std::size_t threads,
                  const std::function<void(std::size_t worker, std::size_t first, std::size_t last)> &run);

// The CPUs that this process may run on (its affinity, as taskset sets
// it), at least 1: more threads than these only take turns on them.
unsigned usable_cpus();

// Memory for the codes of a grid, not cleared: aligned to 2 MB and advised
// for huge pages when large, as numpy allocates a large array, so that it
// costs few page faults.  Kept while large enough for the next grid.
class CodeBuffer {
public:
    CodeBuffer() = default;
    ~CodeBuffer();
    CodeBuffer(const CodeBuffer &) = delete;
    CodeBuffer &operator=(const CodeBuffer &) = delete;
    // Room for bytes bytes (the old contents are not kept); throws
    // std::bad_alloc without it.
    void resize(std::size_t bytes);
    unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_LEVEL_THREADS_H
