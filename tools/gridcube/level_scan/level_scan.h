// level_scan.h - reading the numbers of one level file.
#ifndef GRIDCUBE_LEVEL_SCAN_H
#define GRIDCUBE_LEVEL_SCAN_H

// What reading one level file gave.
struct LevelScan {
    bool opened;     // false when the file could not be opened for reading
    long converted;  // numbers stored before the first that could not be read;
                     // rows * cols when the whole level was read
    int error = 0;   // when not opened: the system's reason (EISDIR for a directory)
};

// Opens the level file at path and reads rows * cols numbers from it, row by
// row and within a row column by column, each exactly as fscanf with "%g "
// stores it in a float (the same bits and the same stopping point), stopping
// at the first number that cannot be read.  Number n of the file (n = r * cols
// + c) is stored at out[r + rows * c], so out is the level's slice of a grid
// in grid-array order.  Anything after the last number needed is ignored.
// The file is closed before the call returns.  A directory counts as a file
// that cannot be opened (error EISDIR).  The open blocks as open(2) does: on
// a FIFO until a writer comes.
LevelScan scan_level_file(const char *path, int rows, int cols, float *out);

// The same for a regular file only, opened without blocking: false, with
// nothing read and no descriptor left open, when the path is not a regular
// file or the open fails for any reason (no descriptor left, say), so that
// the caller can leave the file to the one thread that opens level files
// the way a run on one thread does.
bool scan_regular_level_file(const char *path, int rows, int cols, float *out, LevelScan &scan);

#endif
