// command_parser.h - the command-file language: tokeniser, statements and
// section markers, and the loop that feeds a command file to them.
//
// Nothing here ends the process: every fault comes back as the text of its
// error message (empty when the run goes on), and the caller writes it.
#ifndef GRIDCUBE_COMMAND_PARSER_H
#define GRIDCUBE_COMMAND_PARSER_H

#include <cstdio>
#include <string>

#include "dataset_list.h"

// Header values, each set only by the statement of the same name.
struct HeaderValues {
    int numtimes = 1;
    int numvars = 1;
    int data_rows = 0;
    int data_cols = 0;
    int compress = 2;
    int projection = 0;
    int vertical = 0;
    float north_latitude = 0;
    float west_longitude = 0;
    float latitude_spacing = 0;
    float longitude_spacing = 0;
    float bottom_height = 0;
    float height_spacing = 0;
};

// Everything the parser keeps from one command file.
struct ParserState {
    int state_flag = 0;               // 0 outside, 1 header section, 2 data section
    int read_header = 0;              // 1 once $ENDHEADER was seen
    int files_read_this_section = 0;  // file statements since the last $DATA
    HeaderValues header;
    DatasetList list;
    FILE *echo = stdout;  // where the progress and echo lines go
};

// Splits a piece into keyword (text before the first colon, leading colons
// skipped) and parameters (the rest after that colon with every blank
// dropped).  0 when the piece holds nothing but colons, else 1.
int get_tokens_from_line(const char *line, std::string &keyword, std::string &parameters);

// Cuts the string at its first line feed, looking at no more than the first
// 65535 characters; null or empty is left alone.
void remove_lf(char *str);
void remove_lf(std::string &str);

// Value conversions of statement parameters.  Integer: base 10 after leading
// white space, optional sign, digits up to the first other character, 0 when
// there are none, saturated to the 32-bit limits.  Real: the number strtof
// reads after leading white space (decimal, hexadecimal, infinity, nan),
// rounded once to single precision, 0 when there is none.
int convert_integer(const std::string &text);
float convert_real(const std::string &text);

// True for the keywords of the statements (the header and data statements
// that take a value), false for section markers and anything else.
bool is_statement_keyword(const std::string &keyword);

// True when the piece tokenises to a statement keyword.
bool piece_holds_statement(const char *line);

// Carries out one piece of the command file; filelineno is the number of
// pieces handled before it.  Returns the error message that ends the run, or
// an empty string when the run goes on.
std::string handle_piece(ParserState &ps, const char *line, long filelineno);

// Reads the command file in pieces of at most 1023 characters (a line and
// its line feed, or part of a longer line) and hands each to handle_piece.
// A statement in a full piece whose line goes on is refused (line too long).
// Returns the first error message, or an empty string at end of file.
std::string read_command_file(FILE *cmdfile, const std::string &commandfilename, ParserState &ps);

// printf into a std::string of whatever length the result needs.
std::string format_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
