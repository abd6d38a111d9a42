// The binary readers and writers on arbitrary file bytes, against a plain
// model of big-endian elements.  The first byte picks the operation, the
// second the count n; the rest is the file.  A reader must return what the
// model says, leave the whole elements that it may convert in host order,
// the rest of what arrived as read and the rest of the buffer untouched, and
// move the offset by what arrived.  Writing the elements back must give the
// file's bytes again and leave the array as it was.  Any difference aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_entry.h"
#include "binio.h"

using namespace v5d_internal;

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void Differ(const char *what) {
    std::fprintf(stderr, "binio differs from the model: %s\n", what);
    std::abort();
}

int scratch_file(int which) {
    static const int fds[2] = {memfd_create("binio_in", MFD_CLOEXEC), memfd_create("binio_out", MFD_CLOEXEC)};
    if (fds[which] < 0) std::abort();
    return fds[which];
}

void Load(int fd, const unsigned char *data, std::size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

// The value of a big-endian element, as the host would hold it.
void host_element(const unsigned char *file, int elsize, unsigned char *host) {
    std::uint32_t v = 0;
    for (int i = 0; i < elsize; i++) v = (v << 8) | file[i];
    if (elsize == 2) {
        const std::uint16_t h = static_cast<std::uint16_t>(v);
        std::memcpy(host, &h, 2);
    } else {
        std::memcpy(host, &v, 4);
    }
}

enum Kind { BYTES, BLOCK, ARRAY, SINGLE };

struct Operation {
    Kind kind;
    int elsize;
    int (*read)(int fd, void *a, int n);
    int (*write)(int fd, void *a, int n);
};

// clang-format off
const Operation operations[] = {
    {BYTES, 1, [](int fd, void *a, int n) { return read_bytes(fd, a, n); },
     [](int fd, void *a, int n) { return write_bytes(fd, a, n); }},
    {BLOCK, 1, [](int fd, void *a, int n) { return read_block(fd, a, n, 1); },
     [](int fd, void *a, int n) { return write_block(fd, a, n, 1); }},
    {BLOCK, 2, [](int fd, void *a, int n) { return read_block(fd, a, n, 2); },
     [](int fd, void *a, int n) { return write_block(fd, a, n, 2); }},
    {BLOCK, 4, [](int fd, void *a, int n) { return read_block(fd, a, n, 4); },
     [](int fd, void *a, int n) { return write_block(fd, a, n, 4); }},
    {ARRAY, 2, [](int fd, void *a, int n) { return read_int2_array(fd, static_cast<short *>(a), n); },
     [](int fd, void *a, int n) { return write_int2_array(fd, static_cast<short *>(a), n); }},
    {ARRAY, 2, [](int fd, void *a, int n) { return read_uint2_array(fd, static_cast<unsigned short *>(a), n); },
     [](int fd, void *a, int n) { return write_uint2_array(fd, static_cast<unsigned short *>(a), n); }},
    {ARRAY, 4, [](int fd, void *a, int n) { return read_int4_array(fd, static_cast<int *>(a), n); },
     [](int fd, void *a, int n) { return write_int4_array(fd, static_cast<int *>(a), n); }},
    {ARRAY, 4, [](int fd, void *a, int n) { return read_float4_array(fd, static_cast<float *>(a), n); },
     [](int fd, void *a, int n) { return write_float4_array(fd, static_cast<float *>(a), n); }},
    {SINGLE, 4,
     [](int fd, void *a, int) { return read_int4(fd, static_cast<int *>(a)); },
     [](int fd, void *a, int) { int i; std::memcpy(&i, a, 4); return write_int4(fd, i); }},
    {SINGLE, 4,
     [](int fd, void *a, int) { return read_float4(fd, static_cast<float *>(a)); },
     [](int fd, void *a, int) { float f; std::memcpy(&f, a, 4); return write_float4(fd, f); }},
};
// clang-format on

const unsigned char SENTINEL = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const Operation &op = operations[data[0] % (sizeof operations / sizeof operations[0])];
    const int n = op.kind == SINGLE ? 1 : data[1] % 64;
    const unsigned char *file = data + 2;
    const std::size_t file_size = size - 2;
    const int es = op.elsize;

    // Odd start: the operations must not rely on the buffer's alignment.
    // The single readers take typed pointers, so they get an aligned one.
    const std::size_t shift = op.kind == SINGLE ? 0 : (data[1] >> 6) & 3;
    alignas(8) unsigned char space[64 * 4 + 16];
    unsigned char *buf = space + shift;
    std::memset(space, SENTINEL, sizeof space);

    const int in = scratch_file(0);
    Load(in, file, file_size);
    const int got = op.read(in, buf, n);

    // The model.
    const std::size_t asked = static_cast<std::size_t>(n) * static_cast<std::size_t>(es);
    const std::size_t arrived = std::min(asked, file_size);
    const int whole = static_cast<int>(arrived / static_cast<std::size_t>(es));
    int want;
    int converted;
    switch (op.kind) {
    case BYTES:
        want = static_cast<int>(arrived);
        converted = 0;
        break;
    case BLOCK:
        want = es == 1 ? static_cast<int>(arrived) : whole;
        converted = (es > 1 && arrived == asked) ? n : 0;
        break;
    case ARRAY:
        want = whole;
        converted = whole;
        break;
    default:
        want = arrived == 4 ? 1 : 0;
        converted = want;
        break;
    }
    if (got != want) Differ("result");
    if (lseek(in, 0, SEEK_CUR) != static_cast<off_t>(arrived)) Differ("offset");

    Bytes expect(space, space + sizeof space);
    std::fill(expect.begin(), expect.end(), SENTINEL);
    // A single value that did not fully arrive leaves its destination alone.
    const std::size_t kept = (op.kind == SINGLE && !want) ? 0 : arrived;
    std::copy(file, file + kept, expect.begin() + static_cast<std::ptrdiff_t>(shift));
    for (int i = 0; i < converted && es > 1; i++)
        host_element(file + i * es, es, expect.data() + shift + static_cast<std::size_t>(i * es));
    if (std::memcmp(expect.data(), space, sizeof space) != 0) Differ("buffer after the read");

    // What is in host order goes back out as the file's bytes: the
    // converted elements, or all n for byte transfers (whose bytes that did
    // not arrive are the sentinel).
    const int back = es == 1 ? n : converted;
    if (op.kind == SINGLE && back == 0) return 0;
    const int out = scratch_file(1);
    Load(out, nullptr, 0);
    const int put = op.write(out, buf, back);
    if (put != (op.kind == SINGLE ? 1 : back)) Differ("write result");
    if (std::memcmp(expect.data(), space, sizeof space) != 0) Differ("buffer after the write");
    const std::size_t back_bytes = static_cast<std::size_t>(back) * static_cast<std::size_t>(es);
    Bytes written(back_bytes + 1);
    if (pread(out, written.data(), written.size(), 0) != static_cast<ssize_t>(back_bytes)) Differ("written size");
    written.pop_back();
    Bytes model(back_bytes, SENTINEL);
    std::copy(file, file + std::min(arrived, back_bytes), model.begin());
    if (written != model) Differ("written bytes");
    return 0;
}
