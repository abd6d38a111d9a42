// grid_pieces.cpp - the statistics of a grid record read in pieces.
#include "grid_pieces.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "grid_stats.h"

namespace {

// Reads bytes at offset to their end; false when the file ends first or a
// read fails.
bool read_at(int fd, void *to, std::size_t bytes, std::int64_t offset) {
    auto *p = static_cast<unsigned char *>(to);
    while (bytes > 0) {
        const ssize_t n = pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// A big-endian float of a file, on any host.
float stored_float(const unsigned char *at) {
    const std::uint32_t word = static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
                               static_cast<std::uint32_t>(at[2]) << 8 | at[3];
    float x;
    std::memcpy(&x, &word, sizeof x);
    return x;
}

// The statistics of no codes of a width yet.
CodeStats no_codes(int mode) {
    CodeStats c;
    c.min = mode == 1 ? 0xffu : 0xffffu;
    return c;
}

// Where the segment of the codes that begins at `at` ends: at the end of its
// level, and for 4-byte values also where the values loop ends a block,
// counted from the start of the level as the whole-grid reading does.
std::size_t segment_end(std::size_t at, std::size_t plane, int mode) {
    const std::size_t level_start = at / plane * plane;
    std::size_t end = level_start + plane;
    if (mode == 4) end = std::min(end, level_start + ((at - level_start) / kStatsBlock + 1) * kStatsBlock);
    return end;
}

// The end of the piece that begins at pos: as many whole segments as
// capacity holds (always one: no segment is longer than capacity).  1- and
// 2-byte codes can be cut anywhere, their statistics are exact integers.
std::size_t piece_end(std::size_t pos, std::size_t capacity, std::size_t plane, std::size_t total, int mode) {
    if (mode != 4) return std::min(total, pos + capacity);
    std::size_t end = segment_end(pos, plane, mode);
    while (end < total) {
        const std::size_t next = segment_end(end, plane, mode);
        if (next - pos > capacity) break;
        end = next;
    }
    return end;
}

}  // namespace

bool grids_read_in_pieces(const InspectedFile &file) { return file.record().FileFormat == 0; }

PieceOutcome piecewise_grid_stats(const InspectedFile &file, int time, int var, std::size_t piece_bytes,
                                  std::vector<float> &buffer, ValueStats &s) {
    const v5dstruct &v = file.record();
    const GridExtent e = file.grid_extent(time, var);
    const int mode = v.CompressMode;
    const int nl = v.Nl[var];
    const std::size_t plane = static_cast<std::size_t>(v.Nr) * v.Nc;
    const std::size_t total = static_cast<std::size_t>(e.points);

    // The scales and biases of the levels, which 4-byte values do not use.
    float ga[MAXLEVELS], gb[MAXLEVELS];
    if (mode != 4) {
        unsigned char scales[8 * MAXLEVELS];
        if (!read_at(v.FileDesc, scales, 8 * static_cast<std::size_t>(nl), e.offset)) return PieceOutcome::Short;
        for (int k = 0; k < nl; k++) {
            ga[k] = stored_float(scales + 4 * k);
            gb[k] = stored_float(scales + 4 * (nl + k));
        }
    }

    std::size_t capacity = std::max<std::size_t>(piece_bytes / static_cast<std::size_t>(mode), 1);
    if (mode == 4) capacity = std::max(capacity, kStatsBlock);
    capacity = std::min(capacity, total);
    buffer.resize((capacity * static_cast<std::size_t>(mode) + 3) / 4);
    const auto *piece = reinterpret_cast<const unsigned char *>(buffer.data());
    const std::int64_t codes_at = e.offset + 8 * static_cast<std::int64_t>(nl);

    CodeStats level = no_codes(mode);
    for (std::size_t pos = 0; pos < total;) {
        const std::size_t end = piece_end(pos, capacity, plane, total, mode);
        if (!read_at(v.FileDesc, buffer.data(), (end - pos) * mode, codes_at + static_cast<std::int64_t>(pos * mode)))
            return PieceOutcome::Short;
        for (std::size_t at = pos; at < end;) {
            const std::size_t stop = std::min(end, segment_end(at, plane, mode));
            const unsigned char *data = piece + (at - pos) * mode;
            if (mode == 4) {
                add_stored_values(data, stop - at, s);
            } else {
                level = merged(level, mode == 1 ? code_stats_1(data, stop - at) : stored_code_stats_2(data, stop - at));
                if (stop % plane == 0) {  // the level is complete
                    const std::size_t k = stop / plane - 1;
                    if (!add_level_codes(level, plane, mode, ga[k], gb[k], s)) return PieceOutcome::Expand;
                    level = no_codes(mode);
                }
            }
            at = stop;
        }
        pos = end;
    }
    return PieceOutcome::Done;
}
