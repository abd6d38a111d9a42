// The converter's command line: the option parser's own diagnostics come
// first on standard error, and the run goes on without the bad option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Runs the converter in-process with standard error sent to a file.
std::string run_with_stderr(std::vector<std::string> args, int &status) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh scan of a new argument vector
    std::fflush(stderr);
    FILE *capture = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);
    status = run_converter(static_cast<int>(args.size()), argv.data());
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(capture);
    return text;
}

struct OptionCase {
    std::vector<std::string> args;  // after the program name
    bool posixly_correct;           // run with POSIXLY_CORRECT set
    const char *stderr_text;
};

// Every run ends at the command file, so what is on standard error shows
// which options were taken.
const OptionCase option_cases[] = {
    {{"-x", "-h", "-f"},
     false,
     "gridcube: invalid option -- 'x'\n"
     "gridcube: option requires an argument -- 'f'\n"
     "ERROR: no command file argument\n"},
    // A later -f without its value keeps the earlier command file.
    {{"-f", "/nonexistent/cmd", "-f"},
     false,
     "gridcube: option requires an argument -- 'f'\n"
     "ERROR: can't open file (/nonexistent/cmd)\n"},
    {{"-hf", "/nonexistent/cmd"}, false, "ERROR: can't open file (/nonexistent/cmd)\n"},
    {{"--", "-f", "/nonexistent/cmd"}, false, "ERROR: no command file argument\n"},
    {{"-o", "-f", "/nonexistent/cmd"}, false, "ERROR: no command file argument\n"},
    {{"-f", "-o"}, false, "ERROR: can't open file (-o)\n"},
    // Operands before and between options are skipped, and the options
    // after them still count, whatever the environment says.
    {{"first", "-f", "/nonexistent/a", "middle", "-f", "/nonexistent/b"},
     false,
     "ERROR: can't open file (/nonexistent/b)\n"},
    {{"first", "-f", "/nonexistent/a", "middle", "-f", "/nonexistent/b"},
     true,
     "ERROR: can't open file (/nonexistent/b)\n"},
};

TEST(CommandLine, OptionsDiagnosticsAndOperands) {
    for (const OptionCase &c : option_cases) {
        std::vector<std::string> args = {"gridcube"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.posixly_correct) setenv("POSIXLY_CORRECT", "1", 1);
        int status = 0;
        std::string err = run_with_stderr(args, status);
        if (c.posixly_correct) unsetenv("POSIXLY_CORRECT");
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        EXPECT_EQ(err, c.stderr_text) << "args:" << shown;
        EXPECT_EQ(status, 1) << "args:" << shown;
    }
}

}  // namespace
