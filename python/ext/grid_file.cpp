// grid_file.cpp - an open v5d or comp5d file for Python: its description
// and its grids, expanded or packed.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "grid_file.h"
#include "level_threads.h"
#include "message_capture.h"

namespace gridcube_ext {

namespace {

// Text of a fixed-size field: the bytes before the first NUL (all of them
// when there is none), without trailing blanks.
std::string field_text(const char *field, std::size_t size) {
    std::size_t n = strnlen(field, size);
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(field, n);
}

py::str latin1(const std::string &s) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

// Missing points (1.0e30 or more) of one expanded level become NaN.
void missing_to_nan(float *values, std::size_t n) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) values[i] = values[i] >= 1.0e30f ? nan : values[i];
}

// Expands one level of n packed points with its scale and bias, missing
// points as NaN.  Expansion is point by point with the level's own rules,
// so the level goes through the library in pieces that stay in the first
// cache level while their missing points are marked.
void expand_level(const unsigned char *codes, std::size_t n, int mode, float ga, float gb, float *out) {
    constexpr std::size_t kPiece = 8192;
    for (std::size_t start = 0; start < n; start += kPiece) {
        const int count = static_cast<int>(std::min(kPiece, n - start));
        v5dDecompressGrid(count, 1, 1, mode, codes + start * static_cast<std::size_t>(mode), &ga, &gb, out + start);
        missing_to_nan(out + start, static_cast<std::size_t>(count));
    }
}

std::atomic<int> expansion_threads{static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())))};

// Expands the levels asked for into dest, one level after another; a large
// request is shared among up to expansion_threads threads (expansion works
// on its arguments only), each taking a run of whole levels.
void expand_levels(const unsigned char *packed, const std::vector<int> &levels, std::size_t level_points, int mode,
                   const float *ga, const float *gb, float *dest) {
    const auto run = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const int k = levels[i];
            expand_level(packed + static_cast<std::size_t>(k) * level_points * static_cast<std::size_t>(mode),
                         level_points, mode, ga[k], gb[k], dest + i * level_points);
        }
    };
    const std::size_t n = levels.size();
    const std::size_t threads =
        n * level_points < kSharedFromPoints ? 1 : static_cast<std::size_t>(std::max(1, expansion_threads.load()));
    share_levels(n, threads, [&](std::size_t, std::size_t first, std::size_t last) { run(first, last); });
}

}  // namespace

int read_threads() { return expansion_threads.load(); }

void set_read_threads(int n) {
    if (n < 1) throw py::value_error("read threads must be at least 1");
    expansion_threads.store(n);
}

GridFile::GridFile(const std::string &path) : path_(path) {
    v5dstruct *v = nullptr;
    int open_errno = 0;
    std::string said;
    {
        py::gil_scoped_release nogil;
        MessageCapture capture;
        errno = 0;
        v = v5dOpenFile(path.c_str(), nullptr);
        open_errno = errno;
        said = capture.text();
    }
    if (!v) {
        if (said.empty()) raise_errno(open_errno ? open_errno : EIO, path);
        raise_error(said, "");
    }
    record_ = v;
    warn(said);
}

GridFile::~GridFile() {
    if (record_) {
        MessageCapture capture;
        v5dCloseFile(record_);
        v5dFreeStruct(record_);
    }
}

void GridFile::close() {
    std::string said;
    int ok = 1;
    {
        py::gil_scoped_release nogil;
        ok = call_with_record(mutex_, record_, said, [&] {
            const int closed = v5dCloseFile(record_);
            v5dFreeStruct(record_);
            record_ = nullptr;
            return closed;
        });
    }
    if (!ok) raise_error(said, "closing " + path_ + " failed");
}

const v5dstruct &GridFile::record() const {
    if (!record_) throw py::value_error("I/O operation on a closed v5d file: " + path_);
    return *record_;
}

GridFile::GridShape GridFile::grid_shape(int time, int var) {
    // Under the file's lock: a close on another thread cannot take the
    // record away while it is looked at.
    const std::lock_guard<std::mutex> hold(mutex_);
    const v5dstruct &v = record();
    if (time < 0 || time >= v.NumTimes)
        throw py::index_error("time step " + std::to_string(time) + " outside 0.." + std::to_string(v.NumTimes - 1));
    if (var < 0 || var >= v.NumVars)
        throw py::index_error("variable " + std::to_string(var) + " outside 0.." + std::to_string(v.NumVars - 1));
    if (v.Nl[var] < 1 || v.Nl[var] > MAXLEVELS || v.Nr < 1 || v.Nc < 1)
        raise_error("", "grid of variable " + std::to_string(var) + " has a bad size in " + path_);
    return GridShape{v.Nl[var], v.Nr, v.Nc, v.CompressMode};
}

void GridFile::finish_read(int ok, const std::string &said, int time, int var) const {
    if (ok < 0) throw py::value_error("I/O operation on a closed v5d file: " + path_);
    if (!ok)
        raise_error(said,
                    "reading grid (" + std::to_string(time) + ", " + std::to_string(var) + ") of " + path_ + " failed");
    warn(said);
}

py::dict GridFile::description() {
    const std::lock_guard<std::mutex> hold(mutex_);
    const v5dstruct &v = record();
    const int nvars = std::min(std::max(v.NumVars, 0), MAXVARS);
    const int ntimes = std::min(std::max(v.NumTimes, 0), MAXTIMES);
    py::list nl, lowlev, names, units, minval, maxval, timestamps, datestamps, proj_args, vert_args;
    for (int i = 0; i < nvars; ++i) {
        nl.append(v.Nl[i]);
        lowlev.append(v.LowLev[i]);
        names.append(latin1(field_text(v.VarName[i], sizeof v.VarName[i])));
        units.append(latin1(field_text(v.Units[i], sizeof v.Units[i])));
        minval.append(v.MinVal[i]);
        maxval.append(v.MaxVal[i]);
    }
    for (int t = 0; t < ntimes; ++t) {
        timestamps.append(v.TimeStamp[t]);
        datestamps.append(v.DateStamp[t]);
    }
    for (float a : v.ProjArgs) proj_args.append(a);
    for (float a : v.VertArgs) vert_args.append(a);
    py::dict d;
    d["path"] = path_;
    d["numtimes"] = ntimes;
    d["numvars"] = nvars;
    d["nr"] = v.Nr;
    d["nc"] = v.Nc;
    d["nl"] = nl;
    d["lowlev"] = lowlev;
    d["names"] = names;
    d["units"] = units;
    d["minval"] = minval;
    d["maxval"] = maxval;
    d["timestamps"] = timestamps;
    d["datestamps"] = datestamps;
    d["compressmode"] = v.CompressMode;
    d["projection"] = v.Projection;
    d["proj_args"] = proj_args;
    d["vertical"] = v.VerticalSystem;
    d["vert_args"] = vert_args;
    d["file_version"] = latin1(field_text(v.FileVersion, sizeof v.FileVersion));
    d["file_format"] = v.FileFormat;
    return d;
}

void GridFile::read_levels(int time, int var, const std::vector<int> &levels, py::array out) {
    const GridShape g = grid_shape(time, var);
    const int nl = g.nl;
    for (int k : levels)
        if (k < 0 || k >= nl)
            throw py::index_error("level " + std::to_string(k) + " outside 0.." + std::to_string(nl - 1));
    const std::size_t level_points = static_cast<std::size_t>(g.nr) * static_cast<std::size_t>(g.nc);
    if (!py::isinstance<py::array_t<float>>(out) || !(out.flags() & py::array::c_style) || !out.writeable() ||
        out.ndim() != 3 || out.shape(0) != static_cast<py::ssize_t>(levels.size()) || out.shape(1) != g.nc ||
        out.shape(2) != g.nr)
        throw py::value_error("out must be a writeable C-contiguous float32 array of shape (levels, Nc, Nr)");
    float *dest = static_cast<float *>(out.mutable_data());

    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        // The packed grid of this thread: the file's lock is held only while
        // it is read, so that threads reading one file expand at once.
        thread_local std::vector<unsigned char> packed;
        float ga[MAXLEVELS] = {};
        float gb[MAXLEVELS] = {};
        int mode = 0;
        ok = call_with_record(mutex_, record_, said, [&] {
            mode = record_->CompressMode;
            packed.resize(level_points * static_cast<std::size_t>(nl) * static_cast<std::size_t>(mode > 0 ? mode : 1));
            return v5dReadCompressedGrid(record_, time, var, ga, gb, packed.data());
        });
        if (ok > 0) expand_levels(packed.data(), levels, level_points, mode, ga, gb, dest);
    }
    finish_read(ok, said, time, var);
}

py::array GridFile::read_grid(int time, int var) {
    const GridShape g = grid_shape(time, var);
    const int nl = g.nl;
    py::array_t<float> buffer(
        {static_cast<py::ssize_t>(nl), static_cast<py::ssize_t>(g.nc), static_cast<py::ssize_t>(g.nr)});
    std::vector<int> levels(static_cast<std::size_t>(nl));
    for (int k = 0; k < nl; ++k) levels[static_cast<std::size_t>(k)] = k;
    read_levels(time, var, levels, buffer);
    return buffer.attr("transpose")(0, 2, 1);
}

py::tuple GridFile::read_compressed(int time, int var) {
    const GridShape g = grid_shape(time, var);
    const int nl = g.nl;
    const int mode = g.mode;
    const std::vector<py::ssize_t> shape{nl, g.nc, g.nr};
    py::array codes;
    if (mode == 1)
        codes = py::array_t<std::uint8_t>(shape);
    else if (mode == 2)
        codes = py::array_t<std::uint16_t>(shape);
    else if (mode == 4)
        codes = py::array_t<float>(shape);
    else
        raise_error("", "bad compression mode " + std::to_string(mode) + " in " + path_);
    py::array_t<float> ga(nl), gb(nl);
    void *codes_data = codes.mutable_data();
    float *ga_data = ga.mutable_data();
    float *gb_data = gb.mutable_data();
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        ok = call_with_record(mutex_, record_, said, [&] {
            float ga_all[MAXLEVELS] = {};
            float gb_all[MAXLEVELS] = {};
            const int read = v5dReadCompressedGrid(record_, time, var, ga_all, gb_all, codes_data);
            std::memcpy(ga_data, ga_all, sizeof(float) * static_cast<std::size_t>(nl));
            std::memcpy(gb_data, gb_all, sizeof(float) * static_cast<std::size_t>(nl));
            return read;
        });
    }
    finish_read(ok, said, time, var);
    return py::make_tuple(ga, gb, codes.attr("transpose")(0, 2, 1));
}

}  // namespace gridcube_ext
