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

std::string Format_Message(const char *format, ...) {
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

int Get_Tokens_From_Line(const char *line, std::string &keyword, std::string &parameters) {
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

int Convert_Integer(const std::string &text) {
    // long is 64 bits here, so anything strtol saturates is far outside the
    // 32-bit range as well; clamping once gives the nearest 32-bit limit.
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

float Convert_Real(const std::string &text) {
    // strtof rounds once, straight to single precision, as scanning "%f"
    // into a float does (strtod and a cast would round twice).
    return std::strtof(text.c_str(), nullptr);
}

// ---- statements ------------------------------------------------------------

namespace {

enum Section { HEADER_SECTION = 1, DATA_SECTION = 2 };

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
    {"numtimes", &HeaderValues::numtimes, MSG_NUMTIMES_SECTION, MSG_NUMTIMES_LE0, 0, nullptr, ECHO_NUMTIMES},
    {"numvars", &HeaderValues::numvars, MSG_NUMVARS_SECTION, MSG_NUMVARS_LE0, 0, nullptr, ECHO_NUMVARS},
    {"rows", &HeaderValues::DataRows, MSG_ROWS_SECTION, MSG_ROWS_LE0, MAXROWS, MSG_ROWS_GT_MAX, ECHO_ROWS},
    {"columns", &HeaderValues::DataCols, MSG_COLUMNS_SECTION, MSG_COLUMNS_LE0, MAXCOLUMNS, MSG_COLUMNS_GT_MAX,
     ECHO_COLUMNS},
    {"compress", &HeaderValues::compress, MSG_COMPRESS_SECTION, MSG_COMPRESS_LE0, 0, nullptr, nullptr},
    {"projection", &HeaderValues::projection, MSG_PROJECTION_SECTION, nullptr, 0, nullptr, nullptr},
    {"vertical", &HeaderValues::vertical, MSG_VERTICAL_SECTION, nullptr, 0, nullptr, nullptr},
};

struct RealHeaderStatement {
    const char *keyword;
    float HeaderValues::*field;
    const char *section_msg;
};

const RealHeaderStatement real_header_statements[] = {
    {"north_latitude", &HeaderValues::north_latitude, MSG_NORTH_LATITUDE_SECTION},
    {"west_longitude", &HeaderValues::west_longitude, MSG_WEST_LONGITUDE_SECTION},
    {"latitude_spacing", &HeaderValues::latitude_spacing, MSG_LATITUDE_SPACING_SECTION},
    {"longitude_spacing", &HeaderValues::longitude_spacing, MSG_LONGITUDE_SPACING_SECTION},
    {"bottom_height", &HeaderValues::bottom_height, MSG_BOTTOM_HEIGHT_SECTION},
    {"height_spacing", &HeaderValues::height_spacing, MSG_HEIGHT_SPACING_SECTION},
};

// Integer data statements: stored in the current dataset, nothing tested.
struct IntDataStatement {
    const char *keyword;
    int TimeVar::*field;
    const char *section_msg;
};

const IntDataStatement int_data_statements[] = {
    {"var", &TimeVar::var, MSG_VAR_SECTION},
    {"levels", &TimeVar::levels, MSG_LEVELS_SECTION},
    {"time", &TimeVar::time, MSG_TIME_SECTION},
    {"timestamp", &TimeVar::timestamp, MSG_TIMESTAMP_SECTION},
    {"datestamp", &TimeVar::datestamp, MSG_DATESTAMP_SECTION},
};

std::string Open_Data_Section(ParserState &ps) {
    if (!ps.read_header) return MSG_DATA_BEFORE_HEADER;
    ps.state_flag = DATA_SECTION;
    ps.files_read_this_section = 0;
    TimeVar *tv = Create_TimeVar();
    if (!tv) Throw_Out_Of_Memory("%s", MSG_TIMEVAR_NOMEM);
    Append_TimeVar(ps.list, tv);
    return {};
}

std::string Close_Data_Section(ParserState &ps, long filelineno) {
    ps.state_flag = 0;
    const TimeVar *tv = ps.list.curr_tv;
    if (!tv) return Format_Message(MSG_ENDDATA_WITHOUT_DATA, filelineno);
    if (!tv->fl_head) return Format_Message(MSG_NO_FILES, filelineno);
    if (tv->time == 0) return Format_Message(MSG_NO_TIME, filelineno);
    if (tv->var == 0) return Format_Message(MSG_NO_VAR, filelineno);
    if (tv->name[0] == '\0') return Format_Message(MSG_NO_NAME, filelineno);
    if (tv->levels == 0) return Format_Message(MSG_NO_LEVELS, filelineno);
    if (tv->levels != ps.files_read_this_section) return Format_Message(MSG_LEVELS_NOT_FILES, filelineno);
    return {};
}

std::string Int_Header_Statement(ParserState &ps, const IntHeaderStatement &st, const std::string &parameters) {
    if (ps.state_flag != HEADER_SECTION) return st.section_msg;
    int value = Convert_Integer(parameters);
    ps.header.*st.field = value;
    if (st.below1_msg && value < 1) return st.below1_msg;
    if (st.max && value > st.max) return Format_Message(st.above_max_msg, value, st.max);
    if (st.echo) std::fprintf(ps.echo, st.echo, value);
    return {};
}

std::string File_Statement(ParserState &ps, const std::string &parameters) {
    if (ps.state_flag != DATA_SECTION) return MSG_FILE_SECTION;
    if (parameters.empty()) return MSG_FILE_EMPTY;
    FileList *fl = Create_FileList();
    if (!fl) Throw_Out_Of_Memory("%s", MSG_FILELIST_NOMEM);
    fl->filename = parameters;
    Append_FileList(ps.list, fl);
    ++ps.files_read_this_section;
    return {};
}

std::string Carry_Out(ParserState &ps, const std::string &keyword, const std::string &parameters, long filelineno) {
    if (keyword == "$HEADER") {
        ps.state_flag = HEADER_SECTION;
        std::fputs(MSG_FOUND_HEADER, ps.echo);
        return {};
    }
    if (keyword == "$ENDHEADER") {
        ps.state_flag = 0;
        ps.read_header = 1;
        return {};
    }
    if (keyword == "$DATA") return Open_Data_Section(ps);
    if (keyword == "$ENDDATA") return Close_Data_Section(ps, filelineno);

    for (const IntHeaderStatement &st : int_header_statements)
        if (keyword == st.keyword) return Int_Header_Statement(ps, st, parameters);
    for (const RealHeaderStatement &st : real_header_statements) {
        if (keyword == st.keyword) {
            if (ps.state_flag != HEADER_SECTION) return st.section_msg;
            ps.header.*st.field = Convert_Real(parameters);
            return {};
        }
    }
    if (keyword == "name") {
        if (ps.state_flag != DATA_SECTION) return MSG_NAME_SECTION;
        char *name = ps.list.curr_tv->name;
        size_t n = parameters.copy(name, sizeof ps.list.curr_tv->name - 1);
        name[n] = '\0';
        return {};
    }
    for (const IntDataStatement &st : int_data_statements) {
        if (keyword == st.keyword) {
            if (ps.state_flag != DATA_SECTION) return st.section_msg;
            ps.list.curr_tv->*st.field = Convert_Integer(parameters);
            return {};
        }
    }
    if (keyword == "file") return File_Statement(ps, parameters);
    return {};  // a keyword that matches nothing: the line is skipped
}

}  // namespace

bool Is_Statement_Keyword(const std::string &keyword) {
    for (const IntHeaderStatement &st : int_header_statements)
        if (keyword == st.keyword) return true;
    for (const RealHeaderStatement &st : real_header_statements)
        if (keyword == st.keyword) return true;
    for (const IntDataStatement &st : int_data_statements)
        if (keyword == st.keyword) return true;
    return keyword == "name" || keyword == "file";
}

bool Piece_Holds_Statement(const char *line) {
    std::string keyword, parameters;
    if (!Get_Tokens_From_Line(line, keyword, parameters)) return false;
    remove_lf(keyword);
    return Is_Statement_Keyword(keyword);
}

std::string Handle_Piece(ParserState &ps, const char *line, long filelineno) {
    std::string keyword, parameters;
    if (!Get_Tokens_From_Line(line, keyword, parameters)) return {};
    remove_lf(keyword);
    remove_lf(parameters);
    return Carry_Out(ps, keyword, parameters, filelineno);
}

namespace {

// True when fgets filled the whole buffer of size bytes without reaching a
// line feed and more of the same line follows in the stream.
bool Piece_Goes_On(FILE *cmdfile, const char *line, std::size_t size) {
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

std::string Read_Command_File(FILE *cmdfile, const std::string &commandfilename, ParserState &ps) {
    // 1024 bytes: at most 1023 characters of the file and the NUL.
    char line[1024];
    long filelineno = 0;
    while (!std::feof(cmdfile)) {
        // Cleared before every read, so that a failed read shows only what
        // it got itself (fgets leaves the buffer undefined then).
        std::memset(line, 0, sizeof line);
        if (!std::fgets(line, sizeof line, cmdfile)) {
            if (std::feof(cmdfile)) break;
            return Format_Message(MSG_READ_ERROR, commandfilename.c_str(), filelineno, line);
        }
        // A full piece whose line goes on would cut a statement's value
        // (a file name, a number): such a statement is refused.  A line
        // that ends right after the piece (its line feed or the end of the
        // file next) loses nothing, and a piece that holds no statement is
        // handled as ever.
        if (Piece_Goes_On(cmdfile, line, sizeof line) && Piece_Holds_Statement(line))
            return Format_Message(MSG_LINE_TOO_LONG, filelineno);
        std::string error = Handle_Piece(ps, line, filelineno);
        if (!error.empty()) return error;
        ++filelineno;
    }
    return {};
}
