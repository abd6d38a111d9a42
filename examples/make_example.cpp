// make_example - writes the bundled example dataset: a command file and its
// level files, for gridcube to convert.
//
//   make_example DIR
//
// The dataset is a coarse global latitude/longitude grid (5 degrees, 36 rows
// from 87.5N to 87.5S, 72 columns from 180W) with 6 height levels 1 km
// apart, 4 time steps six hours apart on 31 December 2026, and four
// variables: temperature (K), a pressure anomaly (hPa) and the two wind
// components (m/s).  The wind is missing (1.0e30) below 2 km over a block of
// high ground, as a model's output would be.
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kRows = 36, kCols = 72, kLevels = 6, kTimes = 4;
constexpr float kNorth = 87.5f, kWest = -180.0f, kSpacing = 5.0f;
constexpr float kMissing = 1.0e30f;
constexpr double kPi = 3.14159265358979323846;

struct Variable {
    const char *name;
    const char *what;
};
const Variable kVars[] = {
    {"T", "temperature"}, {"P", "pressure anomaly"}, {"U", "west-east wind"}, {"V", "south-north wind"}};

bool high_ground(double lat, double lon) { return lat > 25 && lat < 45 && lon > 75 && lon < 100; }

double value(int var, int t, int k, double lat, double lon) {
    double phase = 2 * kPi * t / 4.0;
    double h = k * 1.0;  // km
    double la = lat * kPi / 180, lo = lon * kPi / 180;
    switch (var) {
    case 0:  // temperature falls 6.5 K per km and towards the poles
        return 300.0 - 45.0 * std::sin(la) * std::sin(la) - 6.5 * h + 3.0 * std::cos(lo - phase);
    case 1:  // a travelling wave of pressure anomaly
        return 12.0 * std::sin(2 * la) * std::cos(3 * lo - phase) * std::exp(-h / 7.2);
    case 2:  // westerlies growing with height
        return (10.0 + 4.0 * h) * std::cos(la) * std::cos(la) - 5.0 * std::sin(lo + phase);
    default: return 6.0 * std::sin(3 * lo - phase) * std::cos(la);
    }
}

bool write_level(const std::string &path, int var, int t, int k) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int r = 0; r < kRows; ++r) {
        double lat = kNorth - kSpacing * r;
        for (int c = 0; c < kCols; ++c) {
            double lon = kWest + kSpacing * c;
            bool missing = var >= 2 && k < 2 && high_ground(lat, lon);
            std::fprintf(f, c ? " %.6g" : "%.6g", missing ? kMissing : value(var, t, k, lat, lon));
        }
        std::fputc('\n', f);
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example DIR\n");
        return 1;
    }
    std::string dir = argv[1];
    std::string cmdpath = dir + "/example.cmd";
    FILE *cmd = std::fopen(cmdpath.c_str(), "w");
    if (!cmd) {
        std::perror(cmdpath.c_str());
        return 1;
    }
    std::fprintf(cmd,
                 "$HEADER\n"
                 "numtimes: %d\nnumvars: %d\nrows: %d\ncolumns: %d\ncompress: 2\n"
                 "projection: 0\nnorth_latitude: %g\nwest_longitude: %g\n"
                 "latitude_spacing: %g\nlongitude_spacing: %g\n"
                 "vertical: 0\nbottom_height: 0\nheight_spacing: 1\n"
                 "$ENDHEADER\n",
                 kTimes, 4, kRows, kCols, kNorth, kWest, kSpacing, kSpacing);
    for (int t = 0; t < kTimes; ++t) {
        for (int v = 0; v < 4; ++v) {
            std::fprintf(cmd,
                         "$DATA\ntime: %d\nvar: %d\nname: %s\nlevels: %d\n"
                         "timestamp: %d\ndatestamp: 2026365\n",
                         t + 1, v + 1, kVars[v].name, kLevels, t * 60000);
            for (int k = 0; k < kLevels; ++k) {
                char file[64];
                std::snprintf(file, sizeof file, "%s_t%d_k%d.txt", kVars[v].name, t + 1, k);
                if (!write_level(dir + "/" + file, v, t, k)) {
                    std::perror(file);
                    return 1;
                }
                std::fprintf(cmd, "file: %s\n", file);
            }
            std::fprintf(cmd, "$ENDDATA\n");
        }
    }
    if (std::fclose(cmd) != 0) return 1;
    std::printf("example dataset written to %s (command file example.cmd)\n", dir.c_str());
    return 0;
}
