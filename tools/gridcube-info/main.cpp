// gridcube-info: describes v5d and comp5d files for people (or as JSON for
// scripts), reads the statistics of every grid, or prints one level as text.
//
// Exit status: 0 when every file was described, 1 when any file could not be
// opened or read, 2 for a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "describe_text.h"
#include "grid_stats.h"
#include "inspected_file.h"
#include "json_output.h"
#include "level_values.h"
#include "messages.h"
#include "options.h"
#include "program_start.h"

namespace {

constexpr char kProgram[] = "gridcube-info";

void fail(const char *path, const std::string &reason) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path, reason.c_str());
}

// Grids that lie in the file and still could not be read.
long long failed_reads(const std::vector<GridStats> &stats) {
    long long n = 0;
    for (const GridStats &g : stats) n += g.status == GridStatus::ReadFailed;
    return n;
}

// Describes one file; false when it could not be opened or read.  In text,
// descriptions after the first are set apart by a blank line.
bool inspect(const char *path, const Options &options, JsonWriter *json, bool &described) {
    FileMessages messages(path);
    const v5d_internal::V5dMessageRedirect redirect(FileMessages::sink, &messages);
    InspectedFile file;
    if (!file.open(path, messages)) {
        fail(path, file.error());
        if (json) json_failed_file(*json, path, file.error(), messages.lines());
        return false;
    }
    if (options.values) {
        std::string error;
        const bool ok = print_level_values(stdout, file, options.level, error);
        messages.finish();
        if (!ok) fail(path, error);
        return ok;
    }
    std::vector<GridStats> stats;
    if (options.stats) stats = file_stats(file);
    messages.finish();
    const long long failed = failed_reads(stats);
    if (failed > 0) fail(path, std::to_string(failed) + (failed == 1 ? " grid" : " grids") + " could not be read");
    if (json) {
        json_file(*json, path, file, messages.lines(), options.stats ? &stats : nullptr);
    } else {
        if (described) std::fputc('\n', stdout);
        described = true;
        print_description_text(stdout, path, file);
        if (options.stats) print_stats_text(stdout, file, stats);
    }
    return failed == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (!open_standard_descriptors()) return 1;
    ignore_file_size_signal();
    Options options;
    std::string error;
    switch (parse_options(argc, argv, options, error)) {
    case Parsed::Help: print_help(stdout); return 0;
    case Parsed::Version: print_version(stdout); return 0;
    case Parsed::UsageError:
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.c_str(), kProgram);
        return 2;
    case Parsed::Run: break;
    }
    JsonWriter writer(stdout);
    JsonWriter *json = options.json ? &writer : nullptr;
    if (json) json_begin_document(*json);
    bool all_ok = true;
    bool described = false;
    for (const char *path : options.files) {
        all_ok = inspect(path, options, json, described) && all_ok;
        std::fflush(stdout);
    }
    if (json) json_end_document(*json);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error on standard output\n", kProgram);
        return 1;
    }
    return all_ok ? 0 : 1;
}
