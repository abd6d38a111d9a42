// Fuzz target: the whole converter, run in-process through run_converter on a
// command file and level files taken from the input, in a work folder of its
// own (fuzz_support.h): the command-file loop, the header checks, the dataset
// searches and the checks before v5dCreate, loading the level files, and the
// simple writing interface down to the file.
//
// Input, split at lines that hold exactly "%%":
//   [optional first line] "%%args" and words separated by blanks or tabs:
//       the command-line arguments after the program name (at most 16);
//       without this line they are "-f cmd -o out.v5d".  A word that starts
//       with '/', holds "..", or starts with '-' and holds a '/' makes the
//       input ignored, so that nothing outside the work folder is written.
//   piece 0: the command file, written as "cmd";
//   piece k (k >= 1): level file "L<k-1>" (at most 32), for file statements.
// The line feed before a "%%" line belongs to the piece before it.
//
// Every input is converted twice: on one CPU (one reading thread) and on
// three (three threads reading level files ahead of the writer).  Checks:
// the status is 0 or 1; standard error holds only whole lines, after a
// status of 1 exactly one "ERROR: " line and that line last (or nothing at
// all after the usage text), after a status of 0 none; with the default
// arguments, after a status of 0 out.v5d opens with v5dOpenFile and every
// grid of it reads; v5dClose then closes and releases a dataset that an
// error left current (after a status of 0 it must find none).  The run on
// three CPUs must show exactly what the run on one showed: the status, both
// streams, and every file of the work folder byte for byte.  At the end the
// open descriptors must be those before the input.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entry.h"
#include "command_line.h"
#include "fuzz_support.h"
#include "v5d.h"

namespace {

using namespace fuzz_support;

constexpr int kMaxArgs = 16;
constexpr int kMaxLevelFiles = 32;
constexpr std::int64_t kReadBudget = 1 << 20;  // points read back per input
constexpr int kCPUs = 3;                       // CPUs of the second run

struct RunInput {
    std::vector<std::string> args{"-f", "cmd", "-o", "out.v5d"};
    bool default_args = true;
    std::vector<std::string_view> pieces;
};

bool safe_word(const std::string &w) {
    if (w.empty()) return true;
    if (w[0] == '/' || w.find("..") != std::string::npos) return false;
    return !(w[0] == '-' && w.find('/') != std::string::npos);
}

// False when the input is to be ignored.
bool split_input(std::string_view in, RunInput &run) {
    static constexpr std::string_view kArgs = "%%args";
    if (in.substr(0, kArgs.size()) == kArgs) {
        const std::size_t eol = in.find('\n');
        const std::size_t length = eol == std::string_view::npos ? in.npos : eol - kArgs.size();
        std::string_view line = in.substr(kArgs.size(), length);
        in.remove_prefix(eol == std::string_view::npos ? in.size() : eol + 1);
        run.args.clear();
        run.default_args = false;
        std::string word;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            const bool end = i == line.size() || line[i] == ' ' || line[i] == '\t';
            if (!end) {
                word += line[i];
                continue;
            }
            if (word.empty()) continue;
            if (!safe_word(word)) return false;
            if (static_cast<int>(run.args.size()) < kMaxArgs) run.args.push_back(word);
            word.clear();
        }
    }
    std::size_t start = 0;
    for (std::size_t at = 0;;) {
        // A separator line begins at the start of the input or after a line feed.
        const bool is_separator = in.substr(at, 2) == "%%" && (at + 2 == in.size() || in[at + 2] == '\n');
        if (is_separator) {
            run.pieces.push_back(in.substr(start, at - start));
            at += 2;
            if (at < in.size()) ++at;
            start = at;
            continue;
        }
        const std::size_t eol = in.find('\n', at);
        if (eol == std::string_view::npos) break;
        at = eol + 1;
    }
    run.pieces.push_back(in.substr(start));
    return true;
}

// What one run shows: its status, both streams, and the files it leaves.
struct Outcome {
    int status = 0;
    std::string out, err;
    std::map<std::string, std::string> files;
};

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// A stream of one run, caught in a memory file.
class Capture {
public:
    Capture(int stream, const char *name) : stream_(stream), fd_(memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) Fault("cannot make the memory file for %s", name);
    }
    void Begin() {
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) Fault("cannot empty a memory file");
        saved_ = dup(stream_);
        dup2(fd_, stream_);
    }
    std::string End() {
        dup2(saved_, stream_);
        close(saved_);
        return read_all(fd_);
    }

private:
    int stream_, fd_, saved_ = -1;
};

std::map<std::string, std::string> folder_files() {
    std::map<std::string, std::string> files;
    DIR *d = fdopendir(dup(State().work_fd));
    if (!d) Fault("cannot list the work folder");
    rewinddir(d);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        const int fd = openat(State().work_fd, e->d_name, O_RDONLY | O_CLOEXEC);
        files[e->d_name] = fd < 0 ? std::string("(unreadable)") : read_all(fd);
        if (fd >= 0) close(fd);
    }
    closedir(d);
    return files;
}

// The input's files, written afresh before each run (a run may overwrite
// them, with -o naming one).
void put_input_files(const RunInput &run) {
    clear_work_folder();
    put_file("cmd", run.pieces[0]);
    for (std::size_t k = 1; k < run.pieces.size() && k <= kMaxLevelFiles; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "L%zu", k - 1);
        put_file(name, run.pieces[k]);
    }
}

// The CPUs the process started with; a run on `cpus` of them gets as many
// reading threads.  Workers of one fuzzing session start at different CPUs.
const cpu_set_t &original_cpus() {
    static const cpu_set_t set = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        if (sched_getaffinity(0, sizeof s, &s) != 0) Fault("cannot read the CPU affinity");
        return s;
    }();
    return set;
}

void use_cpus(int cpus) {
    const cpu_set_t &all = original_cpus();
    std::vector<int> list;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) list.push_back(c);
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::size_t first = static_cast<std::size_t>(getpid()) * 3 % list.size();
    for (int i = 0; i < cpus; ++i) CPU_SET(list[(first + static_cast<std::size_t>(i)) % list.size()], &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) Fault("cannot set the CPU affinity");
}

Capture &stdout_capture() {
    static Capture c(1, "converter_stdout");
    return c;
}
Capture &stderr_capture() {
    static Capture c(2, "converter_stderr");
    return c;
}

Outcome Run(const RunInput &run, int cpus) {
    Capture &out = stdout_capture(), &err = stderr_capture();
    std::vector<std::string> words{"gridcube"};
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    put_input_files(run);
    Outcome o;
    std::fflush(stdout);
    out.Begin();
    err.Begin();
    use_cpus(cpus);
    {
        InWorkFolder here;
        optind = 0;  // glibc: start the next option scan from scratch
        o.status = run_converter(static_cast<int>(argv.size()) - 1, argv.data());
    }
    sched_setaffinity(0, sizeof(cpu_set_t), &original_cpus());
    std::fflush(stdout);
    o.err = err.End();
    o.out = out.End();
    o.files = folder_files();
    return o;
}

// The first place where two texts differ, with a little of each.
std::string Difference(const std::string &a, const std::string &b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "at byte " + std::to_string(i) + ": \"" + a.substr(i, 60) + "\" / \"" + b.substr(i, 60) + "\"";
}

void Compare(const Outcome &one, const Outcome &many, int cpus) {
    if (one.status != many.status) Fault("status %d on one CPU, %d on %d", one.status, many.status, cpus);
    if (one.out != many.out)
        Fault("standard output differs on %d CPUs %s", cpus, Difference(one.out, many.out).c_str());
    if (one.err != many.err) Fault("standard error differs on %d CPUs %s", cpus, Difference(one.err, many.err).c_str());
    for (const auto &[name, bytes] : one.files) {
        const auto other = many.files.find(name);
        if (other == many.files.end()) Fault("%s is left on one CPU only", name.c_str());
        if (other->second != bytes)
            Fault("%s differs on %d CPUs (%zu and %zu bytes) %s", name.c_str(), cpus, bytes.size(),
                  other->second.size(), Difference(bytes, other->second).c_str());
    }
    for (const auto &entry : many.files)
        if (!one.files.count(entry.first)) Fault("%s is left on %d CPUs only", entry.first.c_str(), cpus);
}

void check_errors(int status, const std::string &text, const RunInput &run) {
    if (!text.empty() && text.back() != '\n') Fault("standard error ends within a line: %s", text.c_str());
    int error_lines = 0;
    bool last_is_error = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t eol = text.find('\n', at);
        last_is_error = text.compare(at, 7, "ERROR: ") == 0;
        error_lines += last_is_error;
        at = eol + 1;
    }
    if (status == 0 && error_lines != 0) Fault("status 0 after an error line: %s", text.c_str());
    if (status == 1 && text.empty() && !run.args.empty()) Fault("status 1 without a message");
    if (status == 1 && !text.empty() && (error_lines != 1 || !last_is_error))
        Fault("status 1 with %d error lines, the last %s: %s", error_lines, last_is_error ? "one" : "other",
              text.c_str());
}

void read_back(const std::string &path) {
    v5dstruct *v = v5dOpenFile(path.c_str(), nullptr);
    if (v == nullptr) Fault("the converter ended with status 0 but its output does not open");
    std::int64_t budget = kReadBudget;
    read_every_grid(v, budget);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz_initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once("converter");
    (void)original_cpus();
    (void)stdout_capture();
    (void)stderr_capture();
    begin_input();

    RunInput run;
    if (!split_input(std::string_view(reinterpret_cast<const char *>(data), size), run)) return 0;

    const Outcome one = Run(run, 1);
    if (one.status != 0 && one.status != 1) Fault("exit status %d", one.status);
    check_errors(one.status, one.err, run);
    if (one.status == 0 && run.default_args) read_back(State().work_path + "/out.v5d");
    if (release_current_dataset() != 0 && one.status == 0) Fault("status 0 with the dataset still current");

    if (CPU_COUNT(&original_cpus()) >= kCPUs) {
        const Outcome many = Run(run, kCPUs);
        release_current_dataset();
        Compare(one, many, kCPUs);
    }
    check_descriptors("a conversion");
    return 0;
}
