// describe_text.h - the description of a file for people.
#ifndef GRIDCUBE_INFO_DESCRIBE_TEXT_H
#define GRIDCUBE_INFO_DESCRIBE_TEXT_H

#include <cstdio>

#include "inspected_file.h"

void print_description_text(std::FILE *out, const char *path, const InspectedFile &file);

#endif
