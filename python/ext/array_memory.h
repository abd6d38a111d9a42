// array_memory.h - where the numpy arrays that the writing threads make
// get their memory: large ones mapped for themselves and given back to the
// system when freed, so that grids made and freed on many threads do not
// leave the memory of each thread's heap grown behind them.
#ifndef GRIDCUBE_EXT_ARRAY_MEMORY_H
#define GRIDCUBE_EXT_ARRAY_MEMORY_H

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace gridcube_ext {

// Loads numpy's C interface; once, when the module is loaded.
void init_array_memory();

// From now on, numpy arrays made in the calling thread's context map
// arrays of 1 MiB or more for themselves (small ones come from malloc as
// before); each array keeps the allocator it was made with, wherever it
// is freed.
void map_large_arrays();

// on: until the matching call with off, the last few mappings freed are
// kept and reused for arrays of about their size (calls nest, across
// threads); off: when no caller asks any longer, those kept are unmapped.
void keep_freed_arrays(bool on);

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_ARRAY_MEMORY_H
