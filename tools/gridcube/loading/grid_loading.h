// grid_loading.h - loading every dataset's level files into a grid and
// writing it with v5dWrite, in list order.
#ifndef GRIDCUBE_GRID_LOADING_H
#define GRIDCUBE_GRID_LOADING_H

#include <string>
#include <vector>

#include "command_parser.h"

// Loads and writes every dataset from ps.list.tv_head on, into the file that
// v5dCreate has made; DataLevels gives the level count of each var number.
// With threads above 1 the level files of the datasets ahead of the one
// being written are read on that many threads in all, and everything
// observable (the file, both streams, the result) is what one thread gives.
// Returns the error message that ends the run, or an empty string.
std::string Load_And_Write_Grids(ParserState &ps, const std::vector<int> &DataLevels, const std::string &outputfilename,
                                 int threads);

// The threads to read level files on: the CPUs this process may run on (its
// affinity mask), at most 16, at least 1; 1 under a limit of the address
// space or the data segment.
int Scan_Thread_Count();

#endif
