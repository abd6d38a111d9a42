// inspected_file.cpp - opening a file for inspection, the counts of its
// header that can be trusted, and grid records checked against its size.
#include "inspected_file.h"

#include "v5d_layout.h"
#include "v5d_private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using v5d_internal::comp_grid_read_bytes;
using v5d_internal::grid_position;
using v5d_internal::grid_record_bytes;
using v5d_internal::table_entries;

// ---- messages ---------------------------------------------------------------

void FileMessages::add(const char *text) {
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n') {
            emit(pending_);
            pending_.clear();
        } else {
            pending_ += *p;
        }
    }
}

void FileMessages::finish() {
    if (!pending_.empty()) {
        emit(pending_);
        pending_.clear();
    }
}

void FileMessages::emit(const std::string &line) {
    std::fprintf(stderr, "%s: %s\n", prefix_.c_str(), line.c_str());
    lines_.push_back(line);
}

// ---- opening ----------------------------------------------------------------

namespace {

std::string format(const char *fmt, long long a, long long b = 0, long long c = 0, long long d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// The reason why path cannot be inspected before the library is asked, or
// empty: the system's error text, or what kind of file it is.  The open
// does not block, so that a FIFO nobody writes to is told apart instead of
// holding the program.
std::string unreadable_reason(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string reason;
    if (fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    close(fd);
    return reason;
}

bool mode_readable(const v5dstruct &v) {
    if (v.FileFormat != 0) return v.CompressMode == 1;
    return v.CompressMode == 1 || v.CompressMode == 2 || v.CompressMode == 4;
}

}  // namespace

InspectedFile::~InspectedFile() {
    if (v_ != nullptr) {
        if (v_->Mode != 0) v5dCloseFile(v_);
        v5dFreeStruct(v_);
    }
}

bool InspectedFile::open(const char *path, FileMessages &messages) {
    error_ = unreadable_reason(path);
    if (!error_.empty()) return false;
    v_ = v5dOpenFile(path, nullptr);
    messages.finish();
    if (v_ == nullptr) {
        // The library has said why, or the file went away in between.
        error_ = unreadable_reason(path);
        if (error_.empty()) error_ = "not a readable v5d or comp5d file";
        return false;
    }
    struct stat st {};
    if (fstat(v_->FileDesc, &st) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    file_bytes_ = st.st_size;
    find_counts();
    return true;
}

bool InspectedFile::levels_sound(int var) const {
    return var >= 0 && var < vars_ && v_->Nl[var] >= 1 && v_->Nl[var] <= MAXLEVELS;
}

void InspectedFile::find_counts() {
    const v5dstruct &v = *v_;
    times_ = table_entries(v.NumTimes, MAXTIMES);
    if (v.NumTimes < 0)
        problems_.push_back(format("the header gives %lld time steps", v.NumTimes));
    else if (v.NumTimes > MAXTIMES)
        problems_.push_back(
            format("the header gives %lld time steps, more than the %lld a "
                   "dataset can hold: the first %lld are shown",
                   v.NumTimes, MAXTIMES, MAXTIMES));
    vars_ = table_entries(v.NumVars, MAXVARS);
    if (v.NumVars < 0) problems_.push_back(format("the header gives %lld variables", v.NumVars));
    if (v.Nr < 1 || v.Nc < 1)
        problems_.push_back(format("the grid has %lld rows and %lld columns: no grid can be read", v.Nr, v.Nc));
    if (!mode_readable(v))
        problems_.push_back(format("%lld bytes per point is no compression that can be read", v.CompressMode));
    system_levels_ = 0;
    for (int var = 0; var < vars_; var++) {
        if (!levels_sound(var)) {
            problems_.push_back(
                format("variable %lld has %lld levels, outside 1 to %lld: its "
                       "grids cannot be read",
                       var + 1, v.Nl[var], MAXLEVELS));
            continue;
        }
        const long long top = static_cast<long long>(v.LowLev[var]) + v.Nl[var];
        if (v.LowLev[var] < 0 || top > MAXLEVELS) {
            problems_.push_back(
                format("variable %lld occupies the levels %lld to %lld, outside "
                       "the vertical system's 1 to %lld",
                       var + 1, static_cast<long long>(v.LowLev[var]) + 1, top, MAXLEVELS));
            continue;
        }
        system_levels_ = std::max(system_levels_, static_cast<int>(top));
    }
}

// ---- grid records -----------------------------------------------------------

std::int64_t packed_bytes(const v5dstruct &v, int var) {
    if (var < 0 || var >= MAXVARS) return -1;
    const std::int64_t nl = v.Nl[var];
    if (v.Nr < 1 || v.Nc < 1 || nl < 1 || nl > MAXLEVELS || !mode_readable(v)) return -1;
    // Rows and columns are 32-bit, so the product of all four fits 64 bits
    // only when checked.
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(v.Nr) * v.Nc, nl * v.CompressMode, &bytes)) return -1;
    return bytes;
}

GridExtent InspectedFile::grid_extent(int time, int var) const {
    GridExtent e;
    const v5dstruct &v = *v_;
    if (time < 0 || time >= times_ || !levels_sound(var)) return e;
    const std::int64_t codes = packed_bytes(v, var);
    if (codes < 0) return e;
    e.points = codes / v.CompressMode;
    // What a read takes from the record, from its start (a comp5d record
    // has its own scales and biases and pads its codes).
    e.bytes =
        v.FileFormat != 0 ? comp_grid_read_bytes(&v, var) : grid_record_bytes(v.Nr, v.Nc, v.Nl[var], v.CompressMode);
    e.offset = grid_position(&v, time, var);
    if (e.offset < 0 || e.bytes < codes) return e;
    if (e.offset >= file_bytes_)
        e.place = GridPlace::Absent;
    else if (e.offset + e.bytes > file_bytes_)
        e.place = GridPlace::CutShort;
    else
        e.place = GridPlace::Present;
    return e;
}

std::int64_t InspectedFile::grids_expected() const { return static_cast<std::int64_t>(times_) * vars_; }

std::int64_t InspectedFile::grids_present() const {
    std::int64_t n = 0;
    for (int t = 0; t < times_; t++)
        for (int var = 0; var < vars_; var++) n += grid_extent(t, var).place == GridPlace::Present;
    return n;
}

const void *InspectedFile::read_packed(int time, int var, std::vector<float> &buffer, float ga[MAXLEVELS],
                                       float gb[MAXLEVELS]) {
    const GridExtent e = grid_extent(time, var);
    if (e.place != GridPlace::Present) return nullptr;
    // Within the file, so never more than the file holds.
    const std::int64_t bytes = e.points * v_->CompressMode;
    buffer.resize(static_cast<std::size_t>((bytes + 3) / 4));
    if (v5dReadCompressedGrid(v_, time, var, ga, gb, buffer.data()) != 1) return nullptr;
    return buffer.data();
}
