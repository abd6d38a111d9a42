// command_parser.cpp - tokenising and carrying out command-file lines.
#include "command_parser.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "converter_messages.h"
#include "out_of_memory.h"
#include "v5d.h"

std::string format_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

// ---- tokeniser -------------------------------------------------------------

int get_tokens_from_line(const char *line, std::string &keyword, std::string &parameters) {
    const char *p = line;
    while (*p == ':') ++p;
    if (*p == '\0') return 0;
    const char *colon = std::strchr(p, ':');
    if (!colon) {
        keyword.assign(p);
        parameters.clear();
        return 1;
    }
    keyword.assign(p, static_cast<size_t>(colon - p));
    parameters.clear();
    for (const char *q = colon + 1; *q; ++q)
        if (*q != ' ') parameters.push_back(*q);
    return 1;
}

void remove_lf(char *str) {
    if (!str) return;
    for (size_t i = 0; i < 65535 && str[i] != '\0'; ++i) {
        if (str[i] == '\n') {
            str[i] = '\0';
            return;
        }
    }
}

void remove_lf(std::string &str) {
    remove_lf(str.data());
    str.resize(std::strlen(str.c_str()));
}

// ---- value conversions -----------------------------------------------------

int convert_integer(const std::string &text) {
    // long is 64 bits here, so anything strtol saturates is far outside the
    // 32-bit range as well; clamping once gives the nearest 32-bit limit.
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

float convert_real(const std::string &text) {
    // strtof rounds once, straight to single precision, as scanning "%f"
    // into a float does (strtod and a cast would round twice).
    return std::strtof(text.c_str(), nullptr);
}

// ---- statements ------------------------------------------------------------

namespace {

enum Section { kHeaderSection = 1, kDataSection = 2 };

// Integer header statements: stored, tested against 1 and an upper limit
// (0 = none), echoed.
struct IntHeaderStatement {
    const char *keyword;
    int HeaderValues::*field;
    const char *section_msg;
    const char *below1_msg;  // null: no lower test
    int max;                 // 0: no upper test
    const char *above_max_msg;
    const char *echo;  // null: no echo line
};

const IntHeaderStatement int_header_statements[] = {
    {"numtimes", &HeaderValues::numtimes, kNumtimesSection, kNumtimesLe0, 0, nullptr, kEchoNumtimes},
    {"numvars", &HeaderValues::numvars, kNumvarsSection, kNumvarsLe0, 0, nullptr, kEchoNumvars},
    {"rows", &HeaderValues::data_rows, kRowsSection, kRowsLe0, MAXROWS, kRowsGtMax, kEchoRows},
    {"columns", &HeaderValues::data_cols, kColumnsSection, kColumnsLe0, MAXCOLUMNS, kColumnsGtMax, kEchoColumns},
    {"compress", &HeaderValues::compress, kCompressSection, kCompressLe0, 0, nullptr, nullptr},
    {"projection", &HeaderValues::projection, kProjectionSection, nullptr, 0, nullptr, nullptr},
    {"vertical", &HeaderValues::vertical, kVerticalSection, nullptr, 0, nullptr, nullptr},
};

struct RealHeaderStatement {
    const char *keyword;
    float HeaderValues::*field;
    const char *section_msg;
};

const RealHeaderStatement real_header_statements[] = {
    {"north_latitude", &HeaderValues::north_latitude, kNorthLatitudeSection},
    {"west_longitude", &HeaderValues::west_longitude, kWestLongitudeSection},
    {"latitude_spacing", &HeaderValues::latitude_spacing, kLatitudeSpacingSection},
    {"longitude_spacing", &HeaderValues::longitude_spacing, kLongitudeSpacingSection},
    {"bottom_height", &HeaderValues::bottom_height, kBottomHeightSection},
    {"height_spacing", &HeaderValues::height_spacing, kHeightSpacingSection},
};

// Integer data statements: stored in the current dataset, nothing tested.
struct IntDataStatement {
    const char *keyword;
    int Dataset::*field;
    const char *section_msg;
};

const IntDataStatement int_data_statements[] = {
    {"var", &Dataset::var, kVarSection},
    {"levels", &Dataset::levels, kLevelsSection},
    {"time", &Dataset::time, kTimeSection},
    {"timestamp", &Dataset::timestamp, kTimestampSection},
    {"datestamp", &Dataset::datestamp, kDatestampSection},
};

std::string open_data_section(ParserState &ps) {
    if (!ps.read_header) return kDataBeforeHeader;
    ps.state_flag = kDataSection;
    ps.files_read_this_section = 0;
    Dataset *tv = create_dataset();
    if (!tv) throw_out_of_memory("%s", kTimevarNomem);
    append_dataset(ps.list, tv);
    return {};
}

std::string close_data_section(ParserState &ps, long filelineno) {
    ps.state_flag = 0;
    const Dataset *tv = ps.list.last_dataset;
    if (!tv) return format_message(kEnddataWithoutData, filelineno);
    if (!tv->first_file) return format_message(kNoFiles, filelineno);
    if (tv->time == 0) return format_message(kNoTime, filelineno);
    if (tv->var == 0) return format_message(kNoVar, filelineno);
    if (tv->name[0] == '\0') return format_message(kNoName, filelineno);
    if (tv->levels == 0) return format_message(kNoLevels, filelineno);
    if (tv->levels != ps.files_read_this_section) return format_message(kLevelsNotFiles, filelineno);
    return {};
}

std::string int_header_statement(ParserState &ps, const IntHeaderStatement &st, const std::string &parameters) {
    if (ps.state_flag != kHeaderSection) return st.section_msg;
    int value = convert_integer(parameters);
    ps.header.*st.field = value;
    if (st.below1_msg && value < 1) return st.below1_msg;
    if (st.max && value > st.max) return format_message(st.above_max_msg, value, st.max);
    if (st.echo) std::fprintf(ps.echo, st.echo, value);
    return {};
}

std::string file_statement(ParserState &ps, const std::string &parameters) {
    if (ps.state_flag != kDataSection) return kFileSection;
    if (parameters.empty()) return kFileEmpty;
    LevelFile *fl = create_level_file();
    if (!fl) throw_out_of_memory("%s", kFilelistNomem);
    fl->filename = parameters;
    append_level_file(ps.list, fl);
    ++ps.files_read_this_section;
    return {};
}

std::string carry_out(ParserState &ps, const std::string &keyword, const std::string &parameters, long filelineno) {
    if (keyword == "$HEADER") {
        ps.state_flag = kHeaderSection;
        std::fputs(kFoundHeader, ps.echo);
        return {};
    }
    if (keyword == "$ENDHEADER") {
        ps.state_flag = 0;
        ps.read_header = 1;
        return {};
    }
    if (keyword == "$DATA") return open_data_section(ps);
    if (keyword == "$ENDDATA") return close_data_section(ps, filelineno);

    for (const IntHeaderStatement &st : int_header_statements)
        if (keyword == st.keyword) return int_header_statement(ps, st, parameters);
    for (const RealHeaderStatement &st : real_header_statements) {
        if (keyword == st.keyword) {
            if (ps.state_flag != kHeaderSection) return st.section_msg;
            ps.header.*st.field = convert_real(parameters);
            return {};
        }
    }
    if (keyword == "name") {
        if (ps.state_flag != kDataSection) return kNameSection;
        char *name = ps.list.last_dataset->name;
        size_t n = parameters.copy(name, sizeof ps.list.last_dataset->name - 1);
        name[n] = '\0';
        return {};
    }
    for (const IntDataStatement &st : int_data_statements) {
        if (keyword == st.keyword) {
            if (ps.state_flag != kDataSection) return st.section_msg;
            ps.list.last_dataset->*st.field = convert_integer(parameters);
            return {};
        }
    }
    if (keyword == "file") return file_statement(ps, parameters);
    return {};  // a keyword that matches nothing: the line is skipped
}

}  // namespace

bool is_statement_keyword(const std::string &keyword) {
    for (const IntHeaderStatement &st : int_header_statements)
        if (keyword == st.keyword) return true;
    for (const RealHeaderStatement &st : real_header_statements)
        if (keyword == st.keyword) return true;
    for (const IntDataStatement &st : int_data_statements)
        if (keyword == st.keyword) return true;
    return keyword == "name" || keyword == "file";
}

bool piece_holds_statement(const char *line) {
    std::string keyword, parameters;
    if (!get_tokens_from_line(line, keyword, parameters)) return false;
    remove_lf(keyword);
    return is_statement_keyword(keyword);
}

std::string handle_piece(ParserState &ps, const char *line, long filelineno) {
    std::string keyword, parameters;
    if (!get_tokens_from_line(line, keyword, parameters)) return {};
    remove_lf(keyword);
    remove_lf(parameters);
    return carry_out(ps, keyword, parameters, filelineno);
}

namespace {

// True when fgets filled the whole buffer of size bytes without reaching a
// line feed and more of the same line follows in the stream.
bool piece_goes_on(FILE *cmdfile, const char *line, std::size_t size) {
    const std::size_t n = std::strlen(line);
    if (n + 1 < size || line[n - 1] == '\n') return false;
    const int c = std::getc(cmdfile);
    if (c == EOF) {
        // A read error shows at the next read, as it would have.
        if (std::ferror(cmdfile)) std::clearerr(cmdfile);
        return false;
    }
    std::ungetc(c, cmdfile);
    return c != '\n';
}

}  // namespace

std::string read_command_file(FILE *cmdfile, const std::string &commandfilename, ParserState &ps) {
    // 1024 bytes: at most 1023 characters of the file and the NUL.
    char line[1024];
    long filelineno = 0;
    while (!std::feof(cmdfile)) {
        // Cleared before every read, so that a failed read shows only what
        // it got itself (fgets leaves the buffer undefined then).
        std::memset(line, 0, sizeof line);
        if (!std::fgets(line, sizeof line, cmdfile)) {
            if (std::feof(cmdfile)) break;
            return format_message(kReadError, commandfilename.c_str(), filelineno, line);
        }
        // A full piece whose line goes on would cut a statement's value
        // (a file name, a number): such a statement is refused.  A line
        // that ends right after the piece (its line feed or the end of the
        // file next) loses nothing, and a piece that holds no statement is
        // handled as ever.
        if (piece_goes_on(cmdfile, line, sizeof line) && piece_holds_statement(line))
            return format_message(kLineTooLong, filelineno);
        std::string error = handle_piece(ps, line, filelineno);
        if (!error.empty()) return error;
        ++filelineno;
    }
    return {};
}
