// load_failure.h - what ended the loading of the grids, as a value: the
// operation that failed and what it knew (the system's errno, the level,
// the level file), so that the export, which alone knows the output file's
// name, formats the message once.
#ifndef GRIDCUBE_LOAD_FAILURE_H
#define GRIDCUBE_LOAD_FAILURE_H

#include "dataset_list.h"

struct LoadFailure {
    enum class Kind {
        kNone,
        kLevelFileMissing,    // the dataset has fewer level files than levels
        kLevelFileNotOpened,  // open of level file `level` failed (errno `error`, 0: not said)
        kLevelUnreadable,     // level `level` could not be read from the number at `row`, `column` on
        kLibraryWriteFailed,  // the library's `operation` failed (errno `error`, 0: none set)
    };
    Kind kind = Kind::kNone;
    const Dataset *dataset = nullptr;
    const LevelFile *file = nullptr;  // kLevelFileNotOpened
    long level = 0;
    long row = 0, column = 0;  // kLevelUnreadable
    int error = 0;
    const char *operation = nullptr;  // kLibraryWriteFailed: "v5dWrite"

    bool failed() const { return kind != Kind::kNone; }
};

#endif
