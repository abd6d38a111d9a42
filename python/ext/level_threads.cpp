// level_threads.cpp - sharing the levels of one grid among a few threads,
// and the memory that a grid's codes are packed into.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "level_threads.h"

namespace gridcube_ext {

void share_levels(std::size_t n, std::size_t threads,
                  const std::function<void(std::size_t, std::size_t, std::size_t)> &run) {
    if (threads > n) threads = n;
    if (threads <= 1) {
        if (n) run(0, 0, n);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t j = 1; j < threads; ++j) {
        const std::size_t first = n * j / threads, last = n * (j + 1) / threads;
        try {
            helpers.emplace_back(run, j, first, last);
        } catch (const std::system_error &) {
            run(j, first, last);  // no thread to be had: this one does the work
        }
    }
    run(0, 0, n / threads);
    for (std::thread &h : helpers) h.join();
}

unsigned usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

CodeBuffer::~CodeBuffer() { std::free(data_); }

void CodeBuffer::resize(std::size_t bytes) {
    if (bytes > capacity_) {
        constexpr std::size_t kHugePage = std::size_t(2) << 20;
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        void *p = nullptr;
        if (posix_memalign(&p, bytes >= kHugePage ? kHugePage : 64, bytes ? bytes : 1) != 0) throw std::bad_alloc();
        if (bytes >= kHugePage) madvise(p, bytes, MADV_HUGEPAGE);  // only advice: its failure changes nothing
        data_ = static_cast<unsigned char *>(p);
        capacity_ = bytes;
    }
    size_ = bytes;
}

}  // namespace gridcube_ext
