// options.h - the command line of gridcube-info.
#ifndef GRIDCUBE_INFO_OPTIONS_H
#define GRIDCUBE_INFO_OPTIONS_H

#include <cstdio>
#include <string>
#include <vector>

#include "level_values.h"

struct Options {
    bool stats = false;
    bool json = false;
    bool values = false;
    LevelChoice level;
    std::vector<const char *> files;
};

enum class Parsed { Run, Help, Version, UsageError };

// Reads the arguments; on a usage error the reason is in error.
Parsed parse_options(int argc, char **argv, Options &options, std::string &error);

void print_help(std::FILE *out);
void print_version(std::FILE *out);

#endif
