// command_line.cpp - options, the command-file loop and the header checks.
#include "command_line.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "command_parser.h"
#include "converter_messages.h"
#include "grid_export.h"
#include "out_of_memory.h"

namespace {

// Writes the one error message of the run, after everything already written
// to standard output, and gives the exit status of an error.
int fail(const char *message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
    std::fflush(stderr);
    return 1;
}

int fail(const std::string &message) { return fail(message.c_str()); }

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

int convert(int argc, char **argv, ParserState &ps) {
    if (argc < 2) {
        std::printf(kBanner, kVersionText);
        std::fputs(kUsage1, stdout);
        std::fputs(kUsage2, stdout);
        return 1;
    }

    // The values are kept whole, whatever their length.
    std::string commandfilename, outputfilename;
    int filename_flag = 0, outfilename_flag = 0;
    // The leading '-' of the option string hands every operand back as
    // option 1, which is ignored, so that options after an operand still
    // count whatever POSIXLY_CORRECT says; "--" still ends the options.
    int opt;
    while ((opt = getopt(argc, argv, "-hf:o:")) != -1) {
        switch (opt) {
        case 'f':
            commandfilename = optarg;
            filename_flag = 1;
            break;
        case 'o':
            outputfilename = optarg;
            outfilename_flag = 1;
            break;
        default:  // -h, an operand, and whatever getopt has already complained about
            break;
        }
    }
    if (!filename_flag) return fail(kNoCommandFile);

    std::unique_ptr<FILE, FileCloser> cmdfile(std::fopen(commandfilename.c_str(), "r"));
    if (!cmdfile) return fail(format_message(kCantOpenCommandFile, commandfilename.c_str()));
    const InputIdentity command_file = identify_open_file(fileno(cmdfile.get()));
    std::string error = read_command_file(cmdfile.get(), commandfilename, ps);
    if (!error.empty()) return fail(error);
    cmdfile.reset();

    if (!outfilename_flag) outputfilename = kDefaultOutputFile;
    if (ps.header.data_rows == 0) return fail(kNoRows);
    if (ps.header.data_cols == 0) return fail(kNoColumns);

    error = export_grids(ps, outputfilename, commandfilename, command_file);
    if (!error.empty()) return fail(error);
    return 0;
}

}  // namespace

int run_converter(int argc, char **argv) {
    ParserState ps;
    int status;
    try {
        status = convert(argc, argv, ps);
    } catch (const OutOfMemory &e) {
        status = fail(e.message);
    } catch (const std::bad_alloc &) {
        status = fail(kOutOfMemory);
    }
    // Export releases the list after a complete run; after an error the
    // memory goes with the process, released here all the same.
    release_dataset_list(ps.list);
    return status;
}
