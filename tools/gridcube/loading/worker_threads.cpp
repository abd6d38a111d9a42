// worker_threads.cpp - starting the window's workers on CPUs of their own,
// and joining them.
#include "worker_threads.h"

#include <new>

#include "load_window.h"

Workers::Workers(LoadWindow &w, int count) : window_(w) {
    if (count <= 0) return;
    slots_.reset(new (std::nothrow) Slot[static_cast<std::size_t>(count)]);
    if (!slots_) return;  // no workers; the writer reads level files itself
    count_ = static_cast<std::size_t>(count);
    CPU_ZERO(&allowed_);
    allowed_known_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0;
    // The CPUs of the set but the writer's, in order.
    int cpus[CPU_SETSIZE];
    int n = 0;
    if (allowed_known_) {
        const int writer = sched_getcpu();
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed_) && c != writer) cpus[n++] = c;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        slots_[i].owner = this;
        slots_[i].index = i;
        slots_[i].cpu = n > 0 ? cpus[i % static_cast<std::size_t>(n)] : -1;
    }
    start(0);
    start(1);
}

void Workers::join() {
    window_.stop();
    for (std::size_t i = 0; i < count_; ++i) {
        if (!slots_[i].started) continue;
        pthread_join(slots_[i].thread, nullptr);
        slots_[i].started = false;
    }
}

// On the thread that is worker i's parent.
void Workers::start(std::size_t i) {
    if (i >= count_) return;
    Slot &s = slots_[i];
    pthread_attr_t attr;
    if (s.cpu >= 0 && pthread_attr_init(&attr) == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(s.cpu, &one);
        const bool made =
            pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0 && pthread_create(&s.thread, &attr, run, &s) == 0;
        pthread_attr_destroy(&attr);
        if (made) {
            s.started = true;
            return;
        }
    }
    // Anywhere; or fewer threads, and the writer reads level files too.
    s.started = pthread_create(&s.thread, nullptr, run, &s) == 0;
}

void *Workers::run(void *slot) {
    const Slot &s = *static_cast<const Slot *>(slot);
    Workers &w = *s.owner;
    if (s.cpu >= 0) pthread_setaffinity_np(pthread_self(), sizeof w.allowed_, &w.allowed_);
    w.start(2 * s.index + 2);
    w.start(2 * s.index + 3);
    w.window_.work();
    return nullptr;
}
