// progress_line.cpp - the progress line on a terminal.
#include "progress_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "messages.h"

using v5d_internal::v5d_message_sink;
using v5d_internal::v5d_set_message_sink;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr char ERASE[] = "\r\033[K";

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

void Draw() {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const double mb = static_cast<double>(progress.bytes.load(std::memory_order_relaxed)) / 1e6;
    char left[32] = "--:--";
    if (progress.done > 0) {
        const long remaining = static_cast<long>(
            seconds / static_cast<double>(progress.done) * static_cast<double>(progress.total - progress.done) + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", remaining / 60, remaining % 60);
    }
    // Anything the library has buffered for the terminal goes out first, so
    // that the line is drawn after it.
    std::fflush(stdout);
    std::fprintf(stderr, "%sgridcube: %ld/%ld datasets, %.1f MB read, %.1f MB/s, %s left", ERASE, progress.done,
                 progress.total, mb, seconds > 0 ? mb / seconds : 0.0, left);
    std::fflush(stderr);
    progress.shown = true;
    progress.last_draw = now;
}

// The library's messages while the line is on: the line erased first, then
// the text where it went before.
void Message_Sink(const char *text, void *) {
    Progress_Erase();
    if (progress.old_sink)
        progress.old_sink(text, progress.old_context);
    else
        std::fputs(text, stdout);
}

}  // namespace

void Progress_Start(long datasets) {
    if (!isatty(STDERR_FILENO)) return;
    progress.on = true;
    progress.total = datasets;
    progress.done = 0;
    progress.start = Clock::now();
    progress.bytes.store(0, std::memory_order_relaxed);
    v5d_set_message_sink(Message_Sink, nullptr, &progress.old_sink, &progress.old_context);
    Draw();
}

bool Progress_On() { return progress.on; }

void Progress_Level_Read(const char *path) {
    if (!progress.on) return;
    struct stat st;
    if (stat(path, &st) == 0) progress.bytes.fetch_add(static_cast<long long>(st.st_size), std::memory_order_relaxed);
}

void Progress_Dataset_Done() {
    if (!progress.on) return;
    ++progress.done;
    Progress_Tick();
}

void Progress_Tick() {
    if (progress.on && Clock::now() - progress.last_draw >= REDRAW_INTERVAL) Draw();
}

void Progress_Erase() {
    if (!progress.shown) return;
    std::fputs(ERASE, stderr);
    std::fflush(stderr);
    progress.shown = false;
}

void Progress_Stop() {
    if (!progress.on) return;
    Progress_Erase();
    progress.on = false;
    v5d_set_message_sink(progress.old_sink, progress.old_context, nullptr, nullptr);
}
