// Reading level files: the scanner (also with each way of reading the
// bytes), fscanf with "%g ", a bare from_chars pass over bytes already in
// memory, a plain read of the files, and the whole converter run on a
// command file that names them.  Every case goes
// over the same dataset and reports MB/s of level-file text (1 MB = 10^6
// bytes, wall-clock time, one thread); the ratios that matter are printed
// at the end.
//
// The dataset (2 variables x 4 time steps x 20 levels of 300 x 300 numbers
// written as "%.6g", about 150 MB) is made once in a temporary directory
// and removed at the end.  The converter is the one built with this
// program, or the one that GRIDCUBE_PROGRAM names.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "level_dataset.h"
#include "level_scan.h"
#include "level_scan_number.h"
#include "level_scan_stream.h"

extern char **environ;

namespace {

LevelDataset *made_dataset = nullptr;

// The dataset of this run, made on first use.
LevelDataset &Dataset() {
    static LevelDataset d = [] {
        LevelDataset made;
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gcbench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        made.dir = pattern;
        if (!write_level_dataset(made)) {
            std::fprintf(stderr, "cannot write the dataset in %s\n", made.dir.c_str());
            std::exit(1);
        }
        return made;
    }();
    made_dataset = &d;
    return d;
}

// MB/s of each case, for the ratios at the end.
std::map<std::string, double> &Rates() {
    static std::map<std::string, double> rates;
    return rates;
}

// Runs the timed loop: body(dataset) converts every level file once and
// gives false (with an error set) when it failed.
template <typename Body>
void run_case(benchmark::State &state, const char *name, Body body) {
    LevelDataset &d = Dataset();
    double seconds = 0;
    long long passes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body(state, d)) return;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++passes;
    }
    const double mb = static_cast<double>(d.bytes) * static_cast<double>(passes) / 1e6;
    state.SetBytesProcessed(d.bytes * passes);
    state.counters["MB/s"] = mb / seconds;
    Rates()[name] = mb / seconds;
}

std::vector<float> &level_buffer(const LevelDataset &d) {
    static std::vector<float> grid;
    grid.assign(static_cast<std::size_t>(d.rows) * static_cast<std::size_t>(d.cols), 0.0f);
    return grid;
}

void BM_Scan_Level_File(benchmark::State &state) {
    run_case(state, "scanner", [](benchmark::State &st, LevelDataset &d) {
        std::vector<float> &grid = level_buffer(d);
        for (const std::string &f : d.files) {
            const LevelScan s = scan_level_file(f.c_str(), d.rows, d.cols, grid.data());
            if (!s.opened || s.converted != static_cast<long>(d.rows) * d.cols) {
                st.SkipWithError("level file not read whole");
                return false;
            }
        }
        benchmark::DoNotOptimize(grid.data());
        return true;
    });
}

// The scanner with each way of reading the bytes: "plain" reads one number
// and one digit at a time, "avx2" reads blocks of numbers first.
void BM_Scan_Kernel(benchmark::State &state, LevelScanKernel kernel, const char *name) {
    if (!level_block_reader(kernel) && kernel != LevelScanKernel::plain) {
        state.SkipWithError("not available on this processor");
        return;
    }
    run_case(state, name, [kernel](benchmark::State &st, LevelDataset &d) {
        std::vector<float> &grid = level_buffer(d);
        for (const std::string &f : d.files) {
            const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
            const LevelStreamScan s =
                fd < 0 ? LevelStreamScan{0, 0}
                       : scan_level_descriptor(fd, d.rows, d.cols, grid.data(), kLevelReadChunk, kernel);
            if (fd >= 0) close(fd);
            if (s.converted != static_cast<long>(d.rows) * d.cols) {
                st.SkipWithError("level file not read whole");
                return false;
            }
        }
        benchmark::DoNotOptimize(grid.data());
        return true;
    });
}

void BM_Fscanf_Level_File(benchmark::State &state) {
    run_case(state, "fscanf", [](benchmark::State &st, LevelDataset &d) {
        std::vector<float> &grid = level_buffer(d);
        for (const std::string &f : d.files) {
            std::FILE *in = std::fopen(f.c_str(), "r");
            if (!in) {
                st.SkipWithError("cannot open a level file");
                return false;
            }
            for (int r = 0; r < d.rows; ++r)
                for (int c = 0; c < d.cols; ++c)
                    if (std::fscanf(in, "%g ", &grid[static_cast<std::size_t>(r + d.rows * c)]) != 1) {
                        std::fclose(in);
                        st.SkipWithError("fscanf failed");
                        return false;
                    }
            std::fclose(in);
        }
        benchmark::DoNotOptimize(grid.data());
        return true;
    });
}

// The bytes of every level file, read before the timing starts.
const std::vector<std::string> &level_texts(const LevelDataset &d) {
    static const std::vector<std::string> texts = [&d] {
        std::vector<std::string> all;
        for (const std::string &f : d.files) {
            std::FILE *in = std::fopen(f.c_str(), "rb");
            std::string s;
            char block[1 << 16];
            std::size_t got;
            while (in && (got = std::fread(block, 1, sizeof block, in)) > 0) s.append(block, got);
            if (in) std::fclose(in);
            all.push_back(std::move(s));
        }
        return all;
    }();
    return texts;
}

void BM_From_Chars_In_Memory(benchmark::State &state) {
    level_texts(Dataset());
    run_case(state, "from_chars", [](benchmark::State &st, LevelDataset &d) {
        std::vector<float> &grid = level_buffer(d);
        const long count = static_cast<long>(d.rows) * d.cols;
        for (const std::string &text : level_texts(d)) {
            const char *p = text.data(), *end = p + text.size();
            for (long n = 0; n < count; ++n) {
                while (p < end && is_scan_space(static_cast<unsigned char>(*p))) ++p;
                const std::from_chars_result r = std::from_chars(p, end, grid[static_cast<std::size_t>(n)]);
                if (r.ec != std::errc()) {
                    st.SkipWithError("from_chars failed");
                    return false;
                }
                p = r.ptr;
            }
        }
        benchmark::DoNotOptimize(grid.data());
        return true;
    });
}

void BM_Read_Level_Files(benchmark::State &state) {
    run_case(state, "read", [](benchmark::State &st, LevelDataset &d) {
        static std::unique_ptr<char[]> block(new char[1 << 20]);
        for (const std::string &f : d.files) {
            const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                st.SkipWithError("cannot open a level file");
                return false;
            }
            while (read(fd, block.get(), 1 << 20) > 0) {
            }
            close(fd);
        }
        benchmark::DoNotOptimize(block.get());
        return true;
    });
}

// The converter program: GRIDCUBE_PROGRAM, or the one built with this.
std::string converter_program() {
    const char *env = std::getenv("GRIDCUBE_PROGRAM");
    if (env && *env) return env;
#ifdef GRIDCUBE_PROGRAM
    return GRIDCUBE_PROGRAM;
#else
    return "gridcube";
#endif
}

// Runs the converter on the dataset's command file, its output sent to a
// log in the dataset's directory; gives its exit status (-1: not run).
int run_converter(const LevelDataset &d) {
    const std::string program = converter_program();
    const std::string output = d.dir + "/out.v5d";
    const std::string log = d.dir + "/gridcube.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {program, "-f", d.command_file, "-o", output};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Gridcube_End_To_End(benchmark::State &state) {
    run_case(state, "end-to-end", [](benchmark::State &st, LevelDataset &d) {
        const int status = run_converter(d);
        if (status != 0) {
            static std::string why;
            why = "gridcube failed (status " + std::to_string(status) + ", see " + d.dir + "/gridcube.log)";
            st.SkipWithError(why.c_str());
            return false;
        }
        return true;
    });
}

BENCHMARK(BM_Scan_Level_File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Scan_Kernel, plain, LevelScanKernel::plain, "scanner plain")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Scan_Kernel, avx2, LevelScanKernel::avx2, "scanner avx2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fscanf_Level_File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_From_Chars_In_Memory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_Level_Files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gridcube_End_To_End)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_ratio(const char *what, const char *a, const char *b, double target) {
    const auto &r = Rates();
    if (!r.count(a) || !r.count(b)) return;
    const double ratio = r.at(a) / r.at(b);
    std::printf("%-28s %7.2f  (%s / %s, target %s %.1f)\n", what, ratio, a, b,
                ratio >= target ? "met:" : "NOT met:", target);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    print_ratio("end to end vs parse only", "end-to-end", "from_chars", 0.8);
    print_ratio("end to end vs fscanf", "end-to-end", "fscanf", 5.0);
    // On one core (taskset -c N): level files read and scanned against
    // parsing the same bytes already in memory.
    print_ratio("scanner vs parse only", "scanner", "from_chars", 1.5);
    print_ratio("scanner vs fscanf", "scanner", "fscanf", 5.0);
    print_ratio("block reader vs plain", "scanner avx2", "scanner plain", 1.0);
    if (made_dataset) {
        std::printf("dataset: %zu level files, %.1f MB\n", made_dataset->files.size(),
                    static_cast<double>(made_dataset->bytes) / 1e6);
        std::error_code ec;
        std::filesystem::remove_all(made_dataset->dir, ec);
    }
    return 0;
}
