// level_dataset.h - the level files and command file of a benchmark
// dataset: numvars variables x numtimes time steps x levels levels of
// rows x cols numbers written as "%.6g", about 0.7 MB per level of
// 300 x 300.
#ifndef GRIDCUBE_BENCH_LEVEL_DATASET_H
#define GRIDCUBE_BENCH_LEVEL_DATASET_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// The shape of a dataset and the files written for it.
struct LevelDataset {
    int rows = 300, cols = 300, numvars = 2, numtimes = 4, levels = 20;
    std::string dir;
    std::vector<std::string> files;  // every level file, in command-file order
    std::string command_file;
    long long bytes = 0;  // of all level files
};

// One level of one variable at one time step: a smooth field with some
// fine structure, so that the numbers have the usual variety of lengths
// and signs ("273.418", "-0.0123457", "1.5e-05").
inline std::string level_text(const LevelDataset &d, int var, int time, int level) {
    std::string text;
    text.reserve(static_cast<std::size_t>(d.rows) * static_cast<std::size_t>(d.cols) * 11);
    char number[32];
    for (int r = 0; r < d.rows; ++r) {
        for (int c = 0; c < d.cols; ++c) {
            const double x = r * 0.021 + time * 0.3, y = c * 0.017 + level * 0.11;
            double v = std::sin(x) * std::cos(y) + 0.01 * std::sin(37.0 * x * y);
            v = var == 1 ? 250.0 + 40.0 * v : 0.02 * v * v * v;
            const std::to_chars_result res =
                std::to_chars(number, number + sizeof number, v, std::chars_format::general, 6);
            text.append(number, res.ptr);
            text += c + 1 < d.cols ? ' ' : '\n';
        }
    }
    return text;
}

inline bool write_file(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Writes the level files and a command file that converts them all, with
// compression 2, a linear projection and unit level spacing.
inline bool write_level_dataset(LevelDataset &d) {
    std::string cmd = "$HEADER\n";
    cmd += "rows: " + std::to_string(d.rows) + "\ncolumns: " + std::to_string(d.cols) + "\n";
    cmd += "numvars: " + std::to_string(d.numvars) + "\nnumtimes: " + std::to_string(d.numtimes) + "\n";
    cmd += "compress: 2\nprojection: 0\nnorth_latitude: 90\nwest_longitude: 180\n";
    cmd += "latitude_spacing: 0.6\nlongitude_spacing: 1.2\n";
    cmd += "vertical: 0\nbottom_height: 0\nheight_spacing: 1\n$ENDHEADER\n";
    for (int t = 1; t <= d.numtimes; ++t) {
        for (int v = 1; v <= d.numvars; ++v) {
            cmd += "$DATA\ntime: " + std::to_string(t) + "\nvar: " + std::to_string(v) + "\n";
            cmd += std::string("name: ") + (v == 1 ? "T" : "Q") + std::to_string(v) + "\n";
            cmd += "levels: " + std::to_string(d.levels) + "\n";
            cmd += "timestamp: " + std::to_string((t - 1) * 60000) + "\ndatestamp: 2024001\n";
            for (int k = 0; k < d.levels; ++k) {
                char name[64];
                std::snprintf(name, sizeof name, "/v%dt%dl%02d.txt", v, t, k);
                const std::string path = d.dir + name;
                const std::string text = level_text(d, v, t, k);
                if (!write_file(path, text)) return false;
                d.files.push_back(path);
                d.bytes += static_cast<long long>(text.size());
                cmd += "file: " + path + "\n";
            }
            cmd += "$ENDDATA\n";
        }
    }
    d.command_file = d.dir + "/convert.cmd";
    return write_file(d.command_file, cmd);
}

#endif
