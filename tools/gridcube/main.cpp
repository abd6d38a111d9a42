// main.cpp - the gridcube converter.
#include "command_line.h"
#include "program_start.h"

// Runs the converter after two setup steps; if the first fails, exits with 1.
int main(int argc, char **argv) {
    if (!open_standard_descriptors()) return 1;
    ignore_file_size_signal();
    return run_converter(argc, argv);
}
