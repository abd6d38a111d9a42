// Feeds arbitrary bytes to the converter as its command file, through the
// same line loop and statement handling as the program, with the progress
// lines going nowhere.  Links gridcube_conv.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_entry.h"
#include "command_parser.h"
#include "dataset_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    static char empty[1];
    FILE *in = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fmemopen(empty, 0, "r");
    if (!in) return 0;
    ParserState ps;
    ps.echo = sink;
    std::string error = read_command_file(in, "fuzz", ps);
    std::fclose(in);
    // What the run checks next: the messages are complete lines.
    if (!error.empty() && (error.compare(0, 7, "ERROR: ") != 0 || error.back() != '\n')) __builtin_trap();
    release_dataset_list(ps.list);
    return 0;
}
