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

#include <unistd.h>

#include "grid_file.h"
#include "level_reader.h"
#include "level_threads.h"
#include "message_capture.h"
#include "read_pool.h"
#include "v5d_private.h"

namespace gridcube_ext {

namespace {

// Text of a fixed-size field: the bytes before the first NUL (all of them
// when there is none), without trailing blanks.
std::string field_text(const char *field, std::size_t size) {
    // strnlen looks at no byte beyond size, as plain strlen would in a full field without a NUL. A
    // field of blanks alone gives an empty string.
    std::size_t n = strnlen(field, size);
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(field, n);
}

// Text of a name, a unit or a version as UTF-8, as this package writes
// them; a byte that does not begin a valid UTF-8 sequence is taken as a
// Latin-1 character, as older writers stored them.
py::str file_text(const std::string &s) {
    std::string utf8;
    utf8.reserve(s.size() * 2);
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = b[i];
        std::size_t len = 0;
        std::uint32_t cp = 0, least = 0;
        // The lead byte gives the length of the sequence, its first payload bits and the least
        // code point that needs this length. 0xC0 and 0xC1 are left out because they could only
        // begin overlong forms, 0xF5 upwards because they would pass 0x10FFFF. ASCII and stray
        // continuation bytes keep len 0 and fall through to the branches below.
        if (lead >= 0xC2 && lead <= 0xDF)
            len = 2, cp = lead & 0x1Fu, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            len = 3, cp = lead & 0x0Fu, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            len = 4, cp = lead & 0x07u, least = 0x10000;
        bool valid = len > 0 && i + len <= n;
        for (std::size_t j = 1; valid && j < len; ++j) {
            // Continuation bytes carry 10 in their top two bits and six bits of payload: for C3
            // A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
            valid = (b[i + j] & 0xC0u) == 0x80u;
            cp = (cp << 6) | (b[i + j] & 0x3Fu);
        }
        // Overlong forms, such as E0 80 80 with cp 0 below 0x800, and surrogates pass the bit
        // tests above but are not valid UTF-8; Python would refuse to decode them.
        valid = valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            utf8.append(s, i, len);
            i += len;
        } else if (lead < 0x80) {
            utf8.push_back(static_cast<char>(lead));
            ++i;
        } else {
            // Latin-1 code points equal their byte values: 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 |
            // 0x29 = 0xA9. Only one byte is consumed, and the next is judged afresh as a possible
            // lead.
            utf8.push_back(static_cast<char>(0xC0u | (lead >> 6)));
            utf8.push_back(static_cast<char>(0x80u | (lead & 0x3Fu)));
            ++i;
        }
    }
    return py::str(utf8);
}

// hardware_concurrency() may return 0 when the count is unknown, hence the lower bound: 0 gives 1
// thread, 2 gives 2 and 16 gives 4. Atomic because reads load it without the GIL.
std::atomic<int> expansion_threads{static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())))};

// Threads for a read of `points` values in all.
std::size_t threads_for(std::size_t points) {
    return points < kSharedFromPoints ? 1 : static_cast<std::size_t>(std::max(1, expansion_threads.load()));
}

// The scales and biases of the Nl levels at the start of a grid record.
bool read_scales(int fd, std::int64_t at, int nl, float *ga, float *gb) {
    std::uint32_t words[2 * MAXLEVELS];
    const std::size_t bytes = sizeof(std::uint32_t) * 2 * static_cast<std::size_t>(nl);
    std::size_t got = 0;
    while (got < bytes) {
        // pread leaves the file offset alone, so several readers can hold the lock shared. It may
        // return fewer bytes than asked, so the loop goes on from got; 0 means that the file ended
        // early and counts as failure.
        const ssize_t n = pread(fd, reinterpret_cast<unsigned char *>(words) + got, bytes - got,
                                static_cast<off_t>(at + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    for (int k = 0; k < 2 * nl; ++k) {
        // Words lie high byte first in the file, nl scales and then nl biases. With nl = 3, words
        // 0 to 2 go to ga and words 3 to 5 to gb[0] to gb[2]. memcpy moves the bits into a float
        // without breaking the aliasing rules.
        const std::uint32_t u = __builtin_bswap32(words[k]);
        std::memcpy(k < nl ? &ga[k] : &gb[k - nl], &u, sizeof u);
    }
    return true;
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
    bool refused = false;
    std::string said;
    {
        py::gil_scoped_release nogil;
        MessageCapture capture;
        // Cleared so that a value left by an earlier call is not reported as the reason for this
        // one.
        errno = 0;
        v = v5dOpenFile(path.c_str(), nullptr);
        open_errno = errno;
        said = capture.text();
        if (v) {
            // The header reader has printed the validation's faults already;
            // only its verdict is wanted here.
            MessageCapture again;
            refused = !v5dVerifyStruct(v);
            if (refused) {
                // The destructor does not run for an object whose constructor throws, so the
                // record has to be released here.
                v5dCloseFile(v);
                v5dFreeStruct(v);
                v = nullptr;
            }
        }
    }
    if (!v) {
        // Without any text from the library errno decides, or EIO when it was not set. Raising
        // Python errors needs the GIL, which is held again here.
        if (said.empty() && !refused) raise_errno(open_errno ? open_errno : EIO, path);
        // A description that the library refuses (counts beyond its limits,
        // levels beyond the vertical system, ...) is not opened: its sizes
        // could ask for any amount of memory.
        raise_error(said, "the description in " + path + " is not valid");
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
            // The result is taken before the record is freed, and record_ is cleared under the
            // same lock, so that a read waiting for it finds the file closed and not a dangling
            // pointer.
            const int closed = v5dCloseFile(record_);
            v5dFreeStruct(record_);
            record_ = nullptr;
            return closed;
        });
    }
    // Only 0 is a failure here. A negative result means that the file was closed already, so
    // closing twice passes quietly.
    if (!ok) raise_error(said, "closing " + path_ + " failed");
}

const v5dstruct &GridFile::record() const {
    if (!record_) throw py::value_error("I/O operation on a closed v5d file: " + path_);
    return *record_;
}

GridFile::GridShape GridFile::grid_shape(int time, int var) {
    // Under the file's lock: a close on another thread cannot take the
    // record away while it is looked at.
    const std::shared_lock<std::shared_mutex> hold(mutex_);
    const v5dstruct &v = record();
    if (time < 0 || time >= v.NumTimes)
        throw py::index_error("time step " + std::to_string(time) + " outside 0.." + std::to_string(v.NumTimes - 1));
    if (var < 0 || var >= v.NumVars)
        throw py::index_error("variable " + std::to_string(var) + " outside 0.." + std::to_string(v.NumVars - 1));
    // Later steps rely on the upper bound: read_scales() and the library's reads use arrays of
    // MAXLEVELS entries on the stack.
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
    const std::shared_lock<std::shared_mutex> hold(mutex_);
    const v5dstruct &v = record();
    // Clamped to the sizes of the record's arrays, so that the loops below stay inside them.
    const int nvars = std::min(std::max(v.NumVars, 0), MAXVARS);
    const int ntimes = std::min(std::max(v.NumTimes, 0), MAXTIMES);
    py::list nl, lowlev, names, units, minval, maxval, timestamps, datestamps, proj_args, vert_args;
    for (int i = 0; i < nvars; ++i) {
        nl.append(v.Nl[i]);
        lowlev.append(v.LowLev[i]);
        names.append(file_text(field_text(v.VarName[i], sizeof v.VarName[i])));
        units.append(file_text(field_text(v.Units[i], sizeof v.Units[i])));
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
    d["file_version"] = file_text(field_text(v.FileVersion, sizeof v.FileVersion));
    d["file_format"] = v.FileFormat;
    return d;
}

int GridFile::read_window(const std::vector<int> &times, int var, const std::vector<int> &levels, const LevelWindow &w,
                          bool mask, float *dest, std::string &said, int *failed_time) {
    const std::size_t window_points = static_cast<std::size_t>(w.nrows) * static_cast<std::size_t>(w.ncols);
    // One item of work is one level at one time step, numbered time first: with nk = 3, item 7 is
    // times[2] and levels[1], and its window begins at dest + 7 * window_points. No two items
    // write to the same place.
    const std::size_t nk = levels.size(), n = times.size() * nk;
    const std::size_t threads = threads_for(n * window_points);
    {
        // The grids' bytes straight from the file, their levels shared among
        // threads.  A read that fails or comes short is left to the
        // library's read below, which says what went wrong.
        const std::shared_lock<std::shared_mutex> hold(mutex_);
        if (!record_) return -1;
        const v5dstruct &v = *record_;
        const int mode = v.CompressMode;
        const int nl = v.Nl[var];
        bool direct = v.FileFormat == 0 && (mode == 1 || mode == 2 || mode == 4);
        std::vector<std::int64_t> codes_at(times.size());
        // Two runs of nl floats for each time step, ga then gb. 4-byte grids hold the values
        // themselves and need no scales, so 1 and 0 stand in below.
        std::vector<float> scales(direct && mode != 4 ? times.size() * 2 * static_cast<std::size_t>(nl) : 0);
        for (std::size_t j = 0; direct && j < times.size(); ++j) {
            const int at = v5d_internal::grid_position(&v, times[j], var);
            float *ga = mode == 4 ? nullptr : scales.data() + j * 2 * static_cast<std::size_t>(nl);
            // One time step whose position or scales cannot be had sends the whole read to the
            // library's path below.
            direct = at >= 0 && (mode == 4 || read_scales(v.FileDesc, at, nl, ga, ga + nl));
            // The codes follow nl scales and nl biases of 4 bytes each: with nl = 20 they begin
            // 160 bytes into the record.
            codes_at[j] = static_cast<std::int64_t>(at) + 8 * static_cast<std::int64_t>(nl);
        }
        if (direct) {
            std::atomic<bool> failed{false};
            run_on_read_threads(n, threads, [&](std::size_t i) {
                thread_local LevelScratch scratch;
                // Once a level has failed the others are not worth reading, as the path below
                // expands everything again from the start.
                if (failed.load(std::memory_order_relaxed)) return;
                const std::size_t j = i / nk;
                const int k = levels[i % nk];
                const float *ga = mode == 4 ? nullptr : scales.data() + j * 2 * static_cast<std::size_t>(nl);
                const LevelExpansion e(mode, ga ? ga[k] : 1.0f, ga ? ga[nl + k] : 0.0f, mask);
                if (!read_level_from_file(v.FileDesc, codes_at[j], k, e, w, dest + i * window_points,
                                          static_cast<std::size_t>(w.ncols), scratch))
                    failed.store(true);
            });
            if (!failed.load()) return 1;
        }
    }
    // The library's own read of each packed grid (comp5d files, and any
    // read that failed above), then the same expansion from memory.
    thread_local std::vector<unsigned char> packed;
    // The library reads a whole grid, so the buffer is measured in full levels, not in windows.
    const std::size_t level_points = static_cast<std::size_t>(w.nr) * static_cast<std::size_t>(w.nc);
    for (std::size_t j = 0; j < times.size(); ++j) {
        float ga[MAXLEVELS] = {}, gb[MAXLEVELS] = {};
        int mode = 0;
        // The shared lock is gone by now, so another thread may have closed the file; mode and Nl
        // are therefore taken inside the call, under the exclusive lock.
        const int ok = call_with_record(mutex_, record_, said, [&] {
            mode = record_->CompressMode;
            packed.resize(level_points * static_cast<std::size_t>(record_->Nl[var]) * static_cast<std::size_t>(mode));
            return v5dReadCompressedGrid(record_, times[j], var, ga, gb, packed.data());
        });
        if (ok <= 0) {
            *failed_time = times[j];
            return ok;
        }
        // packed is thread_local, and its name inside a worker would mean that worker's own
        // vector. The pointer taken here leads the workers to the buffer this thread has filled.
        const unsigned char *codes = packed.data();
        float *grid = dest + j * nk * window_points;
        run_on_read_threads(nk, threads, [&](std::size_t i) {
            thread_local LevelScratch scratch;
            const int k = levels[i];
            const LevelExpansion e(mode, ga[k], gb[k], mask);
            // Level k starts k full levels into the codes: for a 100 x 100 grid with 2-byte codes,
            // level 3 is at byte 60000.
            expand_level_in_memory(codes + static_cast<std::size_t>(k) * level_points * static_cast<std::size_t>(mode),
                                   e, w, grid + i * window_points, static_cast<std::size_t>(w.ncols), scratch);
        });
    }
    return 1;
}

void GridFile::read_steps(const std::vector<int> &times, int var, const std::vector<int> &levels, py::array out,
                          int row0, int col0, bool mask) {
    GridShape g{};
    // Each time step is checked, while the shape depends on var alone. With no time steps, step 0
    // is looked up so that var and the levels are still checked.
    for (int t : times) g = grid_shape(t, var);
    if (times.empty()) g = grid_shape(0, var);
    const int nl = g.nl;
    for (int k : levels)
        if (k < 0 || k >= nl)
            throw py::index_error("level " + std::to_string(k) + " outside 0.." + std::to_string(nl - 1));
    // An unsuitable array is refused, not converted: a converted copy would receive the values and
    // the caller's array would stay as it was.
    if (!py::isinstance<py::array_t<float>>(out) || !(out.flags() & py::array::c_style) || !out.writeable() ||
        out.ndim() != 4 || out.shape(0) != static_cast<py::ssize_t>(times.size()) ||
        out.shape(1) != static_cast<py::ssize_t>(levels.size()))
        throw py::value_error(
            "out must be a writeable C-contiguous float32 array of shape (times, levels, rows, cols)");
    const py::ssize_t rows = out.shape(2), cols = out.shape(3);
    // Compared by subtraction, so a large row count cannot overflow: with 50 rows and row0 = 40,
    // 10 rows fit and 11 do not. The narrowing to int below relies on this.
    if (row0 < 0 || col0 < 0 || rows > g.nr - row0 || cols > g.nc - col0)
        throw py::index_error("rows " + std::to_string(row0) + ".." + std::to_string(row0 + rows - 1) +
                              " and columns " + std::to_string(col0) + ".." + std::to_string(col0 + cols - 1) +
                              " outside the " + std::to_string(g.nr) + " x " + std::to_string(g.nc) + " grid");
    if (g.mode != 1 && g.mode != 2 && g.mode != 4)
        raise_error("", "bad compression mode " + std::to_string(g.mode) + " in " + path_);
    const LevelWindow w{g.nr, g.nc, row0, static_cast<int>(rows), col0, static_cast<int>(cols)};
    // Taken while the GIL is held, since read_window() runs without it and may not touch Python
    // objects.
    float *dest = static_cast<float *>(out.mutable_data());
    int ok = 1, failed_time = times.empty() ? 0 : times[0];
    std::string said;
    {
        py::gil_scoped_release nogil;
        ok = read_window(times, var, levels, w, mask, dest, said, &failed_time);
    }
    finish_read(ok, said, failed_time, var);
}

void GridFile::read_levels(int time, int var, const std::vector<int> &levels, py::array out, int row0, int col0,
                           bool mask) {
    if (out.ndim() != 3)
        throw py::value_error("out must be a writeable C-contiguous float32 array of shape (levels, rows, cols)");
    // A leading axis of 1 makes this a read of one time step. Reshaping a C-contiguous array gives
    // a view, so the values land in the caller's memory.
    read_steps({time}, var, levels, out.attr("reshape")(1, out.shape(0), out.shape(1), out.shape(2)), row0, col0, mask);
}

py::array GridFile::read_grid(int time, int var) {
    const GridShape g = grid_shape(time, var);
    const int nl = g.nl;
    py::array_t<float> grid(
        {static_cast<py::ssize_t>(nl), static_cast<py::ssize_t>(g.nr), static_cast<py::ssize_t>(g.nc)});
    std::vector<int> levels(static_cast<std::size_t>(nl));
    for (int k = 0; k < nl; ++k) levels[static_cast<std::size_t>(k)] = k;
    read_levels(time, var, levels, grid, 0, 0, true);
    return grid;
}

py::tuple GridFile::read_compressed(int time, int var) {
    const GridShape g = grid_shape(time, var);
    const int nl = g.nl;
    const int mode = g.mode;
    // Rows run fastest in the stored codes, hence columns before rows here; the transpose at the
    // end gives (Nl, Nr, Nc) by exchanging strides and moves no codes.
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
            // The library is given arrays of MAXLEVELS entries; the numpy arrays have room for nl,
            // so only that many are copied.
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
