// read_pool.h - the threads that share the levels of a large read.
//
// A read of one grid hands its levels to a few threads that live as long
// as the process, so that each keeps its working memory from one grid to
// the next (a thread made for each read would fault its memory in again
// every time).
#ifndef GRIDCUBE_EXT_READ_POOL_H
#define GRIDCUBE_EXT_READ_POOL_H

#include <cstddef>
#include <functional>

namespace gridcube_ext {

// Runs work(i) once for each i in [0, n): on the calling thread and on up
// to threads - 1 threads of the pool, each taking the next index as it
// becomes free (a thread that the system holds back delays no one); returns
// when all are done.  While another read uses the pool, or when no thread
// can be had, the calling thread does all of the work.
void run_on_read_threads(std::size_t n, std::size_t threads, const std::function<void(std::size_t)> &work);

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_READ_POOL_H
