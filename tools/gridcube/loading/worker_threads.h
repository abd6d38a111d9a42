// worker_threads.h - the worker threads of the converter's window: started,
// each on a CPU of its own, and stopped and joined however the writer
// leaves, an exception included.
#ifndef GRIDCUBE_WORKER_THREADS_H
#define GRIDCUBE_WORKER_THREADS_H

#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <memory>

class LoadWindow;

// The threads start one another: the writer starts the first two and goes
// on to read, and worker i starts workers 2i + 2 and 2i + 3 before it works,
// so that the writer does not spend the start of the run making a thread
// for every CPU while the others contend with it for the process's memory
// map.  A slot is filled by its parent only, and the slots are joined in
// index order, each after its parent: the parent filled it before it
// started to work.
//
// Each worker is made on a CPU of the process's set, the writer's CPU
// skipped while there are others, one worker a CPU as far as they go: the
// kernel would otherwise often place a new thread on its parent's CPU,
// where it waits for its parent, or shares the CPU with it for much of the
// run while another CPU idles.  Once it runs, a worker may move to any CPU
// of the set again, so that a CPU that other work takes is left.  Where a
// thread cannot be made on its CPU it is made without one.
class Workers {
public:
    // `count` workers of the window (fewer where threads cannot be made;
    // then the writer reads level files too).
    Workers(LoadWindow &w, int count);
    ~Workers() { join(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;
    // Stops the workers and waits for them to end.
    void join();

private:
    struct Slot {
        Workers *owner = nullptr;
        std::size_t index = 0;
        pthread_t thread{};
        bool started = false;
        int cpu = -1;  // where it is made; -1: anywhere
    };
    static void *run(void *slot);
    void start(std::size_t i);

    LoadWindow &window_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t count_ = 0;
    cpu_set_t allowed_;  // the process's CPUs, when known
    bool allowed_known_ = false;
};

#endif
