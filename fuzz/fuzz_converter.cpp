// Fuzz target: the whole converter, run in-process through Run_Converter on a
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
// Checks after every run: the status is 0 or 1; standard error holds only
// whole lines, after a status of 1 exactly one "ERROR: " line and that line
// last (or nothing at all after the usage text), after a status of 0 none;
// with the default arguments, after a status of 0 out.v5d opens with
// v5dOpenFile and every grid of it reads.  Then v5dClose closes and releases
// a dataset that an error left current (after a status of 0 it must find
// none), and the open descriptors must be those before the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"
#include "v5d.h"

namespace {

using namespace fuzz_support;

constexpr int kMaxArgs = 16;
constexpr int kMaxLevelFiles = 32;
constexpr std::int64_t kReadBudget = 1 << 20;  // points read back per input

struct Run_Input {
    std::vector<std::string> args{"-f", "cmd", "-o", "out.v5d"};
    bool default_args = true;
    std::vector<std::string_view> pieces;
};

bool Safe_Word(const std::string &w) {
    if (w.empty()) return true;
    if (w[0] == '/' || w.find("..") != std::string::npos) return false;
    return !(w[0] == '-' && w.find('/') != std::string::npos);
}

// False when the input is to be ignored.
bool Split_Input(std::string_view in, Run_Input &run) {
    static constexpr std::string_view kArgs = "%%args";
    if (in.substr(0, kArgs.size()) == kArgs) {
        const std::size_t eol = in.find('\n');
        std::string_view line = in.substr(kArgs.size(), eol == std::string_view::npos ? in.npos : eol - kArgs.size());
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
            if (!Safe_Word(word)) return false;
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

// Standard error of one run, caught in a memory file.
int Error_Capture() {
    static const int fd = memfd_create("converter_stderr", MFD_CLOEXEC);
    if (fd < 0) Fault("cannot make the memory file for standard error");
    return fd;
}

std::string Caught_Errors() {
    const int fd = Error_Capture();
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

int Run(const Run_Input &run) {
    std::vector<std::string> words{"gridcube"};
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const int capture = Error_Capture();
    if (ftruncate(capture, 0) != 0 || lseek(capture, 0, SEEK_SET) != 0) Fault("cannot empty the memory file");
    const int quiet = dup(2);
    std::fflush(stderr);
    dup2(capture, 2);
    int status;
    {
        In_Work_Folder here;
        optind = 0;  // glibc: start the next option scan from scratch
        status = Run_Converter(static_cast<int>(argv.size()) - 1, argv.data());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(quiet, 2);
    close(quiet);
    return status;
}

void Check_Errors(int status, const Run_Input &run) {
    const std::string text = Caught_Errors();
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

void Read_Back(const std::string &path) {
    v5dstruct *v = v5dOpenFile(path.c_str(), nullptr);
    if (v == nullptr) Fault("the converter ended with status 0 but its output does not open");
    std::int64_t budget = kReadBudget;
    Read_Every_Grid(v, budget);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_Initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup_Once("converter");
    (void)Error_Capture();
    Begin_Input();

    Run_Input run;
    if (!Split_Input(std::string_view(reinterpret_cast<const char *>(data), size), run)) return 0;
    Clear_Work_Folder();
    Put_File("cmd", run.pieces[0]);
    for (std::size_t k = 1; k < run.pieces.size() && k <= kMaxLevelFiles; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "L%zu", k - 1);
        Put_File(name, run.pieces[k]);
    }

    const int status = Run(run);
    if (status != 0 && status != 1) Fault("exit status %d", status);
    Check_Errors(status, run);
    if (status == 0 && run.default_args) Read_Back(State().work_path + "/out.v5d");
    if (Release_Current_Dataset() != 0 && status == 0) Fault("status 0 with the dataset still current");
    Check_Descriptors("a conversion");
    return 0;
}
