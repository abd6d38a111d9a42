// level_values.h - one level of one grid as text in the converter's
// level-file format: one row per line, the columns of a row separated by a
// blank, missing points as 1e+30.
#ifndef GRIDCUBE_INFO_LEVEL_VALUES_H
#define GRIDCUBE_INFO_LEVEL_VALUES_H

#include <cstdio>
#include <string>

#include "inspected_file.h"

// The level asked for: variable by name or number, time step and level
// (of the variable's own levels), numbers counted from 1.
struct LevelChoice {
    std::string var;
    int time = 0;
    int level = 0;
};

// Prints the level; false with the reason in error when the file has no
// such level or it cannot be read.
bool print_level_values(std::FILE *out, InspectedFile &file, const LevelChoice &choice, std::string &error);

#endif
