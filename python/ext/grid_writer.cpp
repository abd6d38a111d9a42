// grid_writer.cpp - writing a v5d file from Python, one grid at a time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compress_kernels.h"
#include "grid_writer.h"
#include "level_threads.h"
#include "message_capture.h"
#include "v5d_private.h"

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

inline std::size_t points_of(int nr, int nc) { return static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc); }

// Copies a (levels, rows, cols) array of any strides into the file's grid
// order, row fastest, in tiles so that both sides stay in the cache.
template <class T>
void to_grid_order(const char *base, py::ssize_t sk, py::ssize_t sr, py::ssize_t sc, int nl, int nr, int nc,
                   float *grid) {
    constexpr int kTile = 32;
    for (int k = 0; k < nl; ++k) {
        const char *level = base + k * sk;
        float *out = grid + static_cast<std::size_t>(k) * points_of(nr, nc);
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

// One level of float32 values whose columns lie next to each other (rows
// sr bytes apart, in either direction) in the file's order, the missing
// values marked on the way.
void level_to_grid_order(const char *level, py::ssize_t sr, int nr, int nc, float *out) {
#if defined(__SSE2__)
    // 4 x 4 blocks transposed in registers, in tiles of 16 x 16.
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
#else
    to_grid_order<float>(level, 0, sr, 4, 1, nr, nc, out);
#endif
}

// Codes of one level from rows of nc contiguous codes (the order they were
// packed in) to the file's order: nc runs of nr.
template <class Code>
void codes_to_grid_order_scalar(const Code *rows, int nr, int nc, int r0, int c0, Code *out) {
    for (int c = c0; c < nc; ++c)
        for (int r = 0; r < nr; ++r)
            out[static_cast<std::size_t>(c) * static_cast<std::size_t>(nr) + r] = rows[points_of(r, nc) + c];
    for (int c = 0; c < c0; ++c)
        for (int r = r0; r < nr; ++r)
            out[static_cast<std::size_t>(c) * static_cast<std::size_t>(nr) + r] = rows[points_of(r, nc) + c];
}

void codes_to_grid_order(const std::uint16_t *rows, int nr, int nc, std::uint16_t *out) {
    int r8 = 0, c8 = 0;
#if defined(__SSE2__)
    // 8 x 8 blocks transposed in registers.
    const auto load = [](const std::uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    r8 = nr & ~7;
    c8 = nc & ~7;
    for (int r = 0; r < r8; r += 8) {
        const std::uint16_t *row = rows + points_of(r, nc);
        for (int c = 0; c < c8; c += 8) {
            const std::uint16_t *p = row + c;
            const __m128i a0 = load(p), a1 = load(p + nc), a2 = load(p + 2 * nc), a3 = load(p + 3 * nc);
            const __m128i a4 = load(p + 4 * nc), a5 = load(p + 5 * nc), a6 = load(p + 6 * nc), a7 = load(p + 7 * nc);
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
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + points_of(c + j, nr) + r), columns[j]);
        }
    }
#endif
    codes_to_grid_order_scalar(rows, nr, nc, r8, c8, out);
}

void codes_to_grid_order(const std::uint8_t *rows, int nr, int nc, std::uint8_t *out) {
    int r8 = 0, c8 = 0;
#if defined(__SSE2__)
    // 8 x 8 blocks of bytes transposed in registers.
    const auto load = [](const std::uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); };
    const auto store = [](std::uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); };
    r8 = nr & ~7;
    c8 = nc & ~7;
    for (int r = 0; r < r8; r += 8) {
        const std::uint8_t *row = rows + points_of(r, nc);
        for (int c = 0; c < c8; c += 8) {
            const std::uint8_t *p = row + c;
            const __m128i t0 = _mm_unpacklo_epi8(load(p), load(p + nc));
            const __m128i t1 = _mm_unpacklo_epi8(load(p + 2 * nc), load(p + 3 * nc));
            const __m128i t2 = _mm_unpacklo_epi8(load(p + 4 * nc), load(p + 5 * nc));
            const __m128i t3 = _mm_unpacklo_epi8(load(p + 6 * nc), load(p + 7 * nc));
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            const __m128i pairs[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                      _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
            for (int j = 0; j < 4; ++j) {
                store(out + points_of(c + 2 * j, nr) + r, pairs[j]);
                store(out + points_of(c + 2 * j + 1, nr) + r, _mm_unpackhi_epi64(pairs[j], pairs[j]));
            }
        }
    }
#endif
    codes_to_grid_order_scalar(rows, nr, nc, r8, c8, out);
}

// The float32 rows of one level: row r (the file's row) starts at
// base + r * sr, its columns next to each other.
struct LevelRows {
    const char *base;
    py::ssize_t sr;
    int nr, nc;
    const float *row(int r) const { return reinterpret_cast<const float *>(base + r * sr); }
};

// The levels of a grid whose columns lie next to each other, float32 or
// float64: level k, row r starts at base + k * sk + r * sr.
struct LevelSource {
    const char *base;
    py::ssize_t sk, sr;
    int nr, nc;
    bool is_double;

    // Level k as float32 rows: where they lie, or float64 values made the
    // floats that the library would be given (missing ones MISSING) in
    // scratch, nr * nc floats.
    LevelRows level(int k, float *scratch) const {
        const char *first = base + k * sk;
        if (!is_double) return LevelRows{first, sr, nr, nc};
        for (int r = 0; r < nr; ++r) {
            const char *row = first + r * sr;
            float *dest = scratch + points_of(r, nc);
            for (int c = 0; c < nc; ++c) {
                double x;
                std::memcpy(&x, row + c * static_cast<py::ssize_t>(sizeof x), sizeof x);
                dest[c] = grid_value(x);
            }
        }
        return LevelRows{reinterpret_cast<const char *>(scratch), static_cast<py::ssize_t>(nc) * 4, nr, nc};
    }
};

// The extremes of a level as the library finds them in the file's order
// (columns of rows): in the order of memory they are the same numbers, and
// of equal values only the two zeros differ, so a zero extreme is the
// first zero of the file's order.
void level_extremes_where_they_lie(const compress_kernels &kernels, const LevelRows &g, float *minval, float *maxval) {
    float lo = 1.0e30f, hi = -1.0e30f;
    const py::ssize_t row_bytes = static_cast<py::ssize_t>(g.nc) * static_cast<py::ssize_t>(sizeof(float));
    if (g.sr == row_bytes || g.sr == -row_bytes) {
        // Rows one after another (upwards when flipped): the level in one run.
        kernels.level_extremes(g.row(g.sr > 0 ? 0 : g.nr - 1), points_of(g.nr, g.nc), &lo, &hi);
    } else {
        for (int r = 0; r < g.nr; ++r) {
            float a, b;
            kernels.level_extremes(g.row(r), static_cast<std::size_t>(g.nc), &a, &b);
            if (a < lo) lo = a;
            if (b > hi) hi = b;
        }
    }
    if (lo == 0.0f || hi == 0.0f) {
        float zero = 0.0f;
        bool found = false;
        for (int c = 0; c < g.nc && !found; ++c)
            for (int r = 0; r < g.nr && !found; ++r)
                if (g.row(r)[c] == 0.0f) {
                    zero = g.row(r)[c];
                    found = true;
                }
        if (lo == 0.0f) lo = zero;
        if (hi == 0.0f) hi = zero;
    }
    *minval = lo;
    *maxval = hi;
}

// Packs a grid where its values lie into out, the codes in the file's
// order, its levels shared among threads: the extremes of every level, the
// scales from them, then each level packed row by row into scratch and put
// in the file's order while it is in the cache.  Each worker has a level
// of codes and, for float64 values, a level of floats of its own.
void pack_where_it_lies(const LevelSource &g, int nl, int mode, std::size_t threads, PackedGrid &out) {
    const compress_kernels &kernels = compress_select_kernels();
    const std::size_t plane = points_of(g.nr, g.nc), levels = static_cast<std::size_t>(nl);
    const std::size_t code_bytes = mode == 4 ? 0 : (plane * static_cast<std::size_t>(mode) + 63) & ~std::size_t(63);
    const std::size_t float_bytes = g.is_double ? plane * sizeof(float) : 0;
    const std::size_t worker_bytes = code_bytes + ((float_bytes + 63) & ~std::size_t(63));  // each part on 64 bytes
    out.work.resize(threads * worker_bytes);
    unsigned char *scratch = out.work.data();
    const auto floats_of = [&](std::size_t worker) {
        return reinterpret_cast<float *>(scratch + worker * worker_bytes + code_bytes);
    };

    share_levels(levels, threads, [&](std::size_t worker, std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            level_extremes_where_they_lie(kernels, g.level(static_cast<int>(k), floats_of(worker)), &out.ga[k],
                                          &out.gb[k]);
    });
    scale_and_bias_from_extremes(nl, mode, out.ga, out.gb, &out.minval, &out.maxval);

    unsigned char *codes = out.codes.data();
    share_levels(levels, threads, [&](std::size_t worker, std::size_t first, std::size_t last) {
        unsigned char *rows = scratch + worker * worker_bytes;
        for (std::size_t k = first; k < last; ++k) {
            const LevelRows values = g.level(static_cast<int>(k), floats_of(worker));
            unsigned char *level = codes + k * plane * static_cast<std::size_t>(mode);
            if (mode == 4) {
                level_to_grid_order(values.base, values.sr, g.nr, g.nc, reinterpret_cast<float *>(level));
                continue;
            }
            for (int r = 0; r < g.nr; ++r)
                pack_level(kernels, mode, values.row(r), static_cast<std::size_t>(g.nc), out.ga[k], out.gb[k],
                           rows + points_of(r, g.nc) * static_cast<std::size_t>(mode));
            if (mode == 2)
                codes_to_grid_order(reinterpret_cast<const std::uint16_t *>(rows), g.nr, g.nc,
                                    reinterpret_cast<std::uint16_t *>(level));
            else
                codes_to_grid_order(rows, g.nr, g.nc, level);
        }
    });
}

std::atomic<int> packing_threads{static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())))};

}  // namespace

int write_threads() { return packing_threads.load(); }

void set_write_threads(int n) {
    if (n < 1) throw py::value_error("write threads must be at least 1");
    packing_threads.store(n);
}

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
    v5dCreateStruct(v, d.numtimes, d.numvars, d.nr, d.nc, d.nl.data(),
                    reinterpret_cast<const char(*)[10]>(names.data()), d.timestamps.data(), d.datestamps.data(),
                    d.compressmode, d.projection, proj, d.vertical, vert);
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
        throw py::index_error("variable " + std::to_string(var) + " outside 0.." +
                              std::to_string(record_->NumVars - 1));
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

void GridWriter::pack(int var, py::array data, PackedGrid &out) {
    check_var(var);
    const int nl = record_->Nl[var], nr = record_->Nr, nc = record_->Nc, mode = record_->CompressMode;
    if (data.ndim() != 3 || data.shape(0) != nl || data.shape(1) != nr || data.shape(2) != nc)
        throw py::value_error("grid of variable " + std::to_string(var) + " must have the shape (" +
                              std::to_string(nl) + ", " + std::to_string(nr) + ", " + std::to_string(nc) + ")");
    const bool is_float = py::isinstance<py::array_t<float>>(data);
    const bool is_double = py::isinstance<py::array_t<double>>(data);
    if (!is_double && !is_float) throw py::type_error("grids must be float32 or float64 arrays");
    const char *base = static_cast<const char *>(data.data());
    const py::ssize_t sk = data.strides(0), sr = data.strides(1), sc = data.strides(2);
    // Every value on a float boundary, as numpy's own arrays have them
    // (float64 values are copied out one by one).
    const bool aligned = reinterpret_cast<std::uintptr_t>(base) % alignof(float) == 0 &&
                         sk % static_cast<py::ssize_t>(alignof(float)) == 0 &&
                         sr % static_cast<py::ssize_t>(alignof(float)) == 0;
    const std::size_t points = grid_points(var);
    const std::size_t threads =
        points < kSharedFromPoints ? 1 : static_cast<std::size_t>(std::max(1, packing_threads.load()));
    py::gil_scoped_release nogil;
    out.var = -1;
    out.codes.resize(points * static_cast<std::size_t>(mode));
    if (aligned && sc == static_cast<py::ssize_t>(is_double ? sizeof(double) : sizeof(float))) {
        pack_where_it_lies(LevelSource{base, sk, sr, nr, nc, is_double}, nl, mode, threads, out);
    } else if (mode == 4) {
        // The values in the file's order are the codes.
        float *grid = reinterpret_cast<float *>(out.codes.data());
        if (is_double)
            to_grid_order<double>(base, sk, sr, sc, nl, nr, nc, grid);
        else
            to_grid_order<float>(base, sk, sr, sc, nl, nr, nc, grid);
        compute_ga_gb(compress_select_kernels(), nr, nc, nl, grid, mode, out.ga, out.gb, &out.minval, &out.maxval);
    } else {
        out.work.resize(points * sizeof(float));
        float *grid = reinterpret_cast<float *>(out.work.data());
        if (is_double)
            to_grid_order<double>(base, sk, sr, sc, nl, nr, nc, grid);
        else
            to_grid_order<float>(base, sk, sr, sc, nl, nr, nc, grid);
        v5dCompressGrid(nr, nc, nl, mode, grid, out.codes.data(), out.ga, out.gb, &out.minval, &out.maxval);
    }
    out.var = var;
}

void GridWriter::write_packed(int time, int var, PackedGrid &grid) {
    check_var(var);
    check_time(time);
    if (grid.var != var || grid.codes.size() != grid_points(var) * static_cast<std::size_t>(record_->CompressMode))
        throw py::value_error("a packed grid is written as the variable it was packed for");
    int ok = 1;
    std::string said;
    {
        py::gil_scoped_release nogil;
        // v5dWriteGrid's checks, range update and record.
        ok = call_with_record(mutex_, record_, said, [&] {
            return write_grid_packed(record_, time, var, grid.ga, grid.gb, grid.minval, grid.maxval, grid.codes.data());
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
    if (!own.owns_lock()) local = std::make_unique<PackedGrid>();
    PackedGrid &grid = local ? *local : packed_;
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
            finished_ = closed != 0;
            return closed;
        });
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
