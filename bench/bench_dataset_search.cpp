// The converter's work on a command file of many data sections: reading
// the sections, and deriving the file's description, which looks up the
// first dataset of every var number and time index.  80,000 sections are
// what a file of 200 variables x 400 time steps holds; the same count with
// 80,000 var numbers (or time indices) is the shape that a search walking
// the list for every number turns quadratic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "command_parser.h"
#include "grid_export.h"

namespace {

constexpr int SECTIONS = 80000;

// A command file of SECTIONS data sections; numbers of section i (from 0):
// var i % numvars + 1 and time i / numvars + 1.
std::string command_text(int numvars, int numtimes) {
    std::string text = "$HEADER\nnumtimes: " + std::to_string(numtimes) + "\nnumvars: " + std::to_string(numvars) +
                       "\nrows: 2\ncolumns: 2\n$ENDHEADER\n";
    for (int i = 0; i < SECTIONS; ++i) {
        text += "$DATA\ntime: " + std::to_string(i / numvars + 1) + "\nvar: " + std::to_string(i % numvars + 1);
        text += "\nname: V\nlevels: 1\ntimestamp: 0\nfile: level.txt\n$ENDDATA\n";
    }
    return text;
}

void Parse(const std::string &text, ParserState &ps, FILE *sink) {
    ps.echo = sink;
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const std::string error = read_command_file(f, "bench", ps);
    std::fclose(f);
    if (!error.empty()) std::fprintf(stderr, "%s", error.c_str());
}

void BM_ReadSections(benchmark::State &state) {
    const std::string text = command_text(200, 400);
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        ParserState ps;
        Parse(text, ps, sink);
        benchmark::DoNotOptimize(ps.list.first_dataset);
        release_dataset_list(ps.list);
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * SECTIONS);
}
BENCHMARK(BM_ReadSections)->Unit(benchmark::kMillisecond);

// Deriving the description of a parsed list: args are numvars, numtimes.
void BM_Describe(benchmark::State &state) {
    const int numvars = static_cast<int>(state.range(0)), numtimes = static_cast<int>(state.range(1));
    FILE *sink = std::fopen("/dev/null", "w");
    ParserState ps;
    Parse(command_text(numvars, numtimes), ps, sink);
    for (auto _ : state) {
        FileDescription d;
        const std::string error = assemble_description(ps, d);
        benchmark::DoNotOptimize(d.data_levels.data());
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    release_dataset_list(ps.list);
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * SECTIONS);
}
BENCHMARK(BM_Describe)
    ->Args({200, 400})     // 200 variables x 400 time steps
    ->Args({SECTIONS, 1})  // every section its own var number
    ->Args({1, SECTIONS})  // every section its own time index
    ->Unit(benchmark::kMillisecond);

}  // namespace
