// make_level_dataset - writes a benchmark dataset (level files and the
// command file that converts them) into a directory:
//   make_level_dataset DIR NUMVARS NUMTIMES LEVELS ROWS COLS
// and prints the command file's path and the bytes of level-file text.
#include <cstdio>
#include <cstdlib>

#include "level_dataset.h"

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: make_level_dataset DIR NUMVARS NUMTIMES LEVELS ROWS COLS\n");
        return 2;
    }
    LevelDataset d;
    d.dir = argv[1];
    d.numvars = std::atoi(argv[2]);
    d.numtimes = std::atoi(argv[3]);
    d.levels = std::atoi(argv[4]);
    d.rows = std::atoi(argv[5]);
    d.cols = std::atoi(argv[6]);
    if (!write_level_dataset(d)) {
        std::fprintf(stderr, "make_level_dataset: cannot write the dataset in %s\n", d.dir.c_str());
        return 1;
    }
    std::printf("%s %lld\n", d.command_file.c_str(), d.bytes);
    return 0;
}
