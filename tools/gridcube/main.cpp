// main.cpp - the gridcube converter.
#include "command_line.h"

int main(int argc, char **argv) { return Run_Converter(argc, argv); }
