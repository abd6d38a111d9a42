// array_memory.cpp - a numpy allocator that maps large arrays for
// themselves.  Every block starts with a header that says how large it is
// and where it came from, so that free and realloc never depend on the
// size numpy hands back.
#include "array_memory.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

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
    std::size_t mapped;  // 1 when the block is a mapping of its own
};
constexpr std::size_t kHeader = 16, kMappedOffset = 64;
static_assert(sizeof(Header) == kHeader);

Header *header_of(void *values) { return reinterpret_cast<Header *>(static_cast<char *>(values) - kHeader); }

void *allocate(std::size_t size, bool zeroed) {
    if (size >= kMappedFrom) {
        const std::size_t bytes = size + kMappedOffset;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (bytes >= kHugePage) madvise(p, bytes, MADV_HUGEPAGE);  // only advice: its failure changes nothing
        char *values = static_cast<char *>(p) + kMappedOffset;
        *header_of(values) = Header{size, 1};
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
    if (h.mapped)
        munmap(static_cast<char *>(values) - kMappedOffset, h.size + kMappedOffset);
    else
        std::free(header_of(values));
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
    handler_capsule = PyCapsule_New(&handler, "mem_handler", nullptr);
    if (!handler_capsule) throw py::error_already_set();
}

void map_large_arrays() {
    PyObject *old = PyDataMem_SetHandler(handler_capsule);
    if (!old) throw py::error_already_set();
    Py_DECREF(old);
}

}  // namespace gridcube_ext
