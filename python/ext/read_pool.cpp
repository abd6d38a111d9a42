// read_pool.cpp - long-lived threads for the levels of large reads (see
// read_pool.h).
#include "read_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace gridcube_ext {

namespace {

// The pool's one job at a time: helpers join it while it admits them and
// take indices until none is left.
struct Pool {
    std::mutex running;  // held by the read that uses the pool
    std::mutex m;
    std::condition_variable work_ready, work_done;
    std::size_t helpers = 0;  // threads started
    std::uint64_t generation = 0;
    const std::function<void(std::size_t)> *job = nullptr;
    std::size_t n = 0;
    std::atomic<std::size_t> next{0};
    std::size_t admitted = 0, joined = 0, active = 0;

    void helper() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            work_ready.wait(lock, [&] { return generation != seen && joined < admitted; });
            seen = generation;
            ++joined;
            ++active;
            const auto *work = job;
            const std::size_t count = n;
            lock.unlock();
            for (std::size_t i; (i = next.fetch_add(1)) < count;) (*work)(i);
            lock.lock();
            if (--active == 0) work_done.notify_all();
        }
    }
};

// Never destroyed: its threads wait for work until the process ends.  A
// child of fork has none of them, and the locks may have been held by one:
// it starts a pool of its own.
std::atomic<Pool *> pool{nullptr};
std::once_flag fork_handler;

Pool &the_pool() {
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, [] { pool.store(nullptr); }); });
    Pool *p = pool.load();
    if (!p) {
        auto *made = new Pool;
        if (pool.compare_exchange_strong(p, made))
            p = made;
        else
            delete made;  // another thread's came first
    }
    return *p;
}

}  // namespace

void run_on_read_threads(std::size_t n, std::size_t threads, const std::function<void(std::size_t)> &work) {
    if (threads > n) threads = n;
    Pool &p = the_pool();
    std::unique_lock<std::mutex> own(p.running, std::try_to_lock);
    if (threads <= 1 || !own.owns_lock()) {
        for (std::size_t i = 0; i < n; ++i) work(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(p.m);
        while (p.helpers < threads - 1) {
            try {
                std::thread(&Pool::helper, &p).detach();
            } catch (const std::system_error &) {
                break;  // fewer helpers: the work is the same
            }
            ++p.helpers;
        }
        p.job = &work;
        p.n = n;
        p.next.store(0);
        p.admitted = threads - 1;
        p.joined = 0;
        ++p.generation;
    }
    p.work_ready.notify_all();
    for (std::size_t i; (i = p.next.fetch_add(1)) < n;) work(i);
    std::unique_lock<std::mutex> lock(p.m);
    p.admitted = p.joined;  // no helper joins late
    p.work_done.wait(lock, [&] { return p.active == 0; });
    p.job = nullptr;
}

}  // namespace gridcube_ext
