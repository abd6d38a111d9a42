// messages.cpp - the one way out for the library's messages.
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace v5d_internal {

namespace {

// One sink per thread, so that two threads working on two files never see
// each other's messages.  Plain data with constant initialisation: no
// runtime support is needed for it.
thread_local v5d_message_sink tls_sink = nullptr;
thread_local void *tls_context = nullptr;

// Keeps errno as the failing call left it while a message about that call
// is written, so that the caller can still tell the system's reason.
struct ErrnoKept {
    int saved = errno;
    ~ErrnoKept() { errno = saved; }
};

}  // namespace

void v5d_set_message_sink(v5d_message_sink sink, void *context, v5d_message_sink *old_sink, void **old_context) {
    if (old_sink) *old_sink = tls_sink;
    if (old_context) *old_context = tls_context;
    tls_sink = sink;
    tls_context = context;
}

void v5d_printf(const char *format, ...) {
    const ErrnoKept kept;
    va_list args;
    va_start(args, format);
    if (!tls_sink) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    // Messages are short; a longer one is formatted into memory of its size.
    char local[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<unsigned>(n) < sizeof local) {
        tls_sink(local, tls_context);
    } else if (char *big = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1))) {
        std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
        tls_sink(big, tls_context);
        std::free(big);
    }
    va_end(again);
}

void v5d_puts(const char *text) {
    const ErrnoKept kept;
    if (tls_sink)
        tls_sink(text, tls_context);
    else
        std::fputs(text, stdout);
}

}  // namespace v5d_internal
