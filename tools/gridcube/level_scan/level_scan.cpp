// level_scan.cpp - reading the numbers of one level file.
#include "level_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "level_scan_block.h"
#include "level_scan_number.h"
#include "level_scan_stream.h"

namespace {

// The bytes of a descriptor seen through a window that slides forward;
// [begin, filled) of data are the bytes not yet taken.
struct ReadWindow {
    int fd;
    std::unique_ptr<char[]> data;
    std::size_t capacity;
    std::size_t begin = 0;
    std::size_t filled = 0;
    long long base = 0;  // offset in the file of data[0]
    bool eof = false;

    ReadWindow(int descriptor, std::size_t chunk) : fd(descriptor), data(new char[chunk]), capacity(chunk) {}
};

// Moves the bytes not yet taken to the front, doubling the window when they
// fill it, and reads once more after them.
void read_more(ReadWindow &w) {
    if (w.begin > 0) {
        std::memmove(w.data.get(), w.data.get() + w.begin, w.filled - w.begin);
        w.base += static_cast<long long>(w.begin);
        w.filled -= w.begin;
        w.begin = 0;
    }
    if (w.filled == w.capacity) {
        std::unique_ptr<char[]> larger(new char[2 * w.capacity]);
        std::memcpy(larger.get(), w.data.get(), w.filled);
        w.data = std::move(larger);
        w.capacity *= 2;
    }
    ssize_t got;
    do {
        got = read(w.fd, w.data.get() + w.filled, w.capacity - w.filled);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        w.eof = true;
    else
        w.filled += static_cast<std::size_t>(got);
}

// Takes the white space at the window's start; false at the end of the file.
bool skip_space(ReadWindow &w) {
    for (;;) {
        const char *p = w.data.get();
        while (w.begin < w.filled && is_scan_space(static_cast<unsigned char>(p[w.begin]))) ++w.begin;
        if (w.begin < w.filled) return true;
        if (w.eof) return false;
        read_more(w);
    }
}

}  // namespace

LevelStreamScan scan_level_descriptor(int fd, int rows, int cols, float *out, std::size_t chunk,
                                      LevelScanKernel kernel) {
    const LevelBlockReader read_blocks = level_block_reader(kernel);
    LevelCursor cursor(out, rows, cols);
    ReadWindow w(fd, chunk > 0 ? chunk : 1);
    while (!cursor.Full()) {
        // The plain numbers that lie wholly in the window: many at a time
        // while the window has room, then one by one.
        const char *p = w.data.get() + w.begin;
        const char *const end = w.data.get() + w.filled;
        while (!cursor.Full()) {
            if (read_blocks) {
                p = read_blocks(p, end, cursor);
                if (cursor.Full()) break;
            }
            while (p < end && is_scan_space(static_cast<unsigned char>(*p))) ++p;
            float v;
            if (!scan_plain_number(p, end, w.eof, v, p)) break;
            cursor.store(v);
        }
        w.begin = static_cast<std::size_t>(p - w.data.get());
        if (cursor.Full()) break;

        // Any other number, or one that the window cuts.
        if (!skip_space(w)) break;
        const char *text = w.data.get() + w.begin;
        const char *next = nullptr;
        float v;
        const NumberScan s = scan_number(text, w.data.get() + w.filled, w.eof, &v, &next);
        if (s == NumberScan::need_more) {
            read_more(w);
            continue;
        }
        w.begin += static_cast<std::size_t>(next - text);
        if (s == NumberScan::failed) break;
        cursor.store(v);
    }
    // The blank of "%g " takes the white space after the last number too.
    if (cursor.count > 0 && cursor.Full()) skip_space(w);
    return LevelStreamScan{cursor.Stored(), w.base + static_cast<long long>(w.begin)};
}

namespace {

LevelScan scan_and_close(int fd, int rows, int cols, float *out) {
    const LevelStreamScan s = scan_level_descriptor(fd, rows, cols, out, kLevelReadChunk);
    close(fd);
    return LevelScan{true, s.converted};
}

}  // namespace

LevelScan scan_level_file(const char *path, int rows, int cols, float *out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LevelScan{false, 0, errno};
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return LevelScan{false, 0, EISDIR};
    }
    return scan_and_close(fd, rows, cols, out);
}

bool scan_regular_level_file(const char *path, int rows, int cols, float *out, LevelScan &scan) {
    // The path first: a FIFO or a device is never opened here, not even
    // without blocking (opening a device can do things of its own).
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // The path may have been replaced in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    scan = scan_and_close(fd, rows, cols, out);
    return true;
}
