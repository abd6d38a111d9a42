// program_start.h - what every program of the package does first, before it
// opens anything.
#ifndef GRIDCUBE_PROGRAM_START_H
#define GRIDCUBE_PROGRAM_START_H

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed (for
// reading on 0, for writing on 1 and 2), so that no file the program opens
// later lands on one of them and gets its messages written into it.  False
// when one of them stays closed (no /dev/null to open).
bool open_standard_descriptors();

// Ignores SIGXFSZ, so that a write beyond the file-size limit fails with
// EFBIG, which the program reports, instead of killing the process.
void ignore_file_size_signal();

#endif
