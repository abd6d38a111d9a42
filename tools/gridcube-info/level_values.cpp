// level_values.cpp - one level of a grid as a level file.
#include "level_values.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "dataset_terms.h"

namespace {

// Both numbers are always passed, and printf ignores arguments beyond those the format uses. Each
// conversion in fmt must be %lld, since the parameters are long long.
std::string text(const char *fmt, long long a, long long b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// The 0-based variable that choice names: a number from 1, or else a name.
int find_var(const InspectedFile &file, const std::string &choice, std::string &error) {
    const v5dstruct &v = file.record();
    // Digits alone always mean a number, so a variable whose name is all digits can be chosen only
    // by its position.
    const bool number = !choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        long long n = 0;
        const auto r = std::from_chars(choice.data(), choice.data() + choice.size(), n);
        // A number too large for long long sets r.ec and is refused like one out of range. "3"
        // returns index 2.
        if (r.ec == std::errc() && n >= 1 && n <= file.vars()) return static_cast<int>(n - 1);
        error = "no variable " + choice + text(" (variables 1 to %lld)", file.vars());
        return -1;
    }
    for (int var = 0; var < file.vars(); var++)
        if (field_text(v.VarName[var], 10) == choice) return var;
    error = "no variable named " + display_text(choice);
    return -1;
}

void print_value(std::FILE *out, float x) {
    // Any value from 1e30 up is printed as the one marker for a missing point, so 5e34 also comes
    // out as 1e+30.
    if (x >= 1.0e30f) {
        std::fputs("1e+30", out);
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    std::fwrite(buf, 1, static_cast<std::size_t>(r.ptr - buf), out);
}

}  // namespace

// The checks run from the variable to the record, and nothing is printed until the level has been
// decoded, so a refused choice leaves out untouched.
bool print_level_values(std::FILE *out, InspectedFile &file, const LevelChoice &choice, std::string &error) {
    const v5dstruct &v = file.record();
    const int var = find_var(file, choice.var, error);
    if (var < 0) return false;
    if (choice.time < 1 || choice.time > file.times()) {
        error = text("no time step %lld (time steps 1 to %lld)", choice.time, file.times());
        return false;
    }
    const GridExtent e = file.grid_extent(choice.time - 1, var);
    if (e.place == GridPlace::BadShape) {
        error = text("the grids of variable %lld cannot be read", var + 1);
        return false;
    }
    // Compared with Nl only after BadShape is ruled out, since the level count of such a variable
    // cannot be relied on.
    if (choice.level < 1 || choice.level > v.Nl[var]) {
        error = text("no level %lld (variable %lld has levels 1 to ", choice.level, var + 1) + text("%lld)", v.Nl[var]);
        return false;
    }
    if (e.place != GridPlace::Present) {
        error = text("the grid of time step %lld, variable %lld lies beyond the end of the file", choice.time, var + 1);
        return false;
    }
    std::vector<float> buffer;
    float ga[MAXLEVELS], gb[MAXLEVELS];
    const auto *codes = static_cast<const unsigned char *>(file.read_packed(choice.time - 1, var, buffer, ga, gb));
    if (codes == nullptr) {
        error = text("the grid of time step %lld, variable %lld could not be read", choice.time, var + 1);
        return false;
    }
    const int k = choice.level - 1;
    const std::size_t nr = static_cast<std::size_t>(v.Nr), nc = static_cast<std::size_t>(v.Nc);
    std::vector<float> level(nr * nc);
    // Only the chosen level is decoded, with its own scale and bias. In a 10 x 20 grid with 2
    // bytes per point, level 3 has k = 2 and starts at byte 2 * 10 * 20 * 2 = 800.
    v5dDecompressGrid(v.Nr, v.Nc, 1, v.CompressMode, codes + k * nr * nc * v.CompressMode, &ga[k], &gb[k],
                      level.data());
    // Row r, column c of the level lies at r + Nr * c.
    for (std::size_t r = 0; r < nr; r++) {
        for (std::size_t c = 0; c < nc; c++) {
            if (c > 0) std::fputc(' ', out);
            // With 3 rows, row 1 and column 2 (both from 0) give element 1 + 3 * 2 = 7.
            print_value(out, level[r + nr * c]);
        }
        std::fputc('\n', out);
    }
    return true;
}
