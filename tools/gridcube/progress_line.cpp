// progress_line.cpp - the progress line on a terminal.
#include "progress_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "converter_messages.h"
#include "messages.h"

using v5d_internal::v5d_message_sink;
using v5d_internal::v5d_set_message_sink;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// The line's state: set up by the writer thread, read by it; the bytes are
// counted by every thread.
struct ProgressState {
    bool on = false;
    bool shown = false;
    long total = 0;
    long done = 0;
    Clock::time_point start, last_draw;
    std::atomic<long long> bytes{0};
    v5d_message_sink old_sink = nullptr;  // the thread's sink before the line's
    void *old_context = nullptr;
};

ProgressState progress;

void draw() {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const double mb = static_cast<double>(progress.bytes.load(std::memory_order_relaxed)) / 1e6;
    char left[32];
    std::snprintf(left, sizeof left, "%s", kProgressNoTimeLeft);
    if (progress.done > 0) {
        const long remaining = static_cast<long>(
            seconds / static_cast<double>(progress.done) * static_cast<double>(progress.total - progress.done) + 0.5);
        std::snprintf(left, sizeof left, kProgressTimeLeft, remaining / 60, remaining % 60);
    }
    // Anything the library has buffered for the terminal goes out first, so
    // that the line is drawn after it.
    std::fflush(stdout);
    std::fprintf(stderr, kProgressLine, kEraseLine, progress.done, progress.total, mb, seconds > 0 ? mb / seconds : 0.0,
                 left);
    std::fflush(stderr);
    progress.shown = true;
    progress.last_draw = now;
}

// The library's messages while the line is on: the line erased first, then
// the text where it went before.
void message_sink(const char *text, void *) {
    progress_erase();
    if (progress.old_sink)
        progress.old_sink(text, progress.old_context);
    else
        std::fputs(text, stdout);
}

}  // namespace

void progress_start(long datasets) {
    if (!isatty(STDERR_FILENO)) return;
    progress.on = true;
    progress.total = datasets;
    progress.done = 0;
    progress.start = Clock::now();
    progress.bytes.store(0, std::memory_order_relaxed);
    v5d_set_message_sink(message_sink, nullptr, &progress.old_sink, &progress.old_context);
    draw();
}

bool progress_on() { return progress.on; }

void progress_level_read(const char *path) {
    if (!progress.on) return;
    struct stat st;
    if (stat(path, &st) == 0) progress.bytes.fetch_add(static_cast<long long>(st.st_size), std::memory_order_relaxed);
}

void progress_dataset_done() {
    if (!progress.on) return;
    ++progress.done;
    progress_tick();
}

void progress_tick() {
    if (progress.on && Clock::now() - progress.last_draw >= kRedrawInterval) draw();
}

void progress_erase() {
    if (!progress.shown) return;
    std::fputs(kEraseLine, stderr);
    std::fflush(stderr);
    progress.shown = false;
}

void progress_stop() {
    if (!progress.on) return;
    progress_erase();
    progress.on = false;
    v5d_set_message_sink(progress.old_sink, progress.old_context, nullptr, nullptr);
}
