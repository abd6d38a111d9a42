// thread_safety.h - a mutex that Clang's thread-safety analysis knows
// (-Wthread-safety), and the annotations that say which data it guards and
// which functions run with it held.  Other compilers see plain code.
#ifndef GRIDCUBE_THREAD_SAFETY_H
#define GRIDCUBE_THREAD_SAFETY_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define GRIDCUBE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define GRIDCUBE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) GRIDCUBE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY GRIDCUBE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) GRIDCUBE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) GRIDCUBE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) GRIDCUBE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) GRIDCUBE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) GRIDCUBE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) GRIDCUBE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

private:
    friend class MutexLock;
    std::mutex m_;
};

// Holds a Mutex for its lifetime, and waits on condition variables with it.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &m) ACQUIRE(m) : lock_(m.m_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    // The mutex is released while waiting and held again on return.
    void wait(std::condition_variable &cv) { cv.wait(lock_); }
    template <class Rep, class Period>
    void wait_for(std::condition_variable &cv, std::chrono::duration<Rep, Period> d) {
        cv.wait_for(lock_, d);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

#endif
