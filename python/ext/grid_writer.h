// grid_writer.h - the writer object: a new v5d file written one grid at a
// time, and the packed grid that the next grid is prepared in.
#ifndef GRIDCUBE_EXT_GRID_WRITER_H
#define GRIDCUBE_EXT_GRID_WRITER_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <vector>

#include "grid_packer.h"
#include "level_threads.h"
#include "v5d.h"

namespace py = pybind11;

namespace gridcube_ext {

// What a new file holds apart from its grids.
struct Description {
    int numtimes = 0, numvars = 0, nr = 0, nc = 0;
    std::vector<int> nl, lowlev;
    std::vector<std::string> names, units;
    std::vector<int> timestamps, datestamps;
    int compressmode = 2;
    int projection = 1;
    std::vector<float> proj_args;
    int vertical = 1;
    std::vector<float> vert_args;  // pressures in hPa for vertical system 3,
    bool vert_args_in_km = false;  // unless they are heights in km already
};

// Threads that share the packing of a large grid (default: up to 4).
int write_threads();
void set_write_threads(int n);

// One grid packed in the file's order with its scales, ready to be
// written: codes of the file's compression (1, 2 or 4 bytes a point).
struct PackedGrid {
    CodeBuffer codes;
    CodeBuffer work;  // the packing's working memory, a few levels (a grid when strided)
    float ga[MAXLEVELS] = {}, gb[MAXLEVELS] = {};
    float minval = 0, maxval = 0;  // the grid's extremes, for the file's value range
    int var = -1;                  // the variable packed for, -1 before any
};

// A v5d file being written.  The description is checked completely before
// the file is created; grids are then written one at a time.
class GridWriter {
public:
    GridWriter(const std::string &path, const Description &d);
    ~GridWriter();
    GridWriter(const GridWriter &) = delete;
    GridWriter &operator=(const GridWriter &) = delete;

    // data: (Nl[var], Nr, Nc) float32 or float64, any strides; NaN and
    // values of 1.0e30 or more are written as missing.
    void write(int time, int var, py::array data);
    // The two halves of write, so that the next grid can be packed while
    // this one is written: pack fills out (whose memory is kept for the
    // next grid) and needs no lock of the file.  The file gets the same
    // bytes as from v5dWriteGrid with the grid in the file's order.
    void pack(int var, py::array data, PackedGrid &out);
    void write_packed(int time, int var, PackedGrid &grid);
    void close();
    // Closes and removes the file: what an interrupted write leaves.
    void abort();
    bool closed() const { return record_ == nullptr; }
    const std::string &path() const { return path_; }

private:
    void check_var(int var) const;
    void check_time(int time) const;
    std::size_t grid_points(int var) const;
    // The source of a grid of variable var, after the checks of its shape
    // and type.
    v5d_internal::GridSource source_of(int var, py::array data) const;
    // Threads that pack a grid of variable var.
    std::size_t threads_for(int var) const;
    // write on one thread: the grid's extremes, then its codes a few levels
    // at a time, each written while it is in the cache.
    void write_streamed(int time, int var, py::array data, PackedGrid &grid);

    std::string path_;
    v5dstruct *record_ = nullptr;
    std::mutex mutex_;
    bool finished_ = false;    // closed with its header complete
    PackedGrid packed_;        // what write packs into, its memory kept for the next grid,
    std::mutex packed_mutex_;  // held while it does
};

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_GRID_WRITER_H
