// grid_file.h - the open-file object for reading v5d and comp5d files.
#ifndef GRIDCUBE_EXT_GRID_FILE_H
#define GRIDCUBE_EXT_GRID_FILE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "level_reader.h"
#include "v5d.h"

namespace py = pybind11;

namespace gridcube_ext {

// Threads that share the expansion of a large read (default: up to 4).
int read_threads();
void set_read_threads(int n);

// One open v5d or comp5d file.  Every use of the record holds the file's
// own lock (a record serves one thread at a time) and runs without the GIL,
// so that threads reading different files work at once.
class GridFile {
public:
    explicit GridFile(const std::string &path);
    ~GridFile();
    GridFile(const GridFile &) = delete;
    GridFile &operator=(const GridFile &) = delete;

    void close();
    bool closed() const { return record_ == nullptr; }
    const std::string &path() const { return path_; }
    py::dict description();

    // Expands the given levels (0-based within the variable) of grid
    // (time, var) into out, a C-contiguous float32 array of shape
    // (len(levels), rows, cols): the window of that many rows from row0 and
    // columns from col0, rows north first as the dataset has them.  With
    // mask, missing points become NaN; without, they stay as the library
    // expands them (MISSING, or the value a 4-byte grid holds).
    void read_levels(int time, int var, const std::vector<int> &levels, py::array out, int row0, int col0, bool mask);
    // The same for several time steps at once into out of shape
    // (len(times), len(levels), rows, cols): one share of work among the
    // read threads.
    void read_steps(const std::vector<int> &times, int var, const std::vector<int> &levels, py::array out, int row0,
                    int col0, bool mask);
    // The whole grid as a C-contiguous (Nl, Nr, Nc) float32 array.
    py::array read_grid(int time, int var);
    // (ga, gb, codes) as stored: codes a (Nl, Nr, Nc) view, uint8, uint16
    // or float32 by the compression.
    py::tuple read_compressed(int time, int var);

private:
    struct GridShape {
        int nl, nr, nc, mode;
    };
    const v5dstruct &record() const;
    // The shape of grid (time, var) after checking both indices.
    GridShape grid_shape(int time, int var);
    // Raises what a read of grid (time, var) that gave ok came to, or
    // gives what the library said as a warning.
    void finish_read(int ok, const std::string &said, int time, int var) const;
    // Reads the window w of the given levels of the grids (t, var) for t in
    // times into dest, grid after grid; without the GIL.  1; 0 after a
    // failure the library reported in said, with its time in *failed_time;
    // -1 when the file is closed.
    int read_window(const std::vector<int> &times, int var, const std::vector<int> &levels, const LevelWindow &w,
                    bool mask, float *dest, std::string &said, int *failed_time);

    std::string path_;
    v5dstruct *record_ = nullptr;
    // Held while the record or its file is used: shared by reads that take
    // the grid's bytes with pread (the file's offset stays), exclusive for
    // every call of the library and for the close.
    std::shared_mutex mutex_;
};

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_GRID_FILE_H
