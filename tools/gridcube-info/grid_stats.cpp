// grid_stats.cpp - statistics of every grid of a file.
#include "grid_stats.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dataset_terms.h"
#include "grid_pieces.h"

namespace {

// Carries the size check of a record over to its result, so that only Present leads to a read. The
// switch has no default, which lets a compiler point out a GridPlace added later; BadShape leaves
// the switch and shares the final return.
GridStatus status_of(GridPlace place) {
    switch (place) {
    case GridPlace::Present: return GridStatus::Ok;
    case GridPlace::CutShort: return GridStatus::CutShort;
    case GridPlace::Absent: return GridStatus::Absent;
    case GridPlace::BadShape: break;
    }
    return GridStatus::BadShape;
}

// The statistics of a present grid from the library's read of the whole
// record into one buffer; false when the read fails.
bool whole_grid_stats(InspectedFile &file, int time, int var, std::vector<float> &buffer, std::vector<float> &level,
                      ValueStats &s) {
    const v5dstruct &v = file.record();
    float ga[MAXLEVELS], gb[MAXLEVELS];
    const auto *codes = static_cast<const unsigned char *>(file.read_packed(time, var, buffer, ga, gb));
    // Nothing has been added to s at this point, so a failed read leaves it as it was.
    if (codes == nullptr) return false;
    const std::size_t plane = static_cast<std::size_t>(v.Nr) * v.Nc;
    // Levels lie one after another without gaps. For 10 x 20 points of 2 bytes a level takes 400
    // bytes, and level 3 begins at byte 1200.
    const std::size_t level_bytes = plane * v.CompressMode;
    for (int k = 0; k < v.Nl[var]; k++) {
        const unsigned char *at = codes + k * level_bytes;
        if (v.CompressMode == 4) {
            // The codes are the values, in host order.
            add_values(buffer.data() + k * plane, plane, s);
            continue;
        }
        // The cast to 16-bit codes is aligned: the buffer is made of floats, and with 2-byte codes
        // each level starts at an even offset. The codes are in host order here, unlike those the
        // pieces read straight from the file.
        const CodeStats c = v.CompressMode == 1 ? code_stats_1(at, plane)
                                                : code_stats_2(reinterpret_cast<const std::uint16_t *>(at), plane);
        // A refused level has left s unchanged, so adding its expanded values counts it once. Only
        // this level is expanded; the others keep the quicker path.
        if (!add_level_codes(c, plane, v.CompressMode, ga[k], gb[k], s)) {
            level.resize(plane);
            v5dDecompressGrid(v.Nr, v.Nc, 1, v.CompressMode, at, &ga[k], &gb[k], level.data());
            add_values(level.data(), plane, s);
        }
    }
    return true;
}

}  // namespace

// Expansion (code x ga + gb, rounded to single precision) keeps the order of
// the codes (reversed when ga is negative), so the extremes are the
// expansions of the extreme codes, and the sum is ga x (sum of codes) + gb x
// (number of values), in double precision.
bool add_level_codes(const CodeStats &c, std::size_t plane, int mode, float ga, float gb, ValueStats &s) {
    // When every code is missing, values is 0 and c.min and c.max describe no code, so they must
    // not be expanded.
    const auto values = static_cast<std::int64_t>(plane) - c.missing;
    float lo = 0, hi = 0;
    if (values > 0) {
        float ends[2];
        if (mode == 1) {
            const std::uint8_t pair[2] = {static_cast<std::uint8_t>(c.min), static_cast<std::uint8_t>(c.max)};
            // The library expands the two extreme codes as a tiny grid of 2 points, so they are
            // rounded just as in a full expansion. Codes 10 and 200 with ga -0.5 and gb 1 give -4
            // and -99, hence the min and max below.
            v5dDecompressGrid(2, 1, 1, 1, pair, &ga, &gb, ends);
        } else {
            const std::uint16_t pair[2] = {static_cast<std::uint16_t>(c.min), static_cast<std::uint16_t>(c.max)};
            v5dDecompressGrid(2, 1, 1, 2, pair, &ga, &gb, ends);
        }
        // Expansion keeps the codes in order, so two good ends vouch for all codes between them.
        // This test must stay ahead of every change to s, because callers rely on an untouched s
        // after false.
        for (const float e : ends)
            if (!std::isfinite(e) || !(e < 1.0e30f)) return false;
        lo = std::min(ends[0], ends[1]);
        hi = std::max(ends[0], ends[1]);
    }
    // Taken before the counts change: the first level with values must set the minimum and maximum
    // outright, not be compared with those of an empty ValueStats.
    const bool had_values = s.has_values();
    s.points += static_cast<std::int64_t>(plane);
    s.missing += c.missing;
    if (values > 0) {
        // Codes 2, 3 and 5 with ga 0.5 and gb 1 give 0.5 x 10 + 1 x 3 = 8, the same as 2 + 2.5 +
        // 3.5.
        s.sum += static_cast<double>(ga) * static_cast<double>(c.sum) +
                 static_cast<double>(gb) * static_cast<double>(values);
        s.min = had_values ? std::min(s.min, lo) : lo;
        s.max = had_values ? std::max(s.max, hi) : hi;
    }
    return true;
}

std::vector<GridStats> file_stats(InspectedFile &file, GridReading how) {
    std::vector<GridStats> results;
    // Both buffers live outside the loops so that their memory is reused from grid to grid.
    std::vector<float> buffer;
    std::vector<float> level;
    // A comp5d file is read whole even when pieces are asked for.
    const bool pieces = how == GridReading::Pieces && grids_read_in_pieces(file);
    for (int t = 0; t < file.times(); t++) {
        for (int var = 0; var < file.vars(); var++) {
            GridStats g;
            g.time = t;
            g.var = var;
            g.status = status_of(file.grid_extent(t, var).place);
            if (g.status == GridStatus::Ok) {
                // A grid that cannot be read in pieces, or needs its levels
                // expanded, is read again whole: the library says why a read
                // fails.
                if (!pieces ||
                    piecewise_grid_stats(file, t, var, kPieceBytes, buffer, g.values) != PieceOutcome::Done) {
                    // The pieces may have added some levels before they gave up. Without this
                    // reset, a grid whose third level needs expanding would count its first two
                    // twice.
                    g.values = ValueStats{};
                    if (!whole_grid_stats(file, t, var, buffer, level, g.values)) g.status = GridStatus::ReadFailed;
                }
            }
            // Grids that were not read are kept too, so the results hold one entry per time step
            // and variable, time step by time step.
            results.push_back(g);
        }
    }
    return results;
}

const char *status_text(GridStatus status) {
    switch (status) {
    case GridStatus::Ok: return "ok";
    case GridStatus::Absent: return "absent";
    case GridStatus::CutShort: return "cut short";
    case GridStatus::BadShape: return "unreadable";
    case GridStatus::ReadFailed: return "read failed";
    }
    // Reached only by a value outside the enumeration.
    return "unreadable";
}

void print_stats_text(std::FILE *out, const InspectedFile &file, const std::vector<GridStats> &stats) {
    // The results must come from this same file, since their time and var index its tables
    // unchecked.
    const v5dstruct &v = file.record();
    if (stats.empty()) {
        std::fprintf(out, "  statistics of every grid: no grids\n");
        return;
    }
    std::fprintf(out, "  statistics of every grid:\n");
    std::fprintf(out, "    %4s  %-10s  %-8s  %3s  %-10s  %10s  %10s  %-14s  %-14s  %s\n", "step", "date", "time", "var",
                 "name", "points", "missing", "minimum", "mean", "maximum");
    for (const GridStats &g : stats) {
        const StepTime when = step_time(v.DateStamp[g.time], v.TimeStamp[g.time]);
        const std::string name = display_text(field_text(v.VarName[g.var], 10));
        std::fprintf(out, "    %4d  %-10s  %-8s  %3d  %-10s", g.time + 1, when.valid ? when.date_text().c_str() : "-",
                     when.valid ? when.time_text().c_str() : "-", g.var + 1, name.c_str());
        // The row was begun without a line end; the status text completes it in place of the
        // numbers.
        if (g.status != GridStatus::Ok) {
            std::fprintf(out, "  %s\n", status_text(g.status));
            continue;
        }
        const ValueStats &s = g.values;
        std::fprintf(out, "  %10lld  %10lld", static_cast<long long>(s.points), static_cast<long long>(s.missing));
        if (s.has_values()) {
            char mean[32];
            // The mean is computed in double precision and cut to seven significant digits, while
            // the extremes are single-precision values printed to read back exactly.
            std::snprintf(mean, sizeof mean, "%.7g", s.mean());
            std::fprintf(out, "  %-14s  %-14s  %s\n", float_text(s.min).c_str(), mean, float_text(s.max).c_str());
        } else {
            std::fprintf(out, "  %-14s  %-14s  %s\n", "-", "-", "-");
        }
    }
}
