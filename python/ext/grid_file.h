// grid_file.h - the open-file object for reading v5d and comp5d files.
#ifndef GRIDCUBE_EXT_GRID_FILE_H
#define GRIDCUBE_EXT_GRID_FILE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <vector>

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
    // (len(levels), Nc, Nr): one level is Nc runs of Nr values, the file's
    // own order, so that out viewed as (levels, Nr, Nc) is a transpose and
    // nothing is copied.  Missing points become NaN.
    void read_levels(int time, int var, const std::vector<int> &levels, py::array out);
    // The whole grid as a (Nl, Nr, Nc) float32 view of such a buffer.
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

    std::string path_;
    v5dstruct *record_ = nullptr;
    std::mutex mutex_;  // held while the record or its file is used
};

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_GRID_FILE_H
