// dataset_loading.h - one dataset as one thread loads, judges and writes
// it: its level files read in level order into its grid, the first failure
// in level order, then the library's write.  The window's threads read the
// same files ahead of the writer; the writer judges and writes what they
// read with the same functions, so that a run gives what one thread gives.
#ifndef GRIDCUBE_DATASET_LOADING_H
#define GRIDCUBE_DATASET_LOADING_H

#include "dataset_list.h"
#include "grid_shape.h"
#include "level_scan.h"
#include "load_failure.h"
#include "load_window.h"

// The level files of the file system, read with the level scanner.
LevelReader &level_files();

// What reading level k of a dataset gave, judged as one thread judges it:
// a failure that ends the run, or none.
LoadFailure judge_level(const GridShape &g, const LevelScan &scan, const Dataset *tv, long k, const LevelFile *fl);

// The judgement of a complete dataset of the window, as one thread judges
// it after reading the same files.
LoadFailure judge_window_dataset(const GridShape &g, const WindowSlot &s);

// Writes a complete dataset of the window as v5dWrite would: packed by the
// threads, with the scales and biases from the extremes that they found as
// they read its levels, through the library's write of a packed grid, which
// checks, reports and widens the variable's range as v5dWrite does; a
// dataset that was not packed (no place for it in the file, a variable that
// the library's record describes otherwise) by v5dWrite itself.
LoadFailure write_window_dataset(const GridShape &g, WindowSlot &s);

// One dataset on this thread: buffer made, level files read, grid written,
// buffer released.  No memory for the buffer ends the run with its message
// (OutOfMemory).
LoadFailure load_and_write_dataset(const GridShape &g, const Dataset *tv, long levels);

#endif
