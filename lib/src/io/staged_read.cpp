// staged_read.cpp - long runs of file-order words read through a staging
// buffer into memory in host order, on the calling thread alone or with a
// thread of its own that makes the reads (see staged_read.h).
#include "staged_read.h"

#include "binio.h"
#include "cpu_features.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace v5d_internal {

namespace {

// A piece: a quarter of a core's second-level cache, so that what a read
// brings is still there when it is converted, and at least 64 KB so that
// the system calls stay few.
std::size_t piece_bytes() {
    std::size_t bytes = level2_cache_bytes() / 4;
    if (bytes < (std::size_t{64} << 10)) bytes = std::size_t{64} << 10;
    if (bytes > (std::size_t{1} << 20)) bytes = std::size_t{1} << 20;
    return bytes & ~std::size_t{63};
}

// The pieces in staging at once when a thread reads ahead: one being
// converted, one being read, one to spare.
constexpr int kSlots = 3;

// The bytes of a piece that came short, as read, then the result.
int came_short(unsigned char *out, const unsigned char *staging, ssize_t got) {
    if (got > 0) std::memcpy(out, staging, static_cast<std::size_t>(got));
    return 0;
}

// Every piece on the calling thread, through one staging piece.
int read_alone(int fd, unsigned char *out, std::size_t total, unsigned char *staging, std::size_t piece) {
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = total - done < piece ? total - done : piece;
        const ssize_t got = read(fd, staging, n);
        if (got != static_cast<ssize_t>(n)) return came_short(out + done, staging, got);
        stream_to_file_order32(staging, out + done, n / 4);
        done += n;
    }
    return 1;
}

// What the reading thread and the calling thread share.  Each count is
// written by one side only, under the lock, and read by both.
struct Pipeline {
    int fd;
    std::size_t total, piece, pieces;
    unsigned char *slots;
    std::size_t read_count;       // reader: pieces whole in their slots
    std::size_t converted_count;  // caller: pieces converted, their slots free
    int stopped;                  // reader: piece read_count came short
    ssize_t short_got;            // what that read returned
    int read_errno;
    pthread_mutex_t lock;
    pthread_cond_t changed;
};

std::size_t load(const std::size_t &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

// Waits until ready() holds: a short spin first, as the other side is
// usually a piece's time away, then asleep until the other side signals.
template <class Ready>
void wait_until(Pipeline &p, Ready ready) {
    for (int spin = 0; spin < 1024; spin++) {
        if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    pthread_mutex_lock(&p.lock);
    while (!ready()) pthread_cond_wait(&p.changed, &p.lock);
    pthread_mutex_unlock(&p.lock);
}

void publish(Pipeline &p, std::size_t &word, std::size_t value) {
    pthread_mutex_lock(&p.lock);
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&p.changed);
    pthread_mutex_unlock(&p.lock);
}

// The reading thread: the pieces in file order, each into a free slot.
void *read_pieces(void *arg) {
    Pipeline &p = *static_cast<Pipeline *>(arg);
    for (std::size_t k = 0; k < p.pieces; k++) {
        wait_until(p, [&] { return load(p.converted_count) + kSlots > k; });
        const std::size_t at = k * p.piece;
        const std::size_t n = p.total - at < p.piece ? p.total - at : p.piece;
        const ssize_t got = read(p.fd, p.slots + (k % kSlots) * p.piece, n);
        if (got != static_cast<ssize_t>(n)) {
            const int error = errno;
            pthread_mutex_lock(&p.lock);
            p.short_got = got;
            p.read_errno = error;
            __atomic_store_n(&p.stopped, 1, __ATOMIC_RELEASE);
            pthread_cond_broadcast(&p.changed);
            pthread_mutex_unlock(&p.lock);
            return nullptr;
        }
        publish(p, p.read_count, k + 1);
    }
    return nullptr;
}

// Whether the process may run on two processors or more.
bool two_processors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

// The pieces read on a thread of their own and converted here, the piece
// before the one being read; -1 when the thread could not be started
// (nothing read).
int read_pipelined(int fd, unsigned char *out, std::size_t total, unsigned char *slots, std::size_t piece) {
    Pipeline p{};
    p.fd = fd;
    p.total = total;
    p.piece = piece;
    p.pieces = (total + piece - 1) / piece;
    p.slots = slots;
    if (pthread_mutex_init(&p.lock, nullptr) != 0) return -1;
    if (pthread_cond_init(&p.changed, nullptr) != 0) {
        pthread_mutex_destroy(&p.lock);
        return -1;
    }
    // The thread takes no signal: the program's handlers run where they did.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t reader;
    const bool started = pthread_create(&reader, nullptr, read_pieces, &p) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    int ok = started ? 1 : -1;
    for (std::size_t k = 0; started && k < p.pieces; k++) {
        wait_until(p, [&] { return load(p.read_count) > k || __atomic_load_n(&p.stopped, __ATOMIC_ACQUIRE) != 0; });
        if (load(p.read_count) <= k) {
            ok = 0;
            break;
        }
        const std::size_t at = k * piece;
        const std::size_t n = total - at < piece ? total - at : piece;
        stream_to_file_order32(slots + (k % kSlots) * piece, out + at, n / 4);
        publish(p, p.converted_count, k + 1);
    }
    if (started) pthread_join(reader, nullptr);
    if (ok == 0) {
        const std::size_t k = p.read_count;
        came_short(out + k * piece, slots + (k % kSlots) * piece, p.short_got);
        errno = p.read_errno;
    }
    pthread_cond_destroy(&p.changed);
    pthread_mutex_destroy(&p.lock);
    return ok;
}

}  // namespace

bool staged_reads_available() { return streaming_file_order32(); }

int read_words_staged(int fd, void *out, std::size_t bytes) {
    const std::size_t piece = piece_bytes();
    auto *dest = static_cast<unsigned char *>(out);
    if (bytes > piece && two_processors()) {
        auto *slots = static_cast<unsigned char *>(std::malloc(kSlots * piece));
        if (slots != nullptr) {
            const int ok = read_pipelined(fd, dest, bytes, slots, piece);
            if (ok >= 0) {
                std::free(slots);
                return ok;
            }
            const int ok_alone = read_alone(fd, dest, bytes, slots, piece);
            std::free(slots);
            return ok_alone;
        }
    }
    auto *staging = static_cast<unsigned char *>(std::malloc(piece));
    if (staging == nullptr) return -1;
    const int ok = read_alone(fd, dest, bytes, staging, piece);
    std::free(staging);
    return ok;
}

}  // namespace v5d_internal
