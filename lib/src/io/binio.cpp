// Big-endian transfers of bytes, 16-bit and 32-bit integers and 32-bit floats
// on POSIX file descriptors.
//
// Each operation is one read() or write() of its whole transfer.  Elements
// are converted in place in the caller's memory through memcpy and
// unaligned loads, so that buffers of any alignment and any element type
// (packed codes, floats, integers) can be handed in.  A float is only ever a 32-bit
// pattern here: NaNs, infinities and the missing marker pass unchanged.
#include "binio.h"

#include <unistd.h>

#include "cpu_features.h"

#if defined(GRIDCUBE_X86_KERNELS)
#include <immintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "files are big-endian; the host must be little- or big-endian");

constexpr bool host_is_little = std::endian::native == std::endian::little;

std::uint16_t swap16(std::uint16_t x) { return __builtin_bswap16(x); }
std::uint32_t swap32(std::uint32_t x) { return __builtin_bswap32(x); }

// Host order <-> file order of one word.  The conversion is its own inverse.
std::uint32_t file_order32(std::uint32_t x) { return host_is_little ? swap32(x) : x; }

// Reverses the bytes of n elements of Size bytes (2 or 4) from src into
// dest (the same array or apart).
template <std::size_t Size>
void swap_copy(const unsigned char *src, unsigned char *dest, std::size_t n) {
    using Word = std::conditional_t<Size == 2, std::uint16_t, std::uint32_t>;
    for (std::size_t i = 0; i < n; i++, src += Size, dest += Size) {
        Word w;
        std::memcpy(&w, src, Size);
        if constexpr (Size == 2)
            w = swap16(w);
        else
            w = swap32(w);
        std::memcpy(dest, &w, Size);
    }
}

#if defined(GRIDCUBE_X86_KERNELS)
// The same, 64 bytes a step with byte shuffles where the processor has AVX2
// (whole grids pass through here), the rest one by one.
template <std::size_t Size>
AVX2_FN void swap_copy_avx2(const unsigned char *src, unsigned char *dest, std::size_t n) {
    const __m256i reverse = Size == 2 ? _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                                         2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
                                      : _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                                         0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    constexpr std::size_t step = 64 / Size;
    std::size_t i = 0;
    for (; i + step <= n; i += step, src += 64, dest += 64) {
        // Both halves are loaded before either is stored: dest may be src.
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dest), _mm256_shuffle_epi8(lo, reverse));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dest + 32), _mm256_shuffle_epi8(hi, reverse));
    }
    swap_copy<Size>(src, dest, n - i);
}

// 32-bit elements from src to a dest apart from it, the 64-byte lines of
// dest written whole with non-temporal stores, the parts before the first
// and after the last whole line as above.
AVX2_FN void stream_copy32_avx2(const unsigned char *src, unsigned char *dest, std::size_t n) {
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                             4, 11, 10, 9, 8, 15, 14, 13, 12);
    const std::size_t misalign = reinterpret_cast<std::uintptr_t>(dest) % 64;
    std::size_t head = misalign == 0 ? 0 : (64 - misalign) / 4;
    if (misalign % 4 != 0 || head > n) head = n;  // dest off the word grid: no line is whole
    swap_copy_avx2<4>(src, dest, head);
    src += 4 * head;
    dest += 4 * head;
    std::size_t i = head;
    for (; i + 16 <= n; i += 16, src += 64, dest += 64) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dest), _mm256_shuffle_epi8(lo, reverse));
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dest + 32), _mm256_shuffle_epi8(hi, reverse));
    }
    swap_copy<4>(src, dest, n - i);
    _mm_sfence();
}
#endif

// n elements of Size bytes from src to dest, converted between host and
// file order.
template <std::size_t Size>
void copy_to_file_order(const unsigned char *src, unsigned char *dest, std::size_t n) {
    if constexpr (!host_is_little) {
        if (src != dest) std::memmove(dest, src, Size * n);
        return;
    }
#if defined(GRIDCUBE_X86_KERNELS)
    if (v5d_internal::cpu_features().avx2) return swap_copy_avx2<Size>(src, dest, n);
#endif
    swap_copy<Size>(src, dest, n);
}

// Converts n elements of elsize bytes (2 or 4) at p between host and file
// order, in place.
void convert_in_place(void *p, std::size_t n, int elsize) {
    if constexpr (!host_is_little) return;
    unsigned char *b = static_cast<unsigned char *>(p);
    if (elsize == 2) {
        copy_to_file_order<2>(b, b, n);
    } else if (elsize == 4) {
        copy_to_file_order<4>(b, b, n);
    }
}

// A negative count is a caller's error: nothing is transferred and the
// transfer reports a failure (-1, errno EINVAL) without a system call.
ssize_t checked_read(int fd, void *b, int n, int elsize) {
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    return read(fd, b, static_cast<std::size_t>(n) * static_cast<std::size_t>(elsize));
}

ssize_t checked_write(int fd, const void *b, int n, int elsize) {
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    return write(fd, b, static_cast<std::size_t>(n) * static_cast<std::size_t>(elsize));
}

// Array read: converts the whole elements that arrived; 0 when nothing came.
int read_array(int fd, void *a, int n, int elsize) {
    const ssize_t got = checked_read(fd, a, n, elsize);
    if (got <= 0) return 0;
    const std::size_t whole = static_cast<std::size_t>(got) / static_cast<std::size_t>(elsize);
    convert_in_place(a, whole, elsize);
    return static_cast<int>(whole);
}

// Array write: to file order in place, one write, back to host order
// whatever the write gave.
int write_array(int fd, void *a, int n, int elsize) {
    if (n < 0) return 0;
    convert_in_place(a, static_cast<std::size_t>(n), elsize);
    const ssize_t put = checked_write(fd, a, n, elsize);
    convert_in_place(a, static_cast<std::size_t>(n), elsize);
    if (put <= 0) return 0;
    return static_cast<int>(put / elsize);
}

[[noreturn]] void bad_elsize(const char *operation, int elsize) {
    std::printf("Fatal error in %s(): bad elsize (%d)\n", operation, elsize);
    std::fflush(stdout);
    std::abort();
}

bool valid_elsize(int elsize) { return elsize == 1 || elsize == 2 || elsize == 4; }

// One 32-bit word in file order, through a local so that the caller's
// variable never holds file order.
bool read_word(int fd, std::uint32_t *w) {
    std::uint32_t word;
    if (read(fd, &word, 4) != 4) return false;
    *w = file_order32(word);
    return true;
}

// Success only when all four bytes went out: a partial word in the file is
// a failed write.
int write_word(int fd, std::uint32_t w) {
    const std::uint32_t word = file_order32(w);
    return write(fd, &word, 4) == 4 ? 1 : 0;
}

}  // namespace

namespace v5d_internal {

void flip2(const unsigned short *src, unsigned short *dest, int n) {
    for (int i = 0; i < n; i++) dest[i] = swap16(src[i]);
}

void flip4(const unsigned int *src, unsigned int *dest, int n) {
    for (int i = 0; i < n; i++) dest[i] = swap32(src[i]);
}

int read_bytes(int fd, void *b, int n) { return static_cast<int>(checked_read(fd, b, n, 1)); }

int write_bytes(int fd, const void *b, int n) { return static_cast<int>(checked_write(fd, b, n, 1)); }

int read_int4(int fd, int *i) {
    std::uint32_t w;
    if (!read_word(fd, &w)) return 0;
    *i = static_cast<int>(w);
    return 1;
}

int write_int4(int fd, int i) { return write_word(fd, static_cast<std::uint32_t>(i)); }

int read_float4(int fd, float *f) {
    std::uint32_t w;
    if (!read_word(fd, &w)) return 0;
    std::memcpy(f, &w, 4);
    return 1;
}

int write_float4(int fd, float f) { return write_word(fd, std::bit_cast<std::uint32_t>(f)); }

int read_int2_array(int fd, short *a, int n) { return read_array(fd, a, n, 2); }
int write_int2_array(int fd, short *a, int n) { return write_array(fd, a, n, 2); }
int read_uint2_array(int fd, unsigned short *a, int n) { return read_array(fd, a, n, 2); }
int write_uint2_array(int fd, unsigned short *a, int n) { return write_array(fd, a, n, 2); }
int read_int4_array(int fd, int *a, int n) { return read_array(fd, a, n, 4); }
int write_int4_array(int fd, int *a, int n) { return write_array(fd, a, n, 4); }
int read_float4_array(int fd, float *a, int n) { return read_array(fd, a, n, 4); }
int write_float4_array(int fd, float *a, int n) { return write_array(fd, a, n, 4); }

int read_block(int fd, void *data, int n, int elsize) {
    if (!valid_elsize(elsize)) bad_elsize("read_block", elsize);
    const ssize_t got = checked_read(fd, data, n, elsize);
    if (elsize == 1) return static_cast<int>(got);
    // Converted only when every element arrived; a short block stays as read.
    if (n >= 0 && got == static_cast<ssize_t>(n) * elsize) convert_in_place(data, static_cast<std::size_t>(n), elsize);
    return static_cast<int>(got / elsize);
}

int write_block(int fd, void *data, int n, int elsize) {
    if (!valid_elsize(elsize)) bad_elsize("write_block", elsize);
    if (elsize == 1) return static_cast<int>(checked_write(fd, data, n, 1));
    if (n < 0) return 0;
    convert_in_place(data, static_cast<std::size_t>(n), elsize);
    const ssize_t put = checked_write(fd, data, n, elsize);
    convert_in_place(data, static_cast<std::size_t>(n), elsize);
    return static_cast<int>(put / elsize);
}

void copy_to_file_order16(const void *src, void *dest, std::size_t n) {
    copy_to_file_order<2>(static_cast<const unsigned char *>(src), static_cast<unsigned char *>(dest), n);
}

void copy_to_file_order32(const void *src, void *dest, std::size_t n) {
    copy_to_file_order<4>(static_cast<const unsigned char *>(src), static_cast<unsigned char *>(dest), n);
}

bool streaming_file_order32() {
#if defined(GRIDCUBE_X86_KERNELS)
    return host_is_little && cpu_features().avx2;
#else
    return false;
#endif
}

void stream_to_file_order32(const void *src, void *dest, std::size_t n) {
#if defined(GRIDCUBE_X86_KERNELS)
    if (streaming_file_order32())
        return stream_copy32_avx2(static_cast<const unsigned char *>(src), static_cast<unsigned char *>(dest), n);
#endif
    copy_to_file_order32(src, dest, n);
}

int write_block_as_is(int fd, const void *data, int n, int elsize) {
    if (!valid_elsize(elsize)) bad_elsize("write_block", elsize);
    if (elsize == 1) return static_cast<int>(checked_write(fd, data, n, 1));
    if (n < 0) return 0;
    return static_cast<int>(checked_write(fd, data, n, elsize) / elsize);
}

}  // namespace v5d_internal
