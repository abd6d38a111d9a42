// output_overlap.cpp - refusing an output file that is one of the run's own
// inputs.
#include "output_overlap.h"

#include <sys/stat.h>

#include <unordered_set>

#include "command_parser.h"
#include "converter_messages.h"

InputIdentity identify_open_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return InputIdentity{};
    return InputIdentity{true, st.st_dev, st.st_ino};
}

std::string output_overlap_message(const std::string &outputfilename, const std::string &commandfilename,
                                   const InputIdentity &command_file, const Dataset *first_dataset,
                                   const std::vector<int> &data_levels, int numvars) {
    // Only an existing regular file is emptied by creating it; a device or
    // a FIFO named as output and input (/dev/null, say) loses nothing.
    struct stat out;
    if (stat(outputfilename.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return {};
    const auto same = [&out](const struct stat &st) { return st.st_dev == out.st_dev && st.st_ino == out.st_ino; };
    if (command_file.known && command_file.dev == out.st_dev && command_file.ino == out.st_ino)
        return format_message(kOutputIsCommandFile, outputfilename.c_str(), commandfilename.c_str());
    // Each name is looked at once, however many datasets list it.
    std::unordered_set<std::string> seen;
    for (const Dataset *tv = first_dataset; tv; tv = tv->next) {
        const long levels = (tv->var >= 1 && tv->var <= numvars) ? data_levels[tv->var - 1] : 0;
        const LevelFile *fl = tv->first_file;
        for (long k = 0; k < levels && fl; ++k, fl = fl->next) {
            if (!seen.insert(fl->filename).second) continue;
            struct stat st;
            if (stat(fl->filename.c_str(), &st) == 0 && same(st))
                return format_message(kOutputIsLevelFile, outputfilename.c_str(), fl->filename.c_str());
        }
    }
    return {};
}
