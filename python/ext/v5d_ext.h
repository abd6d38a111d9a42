// v5d_ext.h - the pieces of the Python extension _v5d: how the library's
// messages become exceptions and warnings, the open-file object for
// reading and the writer object.
#ifndef GRIDCUBE_V5D_EXT_H
#define GRIDCUBE_V5D_EXT_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "messages.h"
#include "v5d.h"

namespace py = pybind11;

namespace gridcube_ext {

// ---- messages ---------------------------------------------------------------

// Collects what the library says on this thread while the object lives:
// nothing reaches standard output.
class MessageCapture {
public:
    MessageCapture() : redirect_(append, &text_) {}
    // The collected text without its trailing line break.
    std::string text() const;

private:
    static void append(const char *piece, void *context);
    std::string text_;
    v5d_internal::V5dMessageRedirect redirect_;
};

// gridcube.V5dError (an OSError) and gridcube.V5dWarning (a UserWarning),
// made once when the module is loaded.
void register_errors(py::module_ &m);

// Raises V5dError with text, or with fallback when the library said nothing.
[[noreturn]] void raise_error(const std::string &text, const std::string &fallback);
// Raises V5dError as an OSError with errno and file name.
[[noreturn]] void raise_os_error(int error_number, const std::string &text, const std::string &path);
// Raises the OSError of errno (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raise_errno(int error_number, const std::string &path);
// Gives text, when there is any, as a V5dWarning.  Needs the GIL.
void warn(const std::string &text);

// Calls call() with mutex held and what the library says on the way
// collected in said, and returns its result; -1 without calling when
// record (looked at under the lock) is closed.  Runs without the GIL when
// the caller has released it.
template <class Call>
int call_with_record(std::mutex &mutex, v5dstruct *const &record, std::string &said, Call &&call) {
    const std::lock_guard<std::mutex> hold(mutex);
    if (!record) return -1;
    MessageCapture capture;
    const int ok = call();
    said = capture.text();
    return ok;
}

// ---- threads ----------------------------------------------------------------

// Grids of at least this many points have their levels shared among
// threads; smaller ones stay on the calling thread.
constexpr std::size_t kSharedFromPoints = std::size_t(1) << 20;

// Runs run(worker, first, last) over [0, n) in up to threads runs of whole
// levels, the calling thread taking the first one (worker 0) and a thread
// of its own each of the others (workers 1, 2, ...); returns when all are
// done.  Without a thread to be had the calling thread does that run too.
void share_levels(std::size_t n, std::size_t threads,
                  const std::function<void(std::size_t worker, std::size_t first, std::size_t last)> &run);

// ---- reading ----------------------------------------------------------------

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

// ---- writing ----------------------------------------------------------------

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

// Memory for the codes of a grid, not cleared: aligned to 2 MB and advised
// for huge pages when large, as numpy allocates a large array, so that it
// costs few page faults.  Kept while large enough for the next grid.
class CodeBuffer {
public:
    CodeBuffer() = default;
    ~CodeBuffer();
    CodeBuffer(const CodeBuffer &) = delete;
    CodeBuffer &operator=(const CodeBuffer &) = delete;
    // Room for bytes bytes (the old contents are not kept); throws
    // std::bad_alloc without it.
    void resize(std::size_t bytes);
    unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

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

    std::string path_;
    v5dstruct *record_ = nullptr;
    std::mutex mutex_;
    bool finished_ = false;    // closed with its header complete
    PackedGrid packed_;        // what write packs into, its memory kept for the next grid,
    std::mutex packed_mutex_;  // held while it does
};

}  // namespace gridcube_ext

#endif  // GRIDCUBE_V5D_EXT_H
