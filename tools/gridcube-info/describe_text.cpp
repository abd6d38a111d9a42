// describe_text.cpp - the description of a file for people: format, sizes,
// projection, vertical levels, variables and time steps, in the manner of a
// header dump.
#include "describe_text.h"

#include <cmath>
#include <string>

#include "dataset_terms.h"

namespace {

// The number takes its shortest round-trip form. An empty unit adds no blank, so a value of the
// generic vertical system ends the line cleanly; unit must not be null, since its first byte is
// read.
std::string with_unit(float value, const char *unit) {
    std::string text = float_text(value);
    if (unit[0] != '\0') {
        text += ' ';
        text += unit;
    }
    return text;
}

void print_format(std::FILE *out, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    // Any value but 0 marks a comp5d file, and that value is itself the magic number printed.
    if (v.FileFormat != 0) {
        std::fprintf(out, "  format:      comp5d (version 3.3 or older), magic 0x%08x\n", v.FileFormat);
    } else {
        // The field is ten bytes wide and may have no NUL, so field_text bounds the read before
        // control characters are escaped.
        const std::string version = display_text(field_text(v.FileVersion, 10));
        std::fprintf(out, "  format:      v5d, version %s\n", version.empty() ? "4.0 or 4.1" : version.c_str());
    }
    // Expected is time steps times variables; present counts only records that lie wholly inside
    // the file. With 2 steps and 3 variables whose last record is cut short, the line says 5 of 6.
    const std::int64_t expected = file.grids_expected();
    const std::int64_t present = file.grids_present();
    std::fprintf(out, "  file size:   %lld bytes, header %d bytes, %lld of %lld grid records present\n",
                 static_cast<long long>(file.file_bytes()), v.FirstGridPos, static_cast<long long>(present),
                 static_cast<long long>(expected));
    std::fprintf(out, "  grid:        %d rows x %d columns, %d byte%s per point\n", v.Nr, v.Nc, v.CompressMode,
                 v.CompressMode == 1 ? "" : "s");
}

void print_arguments(std::FILE *out, const SystemTerms &terms, const float *args) {
    for (int i = 0; i < terms.count; i++) {
        // Each term carries the index of its own value in args, so the printed order follows the
        // table of terms and not the order in the record. The same loop thus serves both ProjArgs
        // and VertArgs.
        const ArgumentTerm &a = terms.args[i];
        std::fprintf(out, "    %-30s %s\n", a.label, with_unit(args[a.index], a.unit).c_str());
    }
}

// "57.2894 N, 152.8558 W" (four decimals: about 10 m).
std::string place_text(const GridCorner &c) {
    char text[64];
    // The letter carries the sign, so the number is printed without it: longitude -152.8558
    // becomes 152.8558 W. Exactly 0 counts as N and E.
    std::snprintf(text, sizeof text, "%.4f %c, %.4f %c", std::fabs(c.latitude), c.latitude < 0 ? 'S' : 'N',
                  std::fabs(c.longitude), c.longitude < 0 ? 'W' : 'E');
    return text;
}

void print_corners(std::FILE *out, const v5dstruct &v) {
    GridCorner corners[4];
    // No corners come back for the generic projection or an empty grid, and then nothing is
    // printed. Rows and columns are shown counted from 0, unlike levels, variables and time steps,
    // which are shown from 1.
    const int n = grid_corners(v, corners);
    for (int i = 0; i < n; i++) {
        const GridCorner &c = corners[i];
        char label[64];
        std::snprintf(label, sizeof label, "corner row %d, column %d", c.row, c.column);
        std::fprintf(out, "    %-30s %s\n", label, c.placed ? place_text(c).c_str() : "not on the Earth");
    }
}

void print_projection(std::FILE *out, const v5dstruct &v) {
    const SystemTerms terms = projection_terms(v.Projection);
    // Without a name there are no labels for the arguments either, so only the number is reported.
    if (terms.name == nullptr) {
        std::fprintf(out, "  projection:  %d, unknown\n", v.Projection);
        return;
    }
    std::fprintf(out, "  projection:  %d, %s\n", v.Projection, terms.name);
    print_arguments(out, terms, v.ProjArgs);
    print_corners(out, v);
}

void print_vertical(std::FILE *out, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    const SystemTerms terms = vertical_terms(v.VerticalSystem);
    if (terms.name == nullptr) {
        std::fprintf(out, "  vertical:    %d, unknown: the levels' heights are not known\n", v.VerticalSystem);
        return;
    }
    std::fprintf(out, "  vertical:    %d, %s\n", v.VerticalSystem, terms.name);
    print_arguments(out, terms, v.VertArgs);
    // The highest level that a variable with a sound level range reaches, not a number from the
    // header: variables on levels 1 to 10 and 6 to 25 give 25. It is 0 when no variable qualifies,
    // and the table is left out.
    const int levels = file.system_levels();
    if (levels == 0) return;
    const bool pressures = v.VerticalSystem == 3;
    if (pressures)
        std::fprintf(out, "    %5s  %-14s  %s\n", "level", "height", "pressure");
    else
        std::fprintf(out, "    %5s  %s\n", "level", "height");
    for (int k = 0; k < levels; k++) {
        float height = 0, pressure = 0;
        const char *unit = "";
        level_height(v, k, &height, &unit);
        // A level without a pressure falls through to the row with the height alone.
        if (pressures && level_pressure(v, k, &pressure))
            std::fprintf(out, "    %5d  %-14s  %s mb\n", k + 1, with_unit(height, unit).c_str(),
                         float_text(pressure).c_str());
        else
            std::fprintf(out, "    %5d  %s\n", k + 1, with_unit(height, unit).c_str());
    }
}

void print_variables(std::FILE *out, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    // The heading shows the header's own number, however odd, while the rows run over the checked
    // count in file.vars(), which keeps the indexes inside the record's tables. The time steps
    // below are treated the same way.
    std::fprintf(out, "  variables:   %d\n", v.NumVars);
    if (file.vars() == 0) return;
    std::fprintf(out, "    %3s  %-10s  %-20s  %6s  %6s  %-14s  %s\n", "var", "name", "units", "levels", "lowest",
                 "minimum", "maximum");
    for (int var = 0; var < file.vars(); var++) {
        const std::string name = display_text(field_text(v.VarName[var], 10));
        const std::string units = display_text(field_text(v.Units[var], 20));
        // A minimum above the maximum means that no range was recorded. The negated test lets
        // equal limits through, and also a NaN, which is then printed instead of being hidden as
        // "none".
        const bool written = !(v.MaxVal[var] < v.MinVal[var]);
        // LowLev is widened before 1 is added, because a damaged header may hold the largest int,
        // which would overflow.
        std::fprintf(out, "    %3d  %-10s  %-20s  %6d  %6lld  %-14s  %s\n", var + 1, name.c_str(), units.c_str(),
                     v.Nl[var], static_cast<long long>(v.LowLev[var]) + 1,
                     written ? float_text(v.MinVal[var]).c_str() : "none",
                     written ? float_text(v.MaxVal[var]).c_str() : "none");
    }
}

void print_times(std::FILE *out, const InspectedFile &file) {
    const v5dstruct &v = file.record();
    std::fprintf(out, "  time steps:  %d\n", v.NumTimes);
    if (file.times() == 0) return;
    std::fprintf(out, "    %4s  %-10s  %-8s  %-9s  %9s  %9s\n", "step", "date", "time", "weekday", "datestamp",
                 "timestamp");
    for (int t = 0; t < file.times(); t++) {
        const StepTime when = step_time(v.DateStamp[t], v.TimeStamp[t]);
        // Stamps that name no date still appear as raw numbers, so the reader can see what the
        // file holds.
        if (when.valid)
            std::fprintf(out, "    %4d  %-10s  %-8s  %-9s  %9d  %9d\n", t + 1, when.date_text().c_str(),
                         when.time_text().c_str(), when.weekday, v.DateStamp[t], v.TimeStamp[t]);
        else
            std::fprintf(out, "    %4d  %-30s  %9d  %9d\n", t + 1, "(no calendar date)", v.DateStamp[t],
                         v.TimeStamp[t]);
    }
}

}  // namespace

void print_description_text(std::FILE *out, const char *path, const InspectedFile &file) {
    // A file name may contain control characters, so it is escaped like text from the file.
    std::fprintf(out, "%s:\n", display_text(path).c_str());
    print_format(out, file);
    print_projection(out, file.record());
    print_vertical(out, file);
    print_variables(out, file);
    print_times(out, file);
    // The problems come last, after the tables whose counts they explain, such as a time step
    // table that stops at MAXTIMES.
    if (!file.problems().empty()) {
        std::fprintf(out, "  problems:\n");
        for (const std::string &p : file.problems()) std::fprintf(out, "    %s\n", p.c_str());
    }
}
