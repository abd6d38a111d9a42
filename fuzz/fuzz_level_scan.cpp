// The level-file scanner against the platform's fscanf with "%g " on
// arbitrary bytes.  The first byte picks the read chunk and the count of
// numbers wanted; the rest is the file.  Every fscanf call must match a
// scan_number call (result, bits, offset), and the chunked reader, with
// each way of reading (one digit at a time, and the block readers that
// this processor has), must give the count, the bits and the offset that
// fscanf gave; any difference aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_entry.h"
#include "../tests/unit/level_scan_oracle.h"
#include "level_scan_stream.h"

namespace {

[[noreturn]] void Differ(const char *kernel, const char *what, const std::string &text) {
    std::fprintf(stderr, "level scan (%s) differs from fscanf (%s) on: %s\n", kernel, what, Printable(text).c_str());
    std::abort();
}

int level_file() {
    static const int fd = memfd_create("level_scan", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const std::size_t chunks[] = {1, 2, 3, 5, 8, 64, 4096, kLevelReadChunk};
    const std::size_t chunk = chunks[data[0] & 7];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const long limit = (data[0] >> 3) < 24 ? (data[0] >> 3) : static_cast<long>(text.size()) + 1;

    const int fd = level_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::abort();

    // fscanf reads through its own descriptor, which shares the offset.
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    std::FILE *f = fdopen(dup(fd), "r");
    if (!f) std::abort();
    const std::vector<ScanCall> expected = fscanf_calls(f);
    std::fclose(f);

    if (scan_number_calls(text.data(), text.size()) != expected) Differ("Scan_Number", "one call", text);

    const ExpectedStream want = expected_stream(expected, limit);
    // A level of one row, and one of one column: both put number n at n,
    // one with every number at a row's end.
    const int shapes[][2] = {{1, static_cast<int>(limit)}, {static_cast<int>(limit), 1}};
    for (LevelScanKernel kernel : level_scan_kernels())
        for (const auto &shape : shapes) {
            if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
            std::vector<float> out(static_cast<std::size_t>(limit) + 1, kScanSentinel);
            const LevelStreamScan got = scan_level_descriptor(fd, shape[0], shape[1], out.data(), chunk, kernel);
            if (got.converted != want.converted || got.consumed != want.consumed)
                Differ(kernel_name(kernel), "chunked count or offset", text);
            for (long i = 0; i < got.converted; ++i)
                if (float_bits(out[static_cast<std::size_t>(i)]) != expected[static_cast<std::size_t>(i)].bits)
                    Differ(kernel_name(kernel), "chunked value", text);
        }
    return 0;
}
