// grid_writer.cpp - writing a v5d file from Python, one grid at a time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "grid_packer.h"
#include "grid_writer.h"
#include "level_threads.h"
#include "message_capture.h"

namespace gridcube_ext {

using v5d_internal::GridPacker;
using v5d_internal::GridSource;
using v5d_internal::SourceType;
using v5d_internal::write_packed_grid;

namespace {

// The limits of the format, each checked with an error naming it.
void check_count(const char *what, long value, long lowest, long highest) {
    if (value < lowest || value > highest)
        throw py::value_error(std::string(what) + " " + std::to_string(value) + " outside " + std::to_string(lowest) +
                              ".." + std::to_string(highest) + " (the limit of the v5d format)");
}

void check_text(const char *what, const std::string &text, std::size_t longest) {
    if (text.size() > longest)
        throw py::value_error(std::string(what) + " '" + text + "' is longer than " + std::to_string(longest) +
                              " characters");
}

// Packs a grid where its values lie into out, the codes in the file's
// order, its levels shared among threads: the extremes of every level, the
// scales from them, then the codes of each level.  Each worker has a
// scratch area of its own.
void pack_where_it_lies(const GridPacker &packer, std::size_t threads, PackedGrid &out) {
    // ga and gb serve twice: the first pass leaves each level's extremes in them,
    // scales_from_extremes() turns these into scales and biases in place, and the second pass
    // packs with those. The steps cannot overlap, since the scales are worked out from the
    // extremes of all levels.
    const std::size_t levels = static_cast<std::size_t>(packer.levels());
    // Rounds up to a multiple of 64: 100 bytes become (100 + 63) & ~63 = 128.
    const std::size_t worker_bytes = (packer.scratch_bytes() + 63) & ~std::size_t(63);  // each part on 64 bytes
    // There is scratch for no more workers than levels, and the worker number indexes it, so
    // share_levels() must hand out numbers below that count.
    out.work.resize(std::max<std::size_t>(1, std::min(threads, levels)) * worker_bytes);
    unsigned char *scratch = out.work.data();
    share_levels(levels, threads, [&](std::size_t worker, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            packer.level_extremes(static_cast<int>(k), &out.ga[k], &out.gb[k], scratch + worker * worker_bytes);
    });
    packer.scales_from_extremes(out.ga, out.gb, &out.minval, &out.maxval);
    unsigned char *codes = out.codes.data();
    share_levels(levels, threads, [&](std::size_t worker, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            packer.pack_level(static_cast<int>(k), out.ga[k], out.gb[k], codes + k * packer.level_code_bytes(),
                              scratch + worker * worker_bytes);
    });
}

// Four threads at most, and no more than the CPUs the process may use: on
// one CPU, helpers started for every grid only take turns with the thread
// that started them.
std::atomic<int> packing_threads{static_cast<int>(std::min(4u, usable_cpus()))};

}  // namespace

int write_threads() { return packing_threads.load(); }

void set_write_threads(int n) {
    if (n < 1) throw py::value_error("write threads must be at least 1");
    packing_threads.store(n);
}

GridWriter::GridWriter(const std::string &path, const Description &d) : path_(path) {
    // The counts come first: sizes and loops below are built on them, and a negative one would
    // turn huge in the casts to size_t.
    check_count("number of variables", d.numvars, 1, MAXVARS);
    check_count("number of time steps", d.numtimes, 1, MAXTIMES);
    check_count("number of rows", d.nr, 2, MAXROWS);
    check_count("number of columns", d.nc, 2, MAXCOLUMNS);
    const auto nvars = static_cast<std::size_t>(d.numvars);
    const auto ntimes = static_cast<std::size_t>(d.numtimes);
    if (d.nl.size() != nvars || d.names.size() != nvars || (!d.lowlev.empty() && d.lowlev.size() != nvars) ||
        (!d.units.empty() && d.units.size() != nvars))
        throw py::value_error("nl, names, lowlev and units need one entry per variable");
    if (d.timestamps.size() != ntimes || d.datestamps.size() != ntimes)
        throw py::value_error("timestamps and datestamps need one entry per time step");
    if (d.proj_args.size() > MAXPROJARGS) throw py::value_error("at most 100 projection arguments");
    if (d.vert_args.size() > MAXVERTARGS) throw py::value_error("at most 101 vertical arguments");
    // top is one past the highest level that a variable reaches: lowest level 5 with 10 levels
    // makes 15. Vertical system 3 needs an argument for each level up to there, not just for the
    // largest count.
    int top = 0;
    for (std::size_t i = 0; i < nvars; ++i) {
        const int low = d.lowlev.empty() ? 0 : d.lowlev[i];
        check_count("number of levels", d.nl[i], 1, MAXLEVELS);
        check_count("lowest level", low, 0, MAXLEVELS - 1);
        check_count("lowest level + number of levels", low + d.nl[i], 1, MAXLEVELS);
        top = std::max(top, low + d.nl[i]);
        // Counted in bytes: nine leave room for the NUL in the ten-byte name fields, and the units
        // below likewise keep one byte for theirs.
        check_text("variable name", d.names[i], 9);
        if (d.names[i].empty()) throw py::value_error("variable names cannot be empty");
        if (!d.units.empty()) check_text("units", d.units[i], 19);
    }
    if (d.vertical == 3 && static_cast<int>(d.vert_args.size()) < top)
        throw py::value_error("vertical system 3 needs a pressure for each of the " + std::to_string(top) + " levels");

    // The record is a bare pointer until it is given to record_, so the checks that throw on bad
    // arguments come before it is made.
    v5dstruct *v = v5dNewStruct();
    if (!v) throw std::bad_alloc();
    // One ten-byte cell per variable, zero-filled so that each name ends in a NUL; variable 2
    // starts at byte 20.
    std::vector<char> names(nvars * 10, '\0');
    for (std::size_t i = 0; i < nvars; ++i) std::memcpy(&names[i * 10], d.names[i].data(), d.names[i].size());
    float proj[MAXPROJARGS] = {};
    float vert[MAXVERTARGS] = {};
    std::copy(d.proj_args.begin(), d.proj_args.end(), proj);
    std::copy(d.vert_args.begin(), d.vert_args.end(), vert);
    v5dCreateStruct(v, d.numtimes, d.numvars, d.nr, d.nc, d.nl.data(),
                    reinterpret_cast<const char(*)[10]>(names.data()), d.timestamps.data(), d.datestamps.data(),
                    d.compressmode, d.projection, proj, d.vertical, vert);
    // Must come after v5dCreateStruct, whose values it replaces. Pressures not above 1.0e-6 are
    // not converted and become height 0.
    if (d.vertical == 3) {
        // The record converts the pressures of the largest level count only;
        // variables above the lowest level use more of them.  Heights read
        // from a file are taken as they are, so that they come back exactly.
        for (int k = 0; k < static_cast<int>(d.vert_args.size()); ++k)
            v->VertArgs[k] = d.vert_args_in_km ? vert[k] : vert[k] > 1.0e-6f ? pressure_to_height(vert[k]) : 0.0f;
    }
    for (std::size_t i = 0; i < nvars; ++i) {
        if (!d.lowlev.empty()) v->LowLev[i] = d.lowlev[i];
        if (!d.units.empty()) std::strncpy(v->Units[i], d.units[i].c_str(), sizeof v->Units[i] - 1);
    }

    // Everything is judged before the file is touched.
    std::string said;
    int ok = 0;
    int create_errno = 0;
    {
        py::gil_scoped_release nogil;
        MessageCapture capture;
        if (v5dVerifyStruct(v)) {
            errno = 0;
            ok = v5dCreateFile(path.c_str(), v);
            create_errno = errno;
            // An open descriptor after a failure means that a file was begun, so it is closed and
            // removed; without one the path is left alone.
            if (!ok && v->FileDesc >= 0) {
                v5dCloseFile(v);
                ::unlink(path.c_str());
            }
        }
        said = capture.text();
    }
    if (!ok) {
        // record_ is not set yet and the destructor will not run, so the record is freed here
        // before anything is raised.
        v5dFreeStruct(v);
        // errno tells the reason only when the open failed; after other failures it may be left
        // from something unrelated, and the library's text is used alone.
        if (create_errno && said.find("open failed") != std::string::npos)
            raise_os_error(create_errno, said + ": " + std::strerror(create_errno), path);
        raise_error(said, "cannot create " + path);
    }
    record_ = v;
}

GridWriter::~GridWriter() {
    if (record_) {
        // The record is released but the file stays in place; removing it is left to abort().
        MessageCapture capture;
        v5dCloseFile(record_);
        v5dFreeStruct(record_);
    }
}

void GridWriter::check_var(int var) const {
    // Has to run before check_time() and grid_points(), which use record_ without a test for null.
    if (!record_) throw py::value_error("writing to a closed v5d writer: " + path_);
    if (var < 0 || var >= record_->NumVars)
        throw py::index_error("variable " + std::to_string(var) + " outside 0.." +
                              std::to_string(record_->NumVars - 1));
}

void GridWriter::check_time(int time) const {
    if (time < 0 || time >= record_->NumTimes)
        throw py::index_error("time step " + std::to_string(time) + " outside 0.." +
                              std::to_string(record_->NumTimes - 1));
}

std::size_t GridWriter::grid_points(int var) const {
    // Widened before the product, which could exceed an int.
    return static_cast<std::size_t>(record_->Nl[var]) * static_cast<std::size_t>(record_->Nr) *
           static_cast<std::size_t>(record_->Nc);
}

GridSource GridWriter::source_of(int var, py::array data) const {
    check_var(var);
    const int nl = record_->Nl[var], nr = record_->Nr, nc = record_->Nc;
    if (data.ndim() != 3 || data.shape(0) != nl || data.shape(1) != nr || data.shape(2) != nc)
        throw py::value_error("grid of variable " + std::to_string(var) + " must have the shape (" +
                              std::to_string(nl) + ", " + std::to_string(nr) + ", " + std::to_string(nc) + ")");
    const bool is_float = py::isinstance<py::array_t<float>>(data);
    const bool is_double = py::isinstance<py::array_t<double>>(data);
    if (!is_double && !is_float) throw py::type_error("grids must be float32 or float64 arrays");
    // Values of 1.0e30 or more and NaN are missing, whatever the mode.
    GridSource source;
    // Borrowed from the array, which has to outlive the source; the callers hold data by value
    // until their packing is done.
    source.base = data.data();
    // Numpy strides are in bytes and need not be those of a contiguous array, so a transposed or
    // sliced grid is read without a copy. A contiguous float32 grid with 3 rows and 4 columns has
    // 48, 16 and 4.
    source.level_stride = data.strides(0);
    source.row_stride = data.strides(1);
    source.column_stride = data.strides(2);
    source.type = is_double ? SourceType::Float64 : SourceType::Float32;
    source.mark_missing = true;
    return source;
}

std::size_t GridWriter::threads_for(int var) const {
    return grid_points(var) < kSharedFromPoints ? 1 : static_cast<std::size_t>(std::max(1, packing_threads.load()));
}

void GridWriter::pack(int var, py::array data, PackedGrid &out) {
    const GridSource source = source_of(var, data);
    const GridPacker packer(record_->Nr, record_->Nc, record_->Nl[var], record_->CompressMode, source);
    const std::size_t threads = threads_for(var);
    py::gil_scoped_release nogil;
    // Stays -1 until the codes are complete: should the packing throw, write_packed() refuses the
    // half-filled grid, because a checked var is at least 0.
    out.var = -1;
    out.codes.resize(packer.code_bytes());
    pack_where_it_lies(packer, threads, out);
    out.var = var;
}

namespace {

// A grid packed a few levels at a time as it is written, on one thread.
struct LevelFill {
    // Only borrowed: the packer, the grid and the scratch have to live until the library's write
    // returns.
    const GridPacker &packer;
    const PackedGrid &grid;
    unsigned char *scratch;

    static void fill(void *context, int first, int count, void *buffer) {
        // Levels go back to back from the start of buffer: for first = 6 and count = 3, levels 6,
        // 7 and 8 land at 0, 1 and 2 times level_code_bytes().
        const auto &f = *static_cast<const LevelFill *>(context);
        unsigned char *out = static_cast<unsigned char *>(buffer);
        for (int k = first; k < first + count; ++k, out += f.packer.level_code_bytes())
            f.packer.pack_level(k, f.grid.ga[k], f.grid.gb[k], out, f.scratch);
    }
};

// The codes written at a time: a few levels that stay in the cache
// between their packing and their write.
constexpr std::size_t kStreamedBytes = std::size_t(512) << 10;

}  // namespace

void GridWriter::write_streamed(int time, int var, py::array data, PackedGrid &grid) {
    const GridSource source = source_of(var, data);
    const GridPacker packer(record_->Nr, record_->Nc, record_->Nl[var], record_->CompressMode, source);
    const std::size_t level_bytes = packer.level_code_bytes();
    // As many levels as fit in kStreamedBytes, at least one and at most all: levels of 60000 bytes
    // give 524288 / 60000 = 8 per write, and a level of 1 MiB gives 0, raised to 1.
    const int per_write = static_cast<int>(std::clamp<std::size_t>(
        kStreamedBytes / std::max<std::size_t>(1, level_bytes), 1, static_cast<std::size_t>(packer.levels())));
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        // The codes do not go into grid.codes here, so the grid is marked as holding none and
        // write_packed() will not take it.
        grid.var = -1;
        const std::size_t scratch_bytes = (packer.scratch_bytes() + 63) & ~std::size_t(63);
        grid.work.resize(scratch_bytes + level_bytes * static_cast<std::size_t>(per_write));
        unsigned char *scratch = grid.work.data();
        // The levels are gone through once for their extremes before any is packed, as the scales
        // depend on the whole grid and stand ahead of the codes in the record.
        for (int k = 0; k < packer.levels(); ++k) packer.level_extremes(k, &grid.ga[k], &grid.gb[k], scratch);
        packer.scales_from_extremes(grid.ga, grid.gb, &grid.minval, &grid.maxval);
        LevelFill fill{packer, grid, scratch};
        // Packing happens inside this call, so the file's lock is held through it, unlike in
        // pack(), which works before the lock is taken.
        ok = call_with_record(mutex_, record_, said, [&] {
            return v5d_internal::write_packed_grid_by_levels(record_, time, var, grid.ga, grid.gb, grid.minval,
                                                             grid.maxval, level_bytes, per_write,
                                                             scratch + scratch_bytes, &LevelFill::fill, &fill);
        });
    }
    // The record was open when source_of() checked it, but another thread may have closed it while
    // the GIL was released.
    if (ok < 0) throw py::value_error("writing to a closed v5d writer: " + path_);
    if (!ok)
        raise_error(said,
                    "writing grid (" + std::to_string(time) + ", " + std::to_string(var) + ") to " + path_ + " failed");
}

void GridWriter::write_packed(int time, int var, PackedGrid &grid) {
    check_var(var);
    check_time(time);
    // The size test catches a grid packed for another shape or compression; CompressMode is also
    // the number of bytes per code.
    if (grid.var != var || grid.codes.size() != grid_points(var) * static_cast<std::size_t>(record_->CompressMode))
        throw py::value_error("a packed grid is written as the variable it was packed for");
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        // v5dWriteGrid's checks, range update and record.
        ok = call_with_record(mutex_, record_, said, [&] {
            return write_packed_grid(record_, time, var, grid.ga, grid.gb, grid.minval, grid.maxval, grid.codes.data());
        });
    }
    if (ok < 0) throw py::value_error("writing to a closed v5d writer: " + path_);
    if (!ok)
        raise_error(said,
                    "writing grid (" + std::to_string(time) + ", " + std::to_string(var) + ") to " + path_ + " failed");
}

void GridWriter::write(int time, int var, py::array data) {
    check_var(var);
    check_time(time);
    // The writer's own packed grid, or one of this call when another
    // thread writes with it.
    std::unique_lock<std::mutex> own(packed_mutex_, std::try_to_lock);
    std::unique_ptr<PackedGrid> local;
    // Waiting would be done with the GIL held, while the thread that owns packed_ needs the GIL to
    // finish: neither could go on. A separate grid costs memory instead.
    if (!own.owns_lock()) local = std::make_unique<PackedGrid>();
    PackedGrid &grid = local ? *local : packed_;
    if (threads_for(var) == 1) {
        // Packed on this thread: each few levels written as they are made.
        write_streamed(time, var, data, grid);
        return;
    }
    // Packing runs without the file's lock, so threads writing different grids pack at once and
    // take turns only for the write.
    pack(var, data, grid);
    write_packed(time, var, grid);
}

void GridWriter::close() {
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        ok = call_with_record(mutex_, record_, said, [&] {
            const int closed = v5dCloseFile(record_);
            v5dFreeStruct(record_);
            record_ = nullptr;
            // Set only when the library reports a good close; abort() then leaves the file.
            finished_ = closed != 0;
            return closed;
        });
    }
    if (!ok) raise_error(said, "closing " + path_ + " failed");
}

void GridWriter::abort() {
    py::gil_scoped_release nogil;
    // Taken after the GIL is released, so that waiting for a write to end does not hold up the
    // other Python threads.
    const std::lock_guard<std::mutex> hold(mutex_);
    if (record_) {
        MessageCapture capture;
        v5dCloseFile(record_);
        v5dFreeStruct(record_);
        record_ = nullptr;
    }
    // After a failed close the record is gone but finished_ is false, so the file is still removed
    // here.
    if (!finished_) ::unlink(path_.c_str());
    finished_ = false;
}

}  // namespace gridcube_ext
