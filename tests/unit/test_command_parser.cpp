// Tokeniser, value conversions and the command-file loop of the converter.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "command_parser.h"

namespace {

// ---- tokeniser -------------------------------------------------------------

struct TokenCase {
    // Raw text handed to the tokeniser, with its line feed where the case needs one.
    const char *line;
    // 0 when the line holds nothing but colons or is empty, otherwise 1; the two fields below are
    // compared only for 1.
    int result;
    const char *keyword;
    const char *parameters;
};

// Colons before the keyword are skipped, and the next colon ends it, so "a:b:c" gives "a" and
// "b:c". Spaces are dropped from the parameters but kept in the keyword: "::rows:1 0" gives "10",
// while "rows : 10" gives the keyword "rows " with its space. Tabs, carriage returns and line
// feeds stay in both.
const TokenCase token_cases[] = {
    {"", 0, "", ""},
    {":::", 0, "", ""},
    {"rows: 10\n", 1, "rows", "10\n"},
    {"::rows:1 0", 1, "rows", "10"},
    {"rows", 1, "rows", ""},
    {"rows:", 1, "rows", ""},
    {"rows:    ", 1, "rows", ""},
    {"rows 10", 1, "rows 10", ""},
    {" rows: 10", 1, " rows", "10"},
    {"rows : 10", 1, "rows ", "10"},
    {"file:\ta b.txt", 1, "file", "\tab.txt"},
    {"time: 12:30:00", 1, "time", "12:30:00"},
    {"name: my var\r\n", 1, "name", "myvar\r\n"},
    {"\n", 1, "\n", ""},
    {":\n", 1, "\n", ""},
    {"$HEADER\r\n", 1, "$HEADER\r\n", ""},
    {"a:b:c", 1, "a", "b:c"},
    {"key\nword:x", 1, "key\nword", "x"},
};

TEST(Tokeniser, SplitsKeywordAndParameters) {
    for (const TokenCase &c : token_cases) {
        // Both outputs start out filled, so a case such as "rows" also proves that empty
        // parameters are written and not just left alone.
        std::string keyword = "stale", parameters = "stale";
        int r = get_tokens_from_line(c.line, keyword, parameters);
        EXPECT_EQ(r, c.result) << "line: " << c.line;
        if (r == 0) continue;
        EXPECT_EQ(keyword, c.keyword) << "line: " << c.line;
        EXPECT_EQ(parameters, c.parameters) << "line: " << c.line;
    }
}

TEST(RemoveLf, CutsAtFirstLineFeedOnly) {
    remove_lf(static_cast<char *>(nullptr));  // must not crash
    struct {
        const char *in, *out;
    } cases[] = {{"", ""}, {"abc", "abc"}, {"ab\ncd\n", "ab"}, {"\n", ""}, {"ab\r\n", "ab\r"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        remove_lf(s);
        EXPECT_EQ(s, c.out);
        // The pointer overload cuts in place, so it needs a writable copy; the + 1 brings the
        // terminating zero along.
        std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
        remove_lf(buf.data());
        EXPECT_STREQ(buf.data(), c.out);
    }
}

// The limit is tested from both sides: after 65534 characters the line feed is the 65535th and is
// cut, after 65535 it is the 65536th and the string keeps its full length.
TEST(RemoveLf, LooksAtNoMoreThan65535Characters) {
    std::string near(65534, 'x');
    near += '\n';
    remove_lf(near);
    EXPECT_EQ(near.size(), 65534u);

    std::string far(65535, 'x');
    far += '\n';
    remove_lf(far);
    EXPECT_EQ(far.size(), 65536u);
}

// ---- value conversions -----------------------------------------------------

TEST(ConvertInteger, TableOfForms) {
    // Leading white space and one sign are accepted, then decimal digits up to the first other
    // character; without a digit the value is 0. Values out of range stop at the nearest limit:
    // 4294967297 is 2^32 + 1 and would come out as 1 if it wrapped.
    struct {
        const char *text;
        int value;
    } cases[] = {
        {"10", 10},
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"\t42", 42},
        {"\r42", 42},
        {"42\r", 42},
        {"\t\r\v\f-3", -3},
        {"3.9", 3},
        {"1e3", 1},
        {"0x1A", 0},
        {"--5", 0},
        {"+-5", 0},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"4294967297", INT32_MAX},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
    };
    for (const auto &c : cases) EXPECT_EQ(convert_integer(c.text), c.value) << "text: " << c.text;
}

// Comparing bit patterns tells -0 from 0, which compare equal as floats.
std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(ConvertReal, TableOfForms) {
    // Conversion takes the longest number at the start: "1e" has no exponent digits and stays 1,
    // "1,5" stops at the comma, and "0x1p3" is 1 * 2^3 = 8. "1e-46" is less than half the smallest
    // float above zero, so it rounds to 0.
    struct {
        const char *text;
        float value;
    } cases[] = {
        {"1.5", 1.5f},  {"", 0.0f},   {"abc", 0.0f},   {"-12.25xyz", -12.25f}, {"\t\r2.5", 2.5f},
        {".5e1", 5.0f}, {"1e", 1.0f}, {"0x1p3", 8.0f}, {"1,5", 1.0f},          {"1e-46", 0.0f},
    };
    for (const auto &c : cases) EXPECT_EQ(Bits(convert_real(c.text)), Bits(c.value)) << "text: " << c.text;
    EXPECT_EQ(Bits(convert_real("-0")), Bits(-0.0f));
    EXPECT_TRUE(std::isinf(convert_real("inf")));
    EXPECT_TRUE(std::isinf(convert_real("1e5000")));
    EXPECT_TRUE(std::isnan(convert_real("nan")));
}

// One rounding, straight to single precision: just above the midpoint
// between 1 and the next float, yet close enough that a double would round
// to the midpoint itself and a second rounding would go down to 1.
TEST(ConvertReal, RoundsOnceToSinglePrecision) {
    const char *text = "1.00000005960464478";
    EXPECT_EQ(convert_real(text), std::nextafter(1.0f, 2.0f));
    // Confirms that the text really tells the two ways apart: going through double does end at 1.
    EXPECT_EQ(static_cast<float>(std::strtod(text, nullptr)), 1.0f);
}

// The platform's scanning of "%f" into a float is the reference: wherever it
// converts a number, the bits must be the same.  (Where it stops with a
// matching failure although a number starts the text, as for "infin", the
// converter takes the number that starts the text.)
TEST(ConvertReal, MatchesScanfIntoFloat) {
    // Fixed texts cover signs, hexadecimal forms, cut-off exponents and the edges of the float
    // range. For example, 16777217 is 2^24 + 1, halfway between two floats, and 3.4028236e38 lies
    // just beyond the largest one.
    std::vector<std::string> texts = {
        "0",
        "-0",
        "1",
        "3.14159",
        "1e10",
        "1E-10",
        "+.5",
        "-.5e+3",
        "0x1.8p1",
        "0X.8P-2",
        "infinity",
        "-INF",
        "nan",
        "nan(123)",
        "3.4028235e38",
        "3.4028236e38",
        "1.17549435e-38",
        "1.4e-45",
        "7e-46",
        "123456789012345678901234567890",
        "0.1",
        "2.0000001",
        "1.00000005960464478",
        "16777217",
        "1.5xyz",
        "\t7.25",
        "1e+",
        "0x",
        "0x1p",
        "00012.5000",
    };
    // Number-like texts made of the characters that matter to a scanner.
    std::mt19937 gen(12345);
    // The generator has a fixed seed and is used directly through %, so the same texts come up on
    // every run and a failure can be repeated.
    const char alphabet[] = "0123456789.eE+-xXpPaAfFinINty";
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        int len = 1 + static_cast<int>(gen() % 14);
        // The - 1 leaves out the array's terminating zero, which would otherwise end a text early.
        for (int k = 0; k < len; ++k) s += alphabet[gen() % (sizeof alphabet - 1)];
        texts.push_back(s);
    }
    long compared = 0;
    for (const std::string &t : texts) {
        float scanned = 0.0f;
        if (std::sscanf(t.c_str(), "%f", &scanned) != 1) continue;
        ++compared;
        float mine = convert_real(t);
        // A NaN has many bit patterns, so only being a NaN and the sign have to agree.
        if (std::isnan(scanned)) {
            EXPECT_TRUE(std::isnan(mine)) << "text: " << t;
            EXPECT_EQ(std::signbit(mine), std::signbit(scanned)) << "text: " << t;
        } else {
            EXPECT_EQ(Bits(mine), Bits(scanned)) << "text: " << t;
        }
    }
    // Texts that sscanf rejects are skipped, so this keeps the test from passing with hardly
    // anything compared: over 5000 of the 20030 texts must count.
    EXPECT_GT(compared, 5000);
}

// ---- the command-file loop -------------------------------------------------

struct ParseResult {
    // Empty when the whole input was read without an error.
    std::string error;
    std::string echo;
};

// Feeds a command file held in memory through the same loop as the program.
ParseResult Parse(ParserState &ps, const std::string &text) {
    char *echo_buf = nullptr;
    size_t echo_len = 0;
    FILE *echo = open_memstream(&echo_buf, &echo_len);
    ps.echo = echo;
    // The size is passed explicitly, so a zero byte inside the text does not end the input. Mode
    // "r" only reads, which makes the const_cast harmless.
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ParseResult r;
    r.error = read_command_file(in, "cmd", ps);
    std::fclose(in);
    // Closing must come before the copy: open_memstream guarantees the buffer and its length only
    // after a flush or close. The buffer then belongs to the caller, hence the free.
    std::fclose(echo);
    r.echo.assign(echo_buf, echo_len);
    std::free(echo_buf);
    // The state outlives this call, so it must not keep pointing at the closed stream.
    ps.echo = stdout;
    return r;
}

// Each test gets a fresh state, and the destructor releases the list even when an ASSERT leaves
// the test early.
struct ParserFixture : ::testing::Test {
    ParserState ps;
    ~ParserFixture() override { release_dataset_list(ps.list); }
};

TEST_F(ParserFixture, BuildsHeaderAndDatasetList) {
    std::string long_name(600, 'f');
    ParseResult r = Parse(ps,
                          "$HEADER\n"
                          "numtimes: 2\nnumvars:1\nrows: 1 0\ncolumns:\t20\ncompress: 4\nprojection: 1\n"
                          "north_latitude: 50.5\nwest_longitude: -10\nlatitude_spacing: .25\n"
                          "longitude_spacing: 0x1p-1\nvertical: 3\nbottom_height: 1e3\nheight_spacing: 2.5abc\n"
                          "$ENDHEADER\n"
                          "$DATA\ntime: 1\ntimestamp: 120000\ndatestamp: 2024001\nvar: 1\n"
                          "name: temperature\nlevels: 2\nfile:\tlow.txt\nfile: " +
                              long_name +
                              "\n$ENDDATA\n"
                              "$DATA\ntime: -3\nvar: 1\nname: t\nlevels: 1\nfile: a b c\n$ENDDATA\n"
                              "$ENDDATA\n"
                              "$DATA\ntime: 2\nvar:1\n");
    // The input holds a second $ENDDATA right after the first and a last section that is never
    // closed; neither is an error once a data section has been opened.
    EXPECT_EQ(r.error, "");
    // Only these four header values are echoed; compress, projection and the rest are stored
    // silently.
    EXPECT_EQ(r.echo, "DEBUGGER:  found header\n2 numtimes\n1 numvars\n10 rows\n20 columns\n");
    const HeaderValues &h = ps.header;
    EXPECT_EQ(h.numtimes, 2);
    EXPECT_EQ(h.data_rows, 10);
    EXPECT_EQ(h.data_cols, 20);
    EXPECT_EQ(h.compress, 4);
    EXPECT_EQ(h.projection, 1);
    EXPECT_EQ(h.vertical, 3);
    EXPECT_EQ(h.north_latitude, 50.5f);
    EXPECT_EQ(h.west_longitude, -10.0f);
    EXPECT_EQ(h.latitude_spacing, 0.25f);
    EXPECT_EQ(h.longitude_spacing, 0.5f);
    EXPECT_EQ(h.bottom_height, 1000.0f);
    EXPECT_EQ(h.height_spacing, 2.5f);

    const Dataset *a = ps.list.first_dataset;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->time, 1);
    EXPECT_EQ(a->timestamp, 120000);
    EXPECT_EQ(a->datestamp, 2024001);
    EXPECT_STREQ(a->name, "temperatu");  // 9 characters kept
    ASSERT_NE(a->first_file, nullptr);
    // The tab survives because only spaces are dropped from parameters, as "a b c" becoming "abc"
    // shows further down.
    EXPECT_EQ(a->first_file->filename, "\tlow.txt");
    ASSERT_NE(a->first_file->next, nullptr);
    EXPECT_EQ(a->first_file->next->filename, long_name);  // taken whole
    EXPECT_EQ(a->first_file->next->next, nullptr);

    const Dataset *b = a->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->time, -3);
    EXPECT_EQ(b->first_file->filename, "abc");

    // The section without $ENDDATA is in the list too, so a dataset is linked in when $DATA is
    // met, not when it ends.
    const Dataset *c = b->next;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(ps.list.last_dataset, c);
}

TEST_F(ParserFixture, NameKeepsNineCharacters) {
    // $ENDHEADER alone, with no $HEADER before it, is enough for $DATA to be accepted.
    Parse(ps, "$ENDHEADER\n$DATA\nname: abcdefghijkl\n");
    EXPECT_STREQ(ps.list.last_dataset->name, "abcdefghi");
}

// A line longer than 1023 characters is read as pieces of 1023, each
// counted and parsed as a line of its own.
TEST_F(ParserFixture, LongLinesAreCountedInPieces) {
    // The 1023 x fill one piece exactly, so the next piece starts at "rows". The 2046 y make two
    // full pieces and leave their line feed as a piece of its own.
    std::string text = std::string(1023, 'x') + "rows: 7\n" + std::string(2046, 'y') + "\n$ENDDATA\n";
    ParseResult r = Parse(ps, "$HEADER\n" + text);
    EXPECT_EQ(ps.header.data_rows, 7);
    // $HEADER, x-piece, rows piece, y-piece, y-piece, line feed: 6 before.
    EXPECT_EQ(r.error, "ERROR: line 6: $ENDDATA found but no data section was opened\n");
}

// A full piece whose line goes on is refused when it holds a statement
// (whatever the section), and handled as ever when it holds anything else
// or when its line ends right after it.
TEST(CommandFileLoop, StatementsLongerThanAPieceAreRefused) {
    const std::string pad(1100, ' ');
    // 5 + 1013 + 5 = 1023, so "abcde" just fits; "abcdef" leaves one character over, and the line
    // is refused.
    const std::string fill(1023 - 10, ' ');  // "name:" + fill + "abcde" is 1023 characters
    struct Case {
        std::string text, error;
    } cases[] = {
        {"$HEADER\n$ENDHEADER\n$DATA\nfile:" + pad + "a.txt\n", "ERROR: line 3: line too long\n"},
        {"$HEADER\ncolumns:" + pad + "4\n", "ERROR: line 1: line too long\n"},
        {"north_latitude:" + pad + "4\n", "ERROR: line 0: line too long\n"},     // before the section check
        {"$DATA:" + pad + "x\n", "ERROR: Data found but no header was read\n"},  // a marker is no statement
        {"$HEADER\n" + std::string(1023, 'x') + "rows: 7\n", ""},                // no statement in the full piece
        {"$HEADER\n$ENDHEADER\n$DATA\nname:" + fill + "abcde", ""},              // the file ends after it
        {"$HEADER\n$ENDHEADER\n$DATA\nname:" + fill + "abcde\n", ""},            // its line feed comes next
        {"$HEADER\n$ENDHEADER\n$DATA\nname:" + fill + "abcdef\n", "ERROR: line 3: line too long\n"},
    };
    for (const Case &c : cases) {
        // Cases need separate states, since a header or data section opened by one would change
        // what the next is allowed to do. Without the fixture, the list is released by hand.
        ParserState ps;
        ps.echo = std::fopen("/dev/null", "w");
        FILE *f = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_command_file(f, "cmd", ps), c.error) << c.text.substr(0, 40);
        std::fclose(f);
        std::fclose(ps.echo);
        release_dataset_list(ps.list);
    }
    EXPECT_TRUE(is_statement_keyword("file"));
    EXPECT_TRUE(is_statement_keyword("height_spacing"));
    EXPECT_TRUE(is_statement_keyword("datestamp"));
    // The match is exact: section markers do not count, nor does a keyword with the trailing space
    // that the tokeniser keeps.
    EXPECT_FALSE(is_statement_keyword("$ENDDATA"));
    EXPECT_FALSE(is_statement_keyword("file "));
}

TEST_F(ParserFixture, LastLineWithoutLineFeedIsHandled) {
    ParseResult r = Parse(ps, "$HEADER\nrows: 3");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(ps.header.data_rows, 3);
}

TEST_F(ParserFixture, ErrorLeavesTheRestUnread) {
    ParseResult r = Parse(ps, "$HEADER\nrows: 0\ncolumns: 5\n");
    // The value is checked before it is stored or echoed, and the loop stops there: columns stays
    // 0 although its line is valid.
    EXPECT_EQ(r.error, "ERROR: rows parameters <= 0\n");
    EXPECT_EQ(ps.header.data_rows, 0);
    EXPECT_EQ(ps.header.data_cols, 0);
    EXPECT_EQ(r.echo, "DEBUGGER:  found header\n");
}

TEST_F(ParserFixture, PieceWithNulEndsThere) {
    // The zero byte is appended on its own because building a string from a literal would stop at
    // it. The "5" behind it is dropped, so rows is 4 and not 45, and the next line is parsed as
    // usual.
    std::string text = "$HEADER\nrows: 4";
    text += '\0';
    text += "5\ncolumns: 2\n";
    ParseResult r = Parse(ps, text);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(ps.header.data_rows, 4);
    EXPECT_EQ(ps.header.data_cols, 2);
}

TEST(CommandFileLoop, DirectoryGivesReadErrorOnLineZero) {
    // On Linux a directory can be opened for reading and only the read itself fails, which reaches
    // the loop's read error before any line is counted.
    FILE *dir = std::fopen(GRIDCUBE_TEST_SOURCE_DIR, "r");
    ASSERT_NE(dir, nullptr);
    ParserState ps;
    std::string error = read_command_file(dir, "tests", ps);
    std::fclose(dir);
    EXPECT_EQ(error, "ERROR: reading file tests, line 0, ()\n");
}

TEST(FormatMessage, LongValuesAreNotCut) {
    std::string name(5000, 'n');
    std::string text = format_message("(%s)", name.c_str());
    EXPECT_EQ(text, "(" + name + ")");
}

}  // namespace
