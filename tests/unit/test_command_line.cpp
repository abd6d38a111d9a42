// The converter's command line: the option parser's own diagnostics come
// first on standard error, and the run goes on without the bad option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Runs the converter in-process with standard error sent to a file.
std::string Run_With_Stderr(std::vector<std::string> args, int &status) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh scan of a new argument vector
    std::fflush(stderr);
    FILE *capture = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);
    status = Run_Converter(static_cast<int>(args.size()), argv.data());
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(capture);
    return text;
}

TEST(CommandLine, BadOptionsAreReportedByTheOptionParserAndIgnored) {
    int status = 0;
    std::string err = Run_With_Stderr({"gridcube", "-x", "-h", "-f"}, status);
    EXPECT_EQ(err,
              "gridcube: invalid option -- 'x'\n"
              "gridcube: option requires an argument -- 'f'\n"
              "ERROR: no command file argument\n");
    EXPECT_EQ(status, 1);
}

TEST(CommandLine, LaterMissingValueKeepsTheEarlierCommandFile) {
    int status = 0;
    std::string err = Run_With_Stderr({"gridcube", "-f", "/nonexistent/cmd", "-f"}, status);
    EXPECT_EQ(err,
              "gridcube: option requires an argument -- 'f'\n"
              "ERROR: can't open file (/nonexistent/cmd)\n");
    EXPECT_EQ(status, 1);
}

}  // namespace
