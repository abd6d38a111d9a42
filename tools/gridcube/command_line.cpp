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
int Fail(const char *message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
    std::fflush(stderr);
    return 1;
}

int Fail(const std::string &message) { return Fail(message.c_str()); }

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

int Convert(int argc, char **argv, ParserState &ps) {
    if (argc < 2) {
        std::printf(MSG_BANNER, VERSION_TEXT);
        std::fputs(MSG_USAGE_1, stdout);
        std::fputs(MSG_USAGE_2, stdout);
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
    if (!filename_flag) return Fail(MSG_NO_COMMAND_FILE);

    std::unique_ptr<FILE, FileCloser> cmdfile(std::fopen(commandfilename.c_str(), "r"));
    if (!cmdfile) return Fail(Format_Message(MSG_CANT_OPEN_COMMAND_FILE, commandfilename.c_str()));
    const InputIdentity command_file = Identify_Open_File(fileno(cmdfile.get()));
    std::string error = Read_Command_File(cmdfile.get(), commandfilename, ps);
    if (!error.empty()) return Fail(error);
    cmdfile.reset();

    if (!outfilename_flag) outputfilename = DEFAULT_OUTPUT_FILE;
    if (ps.header.DataRows == 0) return Fail(MSG_NO_ROWS);
    if (ps.header.DataCols == 0) return Fail(MSG_NO_COLUMNS);

    error = Export_Grids(ps, outputfilename, commandfilename, command_file);
    if (!error.empty()) return Fail(error);
    return 0;
}

}  // namespace

int Run_Converter(int argc, char **argv) {
    ParserState ps;
    int status;
    try {
        status = Convert(argc, argv, ps);
    } catch (const OutOfMemory &e) {
        status = Fail(e.message);
    } catch (const std::bad_alloc &) {
        status = Fail(MSG_OUT_OF_MEMORY);
    }
    // Export releases the list after a complete run; after an error the
    // memory goes with the process, released here all the same.
    Release_Dataset_List(ps.list);
    return status;
}
