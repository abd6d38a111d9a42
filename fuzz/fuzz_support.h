// fuzz_support.h - what the fuzz targets that run the converter or the
// file-writing operations share: a private work folder per process, quiet
// standard streams, and the checks that keep one input from leaking into the
// next (the library's current dataset, open descriptors).  Only the public
// interface of the library is used here: the converter's target reaches the
// current dataset through v5dClose alone, as a program would.
//
// Under libFuzzer, fuzz_initialize (called from LLVMFuzzerInitialize) adds
// -close_fd_mask=3, so that the programs' output goes to /dev/null while
// libFuzzer and the sanitizers keep the real standard error, and an absolute
// -artifact_prefix (the current folder), because the targets work inside
// their own folder and a crash there must not leave its reproducer in it.
// Either flag given on the command line is left as it is.  Replayed without
// libFuzzer, the first input sends standard output and error to /dev/null
// and the sanitizer reports to a copy of the original standard error.
#ifndef GRIDCUBE_FUZZ_SUPPORT_H
#define GRIDCUBE_FUZZ_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "v5d.h"

extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace fuzz_support {

struct ProcessState {
    bool under_libfuzzer = false;
    bool ready = false;
    int report_fd = 2;      // a copy of the original standard error
    int work_fd = -1;       // the work folder
    int home_fd = -1;       // the folder the process started in
    std::string work_path;  // absolute path of the work folder
    int baseline_fds = -1;  // descriptors open when the current input began
};

inline ProcessState &State() {
    static ProcessState s;
    return s;
}

// Prints a fault on the original standard error and traps, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void Fault(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void Fault(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dprintf(State().report_fd, "fuzz fault: %s\n", text);
    __builtin_trap();
}

inline bool has_flag(int argc, char **argv, const char *prefix) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

inline void fuzz_initialize(int *argc, char ***argv) {
    ProcessState &s = State();
    s.under_libfuzzer = true;
    s.report_fd = dup(2);
    static std::vector<char *> args(*argv, *argv + *argc);
    static std::string prefix;
    if (!has_flag(*argc, *argv, "-close_fd_mask=")) args.push_back(const_cast<char *>("-close_fd_mask=3"));
    if (!has_flag(*argc, *argv, "-artifact_prefix=") && !has_flag(*argc, *argv, "-exact_artifact_path=")) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            prefix = std::string("-artifact_prefix=") + cwd + "/";
            args.push_back(prefix.data());
        }
    }
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
}

inline int open_descriptors() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) Fault("cannot list /proc/self/fd");
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Removes every file of the work folder (nothing run here makes folders).
inline void clear_work_folder() {
    DIR *d = fdopendir(dup(State().work_fd));
    if (!d) Fault("cannot list the work folder");
    rewinddir(d);
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : names) unlinkat(State().work_fd, n.c_str(), 0);
}

inline void remove_work_folder() {
    ProcessState &s = State();
    if (s.work_fd < 0) return;
    clear_work_folder();
    rmdir(s.work_path.c_str());
}

// Once per process: the work folder and quiet streams.
inline void setup_once(const char *target) {
    ProcessState &s = State();
    if (s.ready) return;
    s.ready = true;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) Fault("cannot open /dev/null");
    dup2(null_fd, 0);
    if (!s.under_libfuzzer) {
        s.report_fd = dup(2);
        if (__sanitizer_set_report_fd)
            __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(s.report_fd)));
        std::fflush(stdout);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    close(null_fd);

    const char *base = std::getenv("TMPDIR");
    struct stat st;
    if (!base || !*base) base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/gridcube-" + target + "-XXXXXX";
    std::vector<char> path(templ.begin(), templ.end());
    path.push_back('\0');
    if (!mkdtemp(path.data())) Fault("cannot make a work folder from %s", templ.c_str());
    s.work_path = path.data();
    s.work_fd = open(s.work_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    s.home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.work_fd < 0 || s.home_fd < 0) Fault("cannot open the work folder");
    std::atexit(remove_work_folder);
}

// Counts the open descriptors as an input begins.  (Counted per input, not
// once: between inputs libFuzzer may start a symbolizer, which keeps pipes.)
inline void begin_input() { State().baseline_fds = open_descriptors(); }

// Writes one file of the work folder.
inline void put_file(const char *name, std::string_view bytes) {
    const int fd = openat(State().work_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fault("cannot write %s in the work folder", name);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Fault("cannot write %s in the work folder", name);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// Inside its scope the current folder is the work folder, so that the
// relative names that inputs use (level files, output files) land there.
class InWorkFolder {
public:
    InWorkFolder() {
        if (fchdir(State().work_fd) != 0) Fault("cannot enter the work folder");
    }
    ~InWorkFolder() {
        if (fchdir(State().home_fd) != 0) Fault("cannot leave the work folder");
    }
    InWorkFolder(const InWorkFolder &) = delete;
    InWorkFolder &operator=(const InWorkFolder &) = delete;
};

// Points of a grid of nr x nc x nl, or -1 when a size is negative or beyond
// any grid that a buffer is made for here.
inline std::int64_t grid_points(int nr, int nc, int nl) {
    constexpr int kLargest = 1 << 20;
    if (nr < 0 || nc < 0 || nl < 0 || nr > kLargest || nc > kLargest || nl > kLargest) return -1;
    return std::int64_t{nr} * nc * nl;
}

// Reads every grid of an open record into a buffer of its size, while the
// budget of points lasts; then closes and frees the record.
inline void read_every_grid(v5dstruct *v, std::int64_t &budget) {
    std::vector<float> grid;
    for (int t = 0; t < v->NumTimes && t < MAXTIMES; ++t) {
        for (int var = 0; var < v->NumVars && var < MAXVARS; ++var) {
            const std::int64_t points = grid_points(v->Nr, v->Nc, v->Nl[var]);
            if (points <= 0 || points > budget) continue;
            budget -= points;
            grid.assign(static_cast<std::size_t>(points), 0.0f);
            v5dReadGrid(v, t, var, grid.data());
        }
    }
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// Closes and releases whatever dataset an input left current, the way a
// program would (an error run of the converter leaves it open on purpose).
// 1 when there was one whose file was finished, else 0.
inline int release_current_dataset() { return v5dClose(); }

// The open descriptors and what they name, for a fault message.
inline std::string descriptor_list() {
    std::string list;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return list;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) std::strcpy(target, "?");
        list += std::string(" ") + e->d_name + "=" + target;
    }
    closedir(d);
    return list;
}

// Every descriptor opened for an input must be closed by its end.
inline void check_descriptors(const char *after) {
    const int now = open_descriptors();
    if (now != State().baseline_fds)
        Fault("%d descriptors open after %s, %d before it:%s", now, after, State().baseline_fds,
              descriptor_list().c_str());
}

}  // namespace fuzz_support

#endif
