// grid_export.h - turning the dataset list and the header values into one
// v5d file.
#ifndef GRIDCUBE_GRID_EXPORT_H
#define GRIDCUBE_GRID_EXPORT_H

#include <array>
#include <string>
#include <vector>

#include "command_parser.h"
#include "load_failure.h"
#include "output_overlap.h"
#include "v5d.h"

using VarNameEntry = std::array<char, 10>;

// The description handed to v5dCreate.  The tables hold at least MAXVARS
// (MAXTIMES) entries and more when the header asks for more, so that such a
// header reaches the library whole and is refused by its validation.
struct FileDescription {
    std::vector<int> data_levels;           // per var number v at v - 1
    std::vector<VarNameEntry> varname;      // per var number v at v - 1
    std::vector<int> timestamp, datestamp;  // per time index t at t - 1
    float proj_args[MAXPROJARGS] = {};
    float vert_args[MAXVERTARGS] = {};
};

// Derives the description from the header values and the first dataset of
// every var number and time index.  Returns the error message that ends the
// run (a var number or time index without a dataset), or an empty string.
// Time and memory are linear in the datasets and the header's counts.
std::string assemble_description(const ParserState &ps, FileDescription &d);

// Derives the description, creates the file, loads and writes every dataset
// in list order, closes the file and releases the dataset list.  Returns
// the error message that ends the run, or an empty string after a complete
// export.  After an error the file stays as far as it was written and is
// not closed by the library.  An output that is the command file (named
// commandfilename, of identity command_file) or a level file the run reads
// is refused before anything is created.  When the file is opened but its
// header cannot be written, the message names the system's reason.
std::string export_grids(ParserState &ps, const std::string &outputfilename, const std::string &commandfilename = {},
                         const InputIdentity &command_file = {});

// After v5dWrite of a dataset whose indices the file has a place for, or
// v5dClose, gave 0 with errno err cleared before the call and taken right
// after it: the message that names the output file and the system's reason.
// A write that came short sets no errno; its reason is the file-size limit
// when a regular file has reached it, a full device when the file's file
// system has no free block left, and otherwise none is named: the message
// says which operation failed (`operation`, "v5dWrite" or "v5dClose").
std::string write_failure_message(const std::string &outputfilename, int err, const char *operation);

// The message of what ended the loading of the grids; a failed write names
// the output file and the system's reason (write_failure_message).
std::string load_failure_message(const LoadFailure &f, const std::string &outputfilename);

#endif
