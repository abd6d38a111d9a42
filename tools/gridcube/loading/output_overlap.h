// output_overlap.h - refusing an output file that is one of the run's own
// inputs, before anything is created.
#ifndef GRIDCUBE_OUTPUT_OVERLAP_H
#define GRIDCUBE_OUTPUT_OVERLAP_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "dataset_list.h"

// A file the run reads, known by its device and inode.
struct InputIdentity {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The identity of the file open on fd; unknown when fstat fails.
InputIdentity identify_open_file(int fd);

// When outputfilename names an existing regular file that is the command
// file (command_file, named commandfilename) or one of the level files that
// the run would read (the first data_levels[var - 1] files of every dataset
// whose var number lies within 1 to numvars), the message that refuses it,
// naming that input (the first level file in list and level order);
// otherwise an empty string.  Creating the output would empty that input.
std::string output_overlap_message(const std::string &outputfilename, const std::string &commandfilename,
                                   const InputIdentity &command_file, const Dataset *first_dataset,
                                   const std::vector<int> &data_levels, int numvars);

#endif
