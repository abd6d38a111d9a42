// command_line.h - the converter's run: options, command file, header checks
// and the hand-over to grid export.
#ifndef GRIDCUBE_COMMAND_LINE_H
#define GRIDCUBE_COMMAND_LINE_H

// Runs the converter on its command line and gives the exit status: 0 after
// a complete run, 1 after the usage text or an error (whose one message is
// then the last thing written, on standard error).
int run_converter(int argc, char **argv);

#endif
