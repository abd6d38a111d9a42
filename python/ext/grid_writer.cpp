// grid_writer.cpp - writing a v5d file from Python, one grid at a time.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "v5d_ext.h"

namespace gridcube_ext {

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

// One value for the library: NaN and values of 1.0e30 or more are missing.
template <class T>
inline float grid_value(T x) {
    return x < T(1.0e30) ? static_cast<float>(x) : MISSING;
}

// Copies a (levels, rows, cols) array of any strides into the file's grid
// order, row fastest, in tiles so that both sides stay in the cache.
template <class T>
void to_grid_order(const char *base, py::ssize_t sk, py::ssize_t sr, py::ssize_t sc, int nl, int nr, int nc,
                   float *grid) {
    constexpr int kTile = 32;
    for (int k = 0; k < nl; ++k) {
        const char *level = base + k * sk;
        float *out = grid + static_cast<std::size_t>(k) * static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
        for (int c0 = 0; c0 < nc; c0 += kTile) {
            const int c1 = std::min(nc, c0 + kTile);
            for (int r0 = 0; r0 < nr; r0 += kTile) {
                const int r1 = std::min(nr, r0 + kTile);
                for (int c = c0; c < c1; ++c) {
                    const char *column = level + c * sc;
                    float *dest = out + static_cast<std::size_t>(c) * static_cast<std::size_t>(nr);
                    for (int r = r0; r < r1; ++r) {
                        T x;
                        std::memcpy(&x, column + r * sr, sizeof x);
                        dest[r] = grid_value(x);
                    }
                }
            }
        }
    }
}

#if defined(__SSE2__)
// One level of float32 values whose columns lie next to each other (the
// usual C order of a (levels, rows, cols) array, rows in either direction):
// 4 x 4 blocks are transposed in registers, with the missing values marked
// on the way.
void level_to_grid_order_sse(const char *level, py::ssize_t sr, int nr, int nc, float *out) {
    constexpr int kTile = 16;
    const __m128 limit = _mm_set1_ps(1.0e30f), missing = _mm_set1_ps(MISSING);
    const auto mark = [&](__m128 v) {
        const __m128 ok = _mm_cmplt_ps(v, limit);  // false for NaN
        return _mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, missing));
    };
    const int r4 = nr & ~3, c4 = nc & ~3;
    for (int c0 = 0; c0 < c4; c0 += kTile) {
        const int c1 = std::min(c4, c0 + kTile);
        for (int r0 = 0; r0 < r4; r0 += kTile) {
            const int r1 = std::min(r4, r0 + kTile);
            for (int r = r0; r < r1; r += 4) {
                const char *row = level + r * sr;
                for (int c = c0; c < c1; c += 4) {
                    __m128 a = _mm_loadu_ps(reinterpret_cast<const float *>(row + c * 4));
                    __m128 b = _mm_loadu_ps(reinterpret_cast<const float *>(row + sr + c * 4));
                    __m128 d = _mm_loadu_ps(reinterpret_cast<const float *>(row + 2 * sr + c * 4));
                    __m128 e = _mm_loadu_ps(reinterpret_cast<const float *>(row + 3 * sr + c * 4));
                    _MM_TRANSPOSE4_PS(a, b, d, e);
                    float *o = out + static_cast<std::size_t>(c) * static_cast<std::size_t>(nr) + r;
                    _mm_storeu_ps(o, mark(a));
                    _mm_storeu_ps(o + nr, mark(b));
                    _mm_storeu_ps(o + 2 * nr, mark(d));
                    _mm_storeu_ps(o + 3 * nr, mark(e));
                }
            }
        }
    }
    // The rows and columns that make no whole block.
    for (int c = 0; c < nc; ++c)
        for (int r = c < c4 ? r4 : 0; r < nr; ++r) {
            float x;
            std::memcpy(&x, level + r * sr + c * 4, sizeof x);
            out[static_cast<std::size_t>(c) * static_cast<std::size_t>(nr) + r] = grid_value(x);
        }
}

// One level of 2-byte codes from the order of the values they were packed
// from (rows of contiguous columns, the last row first when flipped) to the
// file's order, in 8 x 8 blocks.
void codes_to_grid_order_sse(const std::uint16_t *mem, int nr, int nc, bool flip, std::uint16_t *out) {
    const auto row = [&](int r) { return mem + static_cast<std::size_t>(flip ? nr - 1 - r : r) * static_cast<std::size_t>(nc); };
    const auto load = [](const std::uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const int r8 = nr & ~7, c8 = nc & ~7;
    for (int r = 0; r < r8; r += 8) {
        const std::uint16_t *rows[8];
        for (int i = 0; i < 8; ++i) rows[i] = row(r + i);
        for (int c = 0; c < c8; c += 8) {
            const __m128i a0 = load(rows[0] + c), a1 = load(rows[1] + c), a2 = load(rows[2] + c), a3 = load(rows[3] + c);
            const __m128i a4 = load(rows[4] + c), a5 = load(rows[5] + c), a6 = load(rows[6] + c), a7 = load(rows[7] + c);
            const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
            const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
            const __m128i b4 = _mm_unpacklo_epi16(a4, a5), b5 = _mm_unpackhi_epi16(a4, a5);
            const __m128i b6 = _mm_unpacklo_epi16(a6, a7), b7 = _mm_unpackhi_epi16(a6, a7);
            const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
            const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
            const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
            const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
            const __m128i columns[8] = {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4),
                                        _mm_unpacklo_epi64(c1, c5), _mm_unpackhi_epi64(c1, c5),
                                        _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
                                        _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
            for (int j = 0; j < 8; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<std::size_t>(c + j) * static_cast<std::size_t>(nr) + r),
                                 columns[j]);
        }
    }
    for (int c = 0; c < nc; ++c)
        for (int r = c < c8 ? r8 : 0; r < nr; ++r)
            out[static_cast<std::size_t>(c) * static_cast<std::size_t>(nr) + r] = row(r)[c];
}
#endif

// The grid of a (levels, rows, cols) array in the file's order.
void array_to_grid_order(const char *base, py::ssize_t sk, py::ssize_t sr, py::ssize_t sc, bool is_double, int nl,
                         int nr, int nc, float *grid) {
#if defined(__SSE2__)
    if (!is_double && sc == 4) {
        const std::size_t plane = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
        for (int k = 0; k < nl; ++k) level_to_grid_order_sse(base + k * sk, sr, nr, nc, grid + k * plane);
        return;
    }
#endif
    if (is_double)
        to_grid_order<double>(base, sk, sr, sc, nl, nr, nc, grid);
    else
        to_grid_order<float>(base, sk, sr, sc, nl, nr, nc, grid);
}

}  // namespace

GridWriter::GridWriter(const std::string &path, const Description &d) : path_(path) {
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
    int top = 0;
    for (std::size_t i = 0; i < nvars; ++i) {
        const int low = d.lowlev.empty() ? 0 : d.lowlev[i];
        check_count("number of levels", d.nl[i], 1, MAXLEVELS);
        check_count("lowest level", low, 0, MAXLEVELS - 1);
        check_count("lowest level + number of levels", low + d.nl[i], 1, MAXLEVELS);
        top = std::max(top, low + d.nl[i]);
        check_text("variable name", d.names[i], 9);
        if (d.names[i].empty()) throw py::value_error("variable names cannot be empty");
        if (!d.units.empty()) check_text("units", d.units[i], 19);
    }
    if (d.vertical == 3 && static_cast<int>(d.vert_args.size()) < top)
        throw py::value_error("vertical system 3 needs a pressure for each of the " + std::to_string(top) + " levels");

    v5dstruct *v = v5dNewStruct();
    if (!v) throw std::bad_alloc();
    std::vector<char> names(nvars * 10, '\0');
    for (std::size_t i = 0; i < nvars; ++i) std::memcpy(&names[i * 10], d.names[i].data(), d.names[i].size());
    float proj[MAXPROJARGS] = {};
    float vert[MAXVERTARGS] = {};
    std::copy(d.proj_args.begin(), d.proj_args.end(), proj);
    std::copy(d.vert_args.begin(), d.vert_args.end(), vert);
    v5dCreateStruct(v, d.numtimes, d.numvars, d.nr, d.nc, d.nl.data(), reinterpret_cast<const char(*)[10]>(names.data()),
                    d.timestamps.data(), d.datestamps.data(), d.compressmode, d.projection, proj, d.vertical, vert);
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
            if (!ok && v->FileDesc >= 0) {
                v5dCloseFile(v);
                ::unlink(path.c_str());
            }
        }
        said = capture.text();
    }
    if (!ok) {
        v5dFreeStruct(v);
        if (create_errno && said.find("open failed") != std::string::npos)
            raise_os_error(create_errno, said + ": " + std::strerror(create_errno), path);
        raise_error(said, "cannot create " + path);
    }
    record_ = v;
}

GridWriter::~GridWriter() {
    if (record_) {
        MessageCapture capture;
        v5dCloseFile(record_);
        v5dFreeStruct(record_);
    }
}

void GridWriter::check_var(int var) const {
    if (!record_) throw py::value_error("writing to a closed v5d writer: " + path_);
    if (var < 0 || var >= record_->NumVars)
        throw py::index_error("variable " + std::to_string(var) + " outside 0.." + std::to_string(record_->NumVars - 1));
}

void GridWriter::check_time(int time) const {
    if (time < 0 || time >= record_->NumTimes)
        throw py::index_error("time step " + std::to_string(time) + " outside 0.." +
                              std::to_string(record_->NumTimes - 1));
}

std::size_t GridWriter::grid_points(int var) const {
    return static_cast<std::size_t>(record_->Nl[var]) * static_cast<std::size_t>(record_->Nr) *
           static_cast<std::size_t>(record_->Nc);
}

void GridWriter::arrange(int var, py::array data, py::array out) {
    check_var(var);
    const int nl = record_->Nl[var], nr = record_->Nr, nc = record_->Nc;
    if (data.ndim() != 3 || data.shape(0) != nl || data.shape(1) != nr || data.shape(2) != nc)
        throw py::value_error("grid of variable " + std::to_string(var) + " must have the shape (" +
                              std::to_string(nl) + ", " + std::to_string(nr) + ", " + std::to_string(nc) + ")");
    const bool is_double = py::isinstance<py::array_t<double>>(data);
    if (!is_double && !py::isinstance<py::array_t<float>>(data))
        throw py::type_error("grids must be float32 or float64 arrays");
    if (!py::isinstance<py::array_t<float>>(out) || !(out.flags() & py::array::c_style) || !out.writeable() ||
        static_cast<std::size_t>(out.size()) != grid_points(var))
        throw py::value_error("out must be a writeable C-contiguous float32 array of the grid's size");
    const char *base = static_cast<const char *>(data.data());
    const py::ssize_t sk = data.strides(0), sr = data.strides(1), sc = data.strides(2);
    float *grid = static_cast<float *>(out.mutable_data());
    py::gil_scoped_release nogil;
    array_to_grid_order(base, sk, sr, sc, is_double, nl, nr, nc, grid);
}

void GridWriter::write_arranged(int time, int var, py::array grid) {
    check_var(var);
    check_time(time);
    if (!py::isinstance<py::array_t<float>>(grid) || !(grid.flags() & py::array::c_style) ||
        static_cast<std::size_t>(grid.size()) != grid_points(var))
        throw py::value_error("an arranged grid is a C-contiguous float32 array of the grid's size");
    write_grid(time, var, static_cast<const float *>(grid.data()));
}

bool GridWriter::packs_in_place(int var, const py::array &data) const {
#if defined(__SSE2__)
    check_var(var);
    const py::ssize_t nr = record_->Nr, nc = record_->Nc, nl = record_->Nl[var];
    return record_->CompressMode == 2 && py::isinstance<py::array_t<float>>(data) && data.ndim() == 3 &&
           data.shape(0) == nl && data.shape(1) == nr && data.shape(2) == nc && data.strides(2) == 4 &&
           (data.strides(1) == 4 * nc || data.strides(1) == -4 * nc) && (nl == 1 || data.strides(0) == 4 * nr * nc);
#else
    (void)var;
    (void)data;
    return false;
#endif
}

void GridWriter::write(int time, int var, py::array data) {
    check_var(var);
    check_time(time);
    if (packs_in_place(var, data)) {
        write_packed_in_place(time, var, data);
        return;
    }
    py::array_t<float> grid(static_cast<py::ssize_t>(grid_points(var)));
    arrange(var, data, grid);
    write_grid(time, var, grid.data());
}

// Packs the values where they lie and puts the codes, half their size, in
// the file's order: the scales, the biases and every code are the same as
// for the values in the file's order, since packing works point by point
// with the scale and bias of the whole grid and of each level.
void GridWriter::write_packed_in_place(int time, int var, const py::array &data) {
#if defined(__SSE2__)
    const int nr = record_->Nr, nc = record_->Nc, nl = record_->Nl[var];
    const bool flip = data.strides(1) < 0;
    const float *values = static_cast<const float *>(data.data());
    if (flip) values -= static_cast<std::size_t>(nr - 1) * static_cast<std::size_t>(nc);  // the lowest address
    const std::size_t plane = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!record_) {
            ok = -1;
        } else {
            thread_local std::vector<std::uint16_t> packed, codes;
            packed.resize(plane * static_cast<std::size_t>(nl));
            codes.resize(plane * static_cast<std::size_t>(nl));
            float ga[MAXLEVELS] = {}, gb[MAXLEVELS] = {};
            float minval = 0, maxval = 0;
            v5dCompressGrid(nr, nc, nl, 2, values, packed.data(), ga, gb, &minval, &maxval);
            for (int k = 0; k < nl; ++k)
                codes_to_grid_order_sse(packed.data() + static_cast<std::size_t>(k) * plane, nr, nc, flip,
                                        codes.data() + static_cast<std::size_t>(k) * plane);
            // What writing a grid does to the variable's value range.
            if (minval < record_->MinVal[var]) record_->MinVal[var] = minval;
            if (maxval > record_->MaxVal[var]) record_->MaxVal[var] = maxval;
            MessageCapture capture;
            ok = v5dWriteCompressedGrid(record_, time, var, ga, gb, codes.data());
            said = capture.text();
        }
    }
    if (ok < 0) throw py::value_error("writing to a closed v5d writer: " + path_);
    if (!ok) raise_error(said, "writing grid (" + std::to_string(time) + ", " + std::to_string(var) + ") to " + path_ + " failed");
#else
    write(time, var, data);
#endif
}

void GridWriter::write_grid(int time, int var, const float *grid) {
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!record_) {
            ok = -1;
        } else {
            MessageCapture capture;
            ok = v5dWriteGrid(record_, time, var, grid);
            said = capture.text();
        }
    }
    if (ok < 0) throw py::value_error("writing to a closed v5d writer: " + path_);
    if (!ok) raise_error(said, "writing grid (" + std::to_string(time) + ", " + std::to_string(var) + ") to " + path_ + " failed");
}

void GridWriter::close() {
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!record_) return;
        MessageCapture capture;
        ok = v5dCloseFile(record_);
        v5dFreeStruct(record_);
        record_ = nullptr;
        finished_ = ok != 0;
        said = capture.text();
    }
    if (!ok) raise_error(said, "closing " + path_ + " failed");
}

void GridWriter::abort() {
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> hold(mutex_);
    if (record_) {
        MessageCapture capture;
        v5dCloseFile(record_);
        v5dFreeStruct(record_);
        record_ = nullptr;
    }
    if (!finished_) ::unlink(path_.c_str());
    finished_ = false;
}

}  // namespace gridcube_ext
