// options.cpp - the command line of gridcube-info.
#include "options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

// A count from 1 of TIME or LEVEL; false when text is not one.
bool count_from_one(const char *text, int &n) {
    const std::string_view s(text);
    // Checked ahead of from_chars, which would accept a minus sign and stop quietly at the first
    // character that is no digit, as in "12x".
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // The error code catches numbers too large for an int, such as 99999999999. Leading zeros
    // pass, so "007" gives 7, but "0" fails the last test.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && n >= 1;
}

}  // namespace

// Goes through the arguments once, storing options and files in any order, and checks how they
// combine only at the end. The files are kept as pointers into argv, which must outlive options.
Parsed parse_options(int argc, char **argv, Options &options, std::string &error) {
    bool only_files = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // A lone "-" and an empty argument count as file names, as does everything after "--",
        // even if it begins with a dash.
        if (only_files || arg[0] != '-' || arg[1] == '\0') {
            options.files.push_back(arg);
            continue;
        }
        const std::string_view a(arg);
        if (a == "--") {
            only_files = true;
        } else if (a == "--help" || a == "-h") {
            // Returns at once, so later arguments are not checked; an error in an earlier argument
            // is still reported first.
            return Parsed::Help;
        } else if (a == "--version") {
            return Parsed::Version;
        } else if (a == "--stats") {
            options.stats = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--values") {
            // Options holds a single LevelChoice, so a second one would silently replace the
            // first. Repeating --stats or --json merely sets the same flag again.
            if (options.values) {
                error = "--values is given twice";
                return Parsed::UsageError;
            }
            // Counts the arguments after this one: with argc 6 and i = 1, four remain, enough for
            // VAR, TIME, LEVEL and a FILE. A missing FILE is left to the check after the loop.
            if (argc - i - 1 < 3) {
                error = "--values needs VAR, TIME and LEVEL";
                return Parsed::UsageError;
            }
            options.values = true;
            // The three operands are taken as they stand, even with a leading dash, so a variable
            // name such as "-T" works here.
            options.level.var = argv[i + 1];
            if (options.level.var.empty()) {
                error = "--values: VAR is empty";
                return Parsed::UsageError;
            }
            if (!count_from_one(argv[i + 2], options.level.time)) {
                error = std::string("--values: TIME must be a number from 1, not '") + argv[i + 2] + "'";
                return Parsed::UsageError;
            }
            if (!count_from_one(argv[i + 3], options.level.level)) {
                error = std::string("--values: LEVEL must be a number from 1, not '") + argv[i + 3] + "'";
                return Parsed::UsageError;
            }
            // Skips the three operands; the loop's own step then moves on to the argument after
            // LEVEL.
            i += 3;
        } else {
            error = std::string("unknown option '") + arg + "'";
            return Parsed::UsageError;
        }
    }
    if (options.files.empty()) {
        error = "no FILE given";
        return Parsed::UsageError;
    }
    // Tested after the loop so that the order of the options makes no difference. The output of
    // --values is bare rows of numbers, with no place for a description.
    if (options.values && (options.stats || options.json)) {
        error = "--values cannot be combined with --stats or --json";
        return Parsed::UsageError;
    }
    // The rows carry no file name, so the output of several files could not be told apart.
    if (options.values && options.files.size() != 1) {
        error = "--values takes exactly one FILE";
        return Parsed::UsageError;
    }
    return Parsed::Run;
}

void print_help(std::FILE *out) {
    std::fputs(
        "Usage: gridcube-info [--stats] [--json] FILE...\n"
        "       gridcube-info --values VAR TIME LEVEL FILE\n"
        "Describes v5d and comp5d files: format, grid size, projection, vertical levels,\n"
        "variables and time steps.\n"
        "\n"
        "  --stats      also read every grid and print, per time step and variable, the\n"
        "               number of points and of missing points, minimum, mean and maximum\n"
        "  --json       print everything as one JSON document\n"
        "  --values VAR TIME LEVEL\n"
        "               print one level of one grid in the level-file format of gridcube\n"
        "               (one row per line, missing points as 1e+30); VAR is a variable\n"
        "               name or number, TIME, LEVEL and the number all count from 1, and\n"
        "               LEVEL counts the variable's own levels, its lowest being 1\n"
        "  -h, --help   print this help and exit\n"
        "  --version    print the version and exit\n"
        "\n"
        "Messages of the v5d library go to standard error, each line prefixed with the\n"
        "file's name.  Exit status: 0 when every file was described, 1 when any file\n"
        "could not be opened or read, 2 for a usage error.\n",
        out);
}

void print_version(std::FILE *out) { std::fprintf(out, "gridcube-info (gridcube) %s\n", GRIDCUBE_VERSION); }
