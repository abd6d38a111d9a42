// array_memory.cpp - a numpy allocator that maps large arrays for
// themselves.  Every block starts with a header that says how large it is
// and where it came from, so that free and realloc never depend on the
// size numpy hands back.  While a writer runs, the last few freed mappings
// are kept and handed to the next arrays of about their size: a grid read
// into memory that is already faulted in costs no page faults (here about
// 1.5 ms a grid of 7.2 MB), and no more than kKept mappings are held back.
#include "array_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#include <numpy/arrayobject.h>

namespace gridcube_ext {

namespace {

constexpr std::size_t kMappedFrom = std::size_t(1) << 20;  // blocks this large are mapped
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// 16 bytes before the values (malloc's alignment) say how large they are
// and whether the block is a mapping of its own, whose values start 64
// bytes (a cache line) into it.
struct Header {
    std::size_t size;    // of the values
    std::size_t mapped;  // the bytes of the mapping when the block is one of its own, else 0
};
constexpr std::size_t kHeader = 16, kMappedOffset = 64;
static_assert(sizeof(Header) == kHeader);

Header *header_of(void *values) { return reinterpret_cast<Header *>(static_cast<char *>(values) - kHeader); }

// The freed mappings kept for reuse, the most recently freed last.  They
// are kept only while some writer asks for it (keepers > 0): an array
// freed at any other time is unmapped at once, and the last writer to
// finish unmaps those kept.  Three are enough for a grid read from a file
// (netCDF's Python module reads it into one array and copies it into
// another) while the grid before it is packed.
struct Mapping {
    void *base;
    std::size_t bytes;
};
constexpr int kKept = 3;
std::mutex kept_lock;
Mapping kept[kKept];
int kept_count = 0;
int keepers = 0;

// A kept mapping of at least bytes and at most twice as many, taken out of
// the cache; {nullptr, 0} when there is none.
Mapping take_kept(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(kept_lock);
    for (int i = kept_count - 1; i >= 0; --i) {
        if (kept[i].bytes < bytes || kept[i].bytes / 2 > bytes) continue;
        const Mapping m = kept[i];
        for (int j = i + 1; j < kept_count; ++j) kept[j - 1] = kept[j];
        --kept_count;
        return m;
    }
    return {nullptr, 0};
}

// Keeps a freed mapping when writers ask for it (the oldest kept one is
// let go to make room); false when it is to be unmapped now.
bool keep(Mapping m) {
    Mapping dropped{nullptr, 0};
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        if (keepers == 0) return false;
        if (kept_count == kKept) {
            dropped = kept[0];
            for (int j = 1; j < kept_count; ++j) kept[j - 1] = kept[j];
            --kept_count;
        }
        kept[kept_count++] = m;
    }
    if (dropped.base) munmap(dropped.base, dropped.bytes);  // outside the lock: unmapping takes a while
    return true;
}

std::size_t page_rounded(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void *allocate(std::size_t size, bool zeroed) {
    if (size >= kMappedFrom) {
        if (size > static_cast<std::size_t>(-1) - kHugePage) return nullptr;
        const std::size_t bytes = page_rounded(size + kMappedOffset);
        Mapping m = take_kept(bytes);
        if (m.base) {
            if (zeroed) std::memset(static_cast<char *>(m.base) + kMappedOffset, 0, size);
        } else {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            if (bytes >= kHugePage) madvise(p, bytes, MADV_HUGEPAGE);  // only advice: its failure changes nothing
            m = Mapping{p, bytes};
        }
        char *values = static_cast<char *>(m.base) + kMappedOffset;
        *header_of(values) = Header{size, m.bytes};
        return values;
    }
    void *p = zeroed ? std::calloc(1, size + kHeader) : std::malloc(size + kHeader);
    if (!p) return nullptr;
    *static_cast<Header *>(p) = Header{size, 0};
    return static_cast<char *>(p) + kHeader;
}

void release(void *values) {
    if (!values) return;
    const Header h = *header_of(values);
    if (h.mapped) {
        const Mapping m{static_cast<char *>(values) - kMappedOffset, h.mapped};
        if (!keep(m)) munmap(m.base, m.bytes);
    } else {
        std::free(header_of(values));
    }
}

void *array_malloc(void *, std::size_t size) { return allocate(size, false); }

void *array_calloc(void *, std::size_t count, std::size_t item) {
    if (item && count > (static_cast<std::size_t>(-1) - kMappedOffset) / item) return nullptr;
    return allocate(count * item, true);
}

void *array_realloc(void *, void *values, std::size_t size) {
    if (!values) return allocate(size, false);
    const Header h = *header_of(values);
    if (!h.mapped && size < kMappedFrom) {
        void *p = std::realloc(header_of(values), size + kHeader);
        if (!p) return nullptr;
        static_cast<Header *>(p)->size = size;
        return static_cast<char *>(p) + kHeader;
    }
    void *moved = allocate(size, false);
    if (!moved) return nullptr;
    std::memcpy(moved, values, h.size < size ? h.size : size);
    release(values);
    return moved;
}

void array_free(void *, void *values, std::size_t) { release(values); }

PyDataMem_Handler handler = {
    "gridcube_mapped_large_arrays", 1, {nullptr, array_malloc, array_calloc, array_realloc, array_free}};

PyObject *handler_capsule = nullptr;  // made once, kept for the life of the process

}  // namespace

void init_array_memory() {
    if (_import_array() < 0) throw py::error_already_set();
    // A forked child finds the lock free whatever another thread was doing.
    pthread_atfork([] { kept_lock.lock(); }, [] { kept_lock.unlock(); }, [] { kept_lock.unlock(); });
    handler_capsule = PyCapsule_New(&handler, "mem_handler", nullptr);
    if (!handler_capsule) throw py::error_already_set();
}

void map_large_arrays() {
    PyObject *old = PyDataMem_SetHandler(handler_capsule);
    if (!old) throw py::error_already_set();
    Py_DECREF(old);
}

void keep_freed_arrays(bool on) {
    Mapping dropped[kKept];
    int n = 0;
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        if (on) {
            ++keepers;
            return;
        }
        if (keepers > 0 && --keepers > 0) return;
        for (; n < kept_count; ++n) dropped[n] = kept[n];
        kept_count = 0;
    }
    for (int i = 0; i < n; ++i) munmap(dropped[i].base, dropped[i].bytes);
}

}  // namespace gridcube_ext
