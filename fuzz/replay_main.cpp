// Replays files through a fuzz target's entry point, so that every test run
// checks the seed corpus and every crash reproducer found so far.  Arguments
// are files or folders (whose regular files are replayed in name order).  A
// missing file or folder, or a folder without files, fails the run: a corpus
// that silently vanished would otherwise pass as replayed.
//
// The targets may send standard error to /dev/null on their first input, so
// the names and the summary go to a copy of it taken before any replay.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_entry.h"

namespace fs = std::filesystem;

static void replay(int out, const fs::path &p) {
    dprintf(out, "replaying %s\n", p.c_str());
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int main(int argc, char **argv) {
    const int out = dup(2);
    if (argc < 2) {
        dprintf(out, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> found;
            for (const auto &e : fs::directory_iterator(p))
                if (e.is_regular_file()) found.push_back(e.path());
            if (found.empty()) {
                dprintf(out, "%s: folder %s holds no files to replay\n", argv[0], p.c_str());
                return 1;
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            dprintf(out, "%s: %s is neither a file nor a folder\n", argv[0], p.c_str());
            return 1;
        }
    }
    for (const auto &f : files) replay(out, f);
    dprintf(out, "replayed %zu inputs\n", files.size());
    return 0;
}
