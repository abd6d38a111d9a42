// grid_loading.h - loading every dataset's level files into a grid and
// writing it, in list order, on one thread or on many.
#ifndef GRIDCUBE_GRID_LOADING_H
#define GRIDCUBE_GRID_LOADING_H

#include <vector>

#include "command_parser.h"
#include "dataset_list.h"
#include "load_failure.h"

// Loads and writes every dataset from `first` on, into the file that
// v5dCreate has made with the header's shape; levels_of_var gives the level
// count of each var number (at v - 1).  With threads above 1 the level
// files of the datasets ahead of the one being written are read on that
// many threads in all, and everything observable (the file, both streams,
// the result) is what one thread gives.  Returns what ended the run, or no
// failure.
LoadFailure load_and_write_grids(const Dataset *first, const HeaderValues &h, const std::vector<int> &levels_of_var,
                                 int threads);

// The threads to read level files on: the CPUs this process may run on (its
// affinity mask), at most 16, at least 1; 1 under a limit of the address
// space or the data segment.
int scan_thread_count();

#endif
