// The level-file scanner against the platform's fscanf with "%g ": for a
// generated corpus of ordinary and awkward numbers and separators, every
// call must store the same bits and stop at the same offset, and the
// chunked reader must give the same count and offset for any chunk size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "level_scan.h"
#include "level_scan_number.h"
#include "level_scan_oracle.h"
#include "level_scan_stream.h"

// gtest prints a call as its result, bits and offset.
static void PrintTo(const ScanCall &c, std::ostream *os) {
    char text[64];
    std::snprintf(text, sizeof text, "{%d, %08x, @%ld}", c.result, c.bits, c.offset);
    *os << text;
}

namespace {

// A temporary file that the test rewrites and removes at the end.
class LevelScanFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/test_level_scan_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void Write(const std::string &bytes) {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }

    std::vector<ScanCall> Reference() {
        std::FILE *f = std::fopen(path_.c_str(), "r");
        EXPECT_NE(f, nullptr);
        if (!f) return {};
        std::vector<ScanCall> calls = fscanf_calls(f);
        std::fclose(f);
        return calls;
    }

    // Writes the bytes and compares every fscanf call with scan_number, and
    // a chunked read of at most limit numbers with what fscanf gave, for
    // every way of reading.
    void Compare(const std::string &bytes, long limit, std::size_t chunk) {
        Write(bytes);
        const std::vector<ScanCall> expected = Reference();
        ASSERT_EQ(scan_number_calls(bytes.data(), bytes.size()), expected) << "text: " << Printable(bytes);

        const ExpectedStream want = expected_stream(expected, limit);
        for (LevelScanKernel kernel : level_scan_kernels()) {
            std::vector<float> out(static_cast<std::size_t>(limit) + 1, kScanSentinel);
            const int fd = open(path_.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            const LevelStreamScan got =
                scan_level_descriptor(fd, 1, static_cast<int>(limit), out.data(), chunk, kernel);
            close(fd);
            const char *k = kernel_name(kernel);
            ASSERT_EQ(got.converted, want.converted) << k << " text: " << Printable(bytes) << " chunk " << chunk;
            ASSERT_EQ(got.consumed, want.consumed) << k << " text: " << Printable(bytes) << " chunk " << chunk;
            for (long i = 0; i < got.converted; ++i)
                ASSERT_EQ(float_bits(out[static_cast<std::size_t>(i)]), expected[static_cast<std::size_t>(i)].bits)
                    << k << " number " << i << " of " << Printable(bytes) << " chunk " << chunk;
        }
    }

    std::string path_;
};

// Texts where fscanf's rule is easy to get wrong: partial numbers, words,
// hexadecimal forms, numbers cut short by another character.
// clang-format off
const char *const AWKWARD[] = {
    "1e5x", "1ex", "1e", "1e+", "1E-x", "1e+-3", "1e5.3", "1.e-", ".e1", "0e", "1.5abc", "1..2",
    "0x", "0X", "0x ", "0x.", "0x.p1", "0xp1", "0x1p", "0x1p+", "0x1.8p3", "0X.8", "0x1e+3", "0xg",
    "-0x", "+0x1P-2", "0x1.fffffep127", "0x1p-149", "0x1p-150", "0x1.000001p-149", "0x1p128", "00x1",
    "inf", "INF", "-Inf", "+iNf", "infinity", "INFINITY", "infinit", "infin", "infx", "infi",
    "in", "i", "inx", "nan", "NaN", "-nan", "+NAN", "nan(", "nan(12)", "nan()", "na", "n", "nax",
    "-", "+", "- 1", "+ 1", ".", "+.", "-.", "+-1", "-+1", "--1", ".5", "-.5", "+.5", "5.", "-0",
    "+0", "0", "000000000000000000000001.5", "1e38", "3.4028235e38", "3.4028236e38", "1e39",
    "-1e39", "1e-45", "7e-46", "1.4e-45", "1e-46", "2e-38", "1.17549435e-38", "1e-400", "1e400",
    "1e99999999999999999999", "1e-99999999999999999999", "1,5", ",", "x", "e5", "p3", "(", "\xff",
    // Short decimals at the edges of reading them a word at a time: digit
    // counts around 8, 16 and 19, the point at either end, exponents of one
    // to three digits, integers beyond 2^24 and 2^53.
    "12345678", "123456789", "1234567.8", "12345678.9", ".12345678", "1234567812345678", "12345678.12345678",
    "1234567812345678.", ".1234567812345678", "12345678123456789", "1234567890123456789", "12345678901234567890",
    "0.0000000000000001", "0.00000000000000001", "1.e5", ".5e1", "5.e-1", "+.5e+05", "1e05", "1e+5", "1E-5",
    "1e123", "1e-22", "1e22", "1e23", "1e-23", "123456789e-30", "9007199254740993", "9007199254740992e-22",
    "16777216", "16777217", "16777218", "16777217e-10", "33554433", "-16777217.0", "8388608.5", "0.1", "-0.0",
    "-0", "0e-15", "-0e5", "1.5e+", "1.5e-x", "1e5e5", "1.2.3", "1-2", "1+", "--", "-.e1", "1e--5",
    // Decimals whose nearest double lies halfway between two floats though
    // they do not: the double's own rounding would pick the wrong float.
    "5.26404068315958e+34", "8.831504532083031e+26", "6.227932984188199e+34", "8.47367699599664e+28",
    "8.569890269427560e-05", "8.608486677985638e-04", "8.910638571251184e-04", "7.785404622554779e-01",
    "0.7785404622554779", "85698902694275.60e-19",
};
// clang-format on

// Separators between the pieces of a generated text; "" runs them together.
const std::string SEPARATORS[] = {
    " ", " ", " ", "\n", "\t", "\v", "\f", "\r", "\r\n", "  \t\n ", "", "", ",", "x", "(", ")", std::string(1, '\0')};

std::string random_digits(std::mt19937 &rng, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

// The exact decimal text of the double midway between f and the next float
// up, optionally nudged above the midpoint: the numbers where rounding
// through double would go the wrong way.
std::string midpoint_text(std::mt19937 &rng) {
    const std::uint32_t bits = static_cast<std::uint32_t>(rng()) & 0x7f7fffffu;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    char text[400];
    std::snprintf(text, sizeof text, "%.160f", mid);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s += '0';
    if (rng() % 2) s += std::string(rng() % 30, '0') + "1";
    return s;
}

std::string random_piece(std::mt19937 &rng) {
    static const char *const signs[] = {"", "", "", "-", "+"};
    static const char *const words[] = {"inf", "infinity", "nan", "in", "infinit", "na", "nan(1)"};
    switch (rng() % 12) {
    case 10:
    case 11: {  // a short decimal near the limits of single-step rounding
        static const std::uint32_t edges[] = {16777215, 16777216, 16777217, 9999999, 99999999};
        const std::uint32_t w = rng() % 3 ? static_cast<std::uint32_t>(rng() % 20000000) : edges[rng() % 5];
        std::string s = std::to_string(w);
        const std::size_t point = rng() % (s.size() + 2);
        if (point < s.size()) s.insert(point, ".");
        if (rng() % 2) s += (rng() % 2 ? "e" : "E") + std::to_string(static_cast<int>(rng() % 27) - 13);
        return std::string(signs[rng() % 5]) + (rng() % 4 ? "" : "000") + s;
    }
    case 0: return AWKWARD[rng() % std::size(AWKWARD)];
    case 1: {  // a word in random case
        std::string w = std::string(signs[rng() % 5]) + words[rng() % std::size(words)];
        for (char &ch : w)
            if (rng() % 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return w;
    }
    case 2: {  // hexadecimal
        static const char hex[] = "0123456789abcdefABCDEF";
        std::string s = std::string(signs[rng() % 5]) + (rng() % 2 ? "0x" : "0X");
        for (int i = static_cast<int>(rng() % 9); i > 0; --i) s += hex[rng() % 22];
        if (rng() % 2) s += '.';
        for (int i = static_cast<int>(rng() % 4); i > 0; --i) s += hex[rng() % 22];
        if (rng() % 2) s += (rng() % 2 ? "p" : "P") + std::string(signs[rng() % 5]) + std::to_string(rng() % 160);
        return s;
    }
    case 3: return std::string(signs[rng() % 5]) + midpoint_text(rng);
    case 4: {  // the shortest text of a random float, or a longer one
        const std::uint32_t bits = static_cast<std::uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        char text[64];
        std::snprintf(text, sizeof text, rng() % 2 ? "%.9g" : "%.17g", static_cast<double>(f));
        return text;
    }
    default: {  // a decimal of random shape
        std::string s = signs[rng() % 5];
        const int r = static_cast<int>(rng() % 20);
        s += random_digits(rng, r < 2 ? 0 : r < 17 ? r - 1 : 60 + static_cast<int>(rng() % 300));
        if (rng() % 3) s += '.';
        s += random_digits(rng, static_cast<int>(rng() % 8));
        if (rng() % 3 == 0) {
            s += rng() % 2 ? 'e' : 'E';
            s += signs[rng() % 5];
            s += std::to_string(static_cast<int>(rng() % 100) - 20);
        }
        return s;
    }
    }
}

TEST_F(LevelScanFile, AwkwardTextsAloneAndFollowed) {
    for (const char *a : AWKWARD) {
        Compare(a, 2, kLevelReadChunk);
        Compare(std::string(a) + " 7\n", 3, 1);
        Compare(std::string(" \t") + a + "\n8", 3, 2);
    }
}

TEST_F(LevelScanFile, AwkwardTextsAmongPlainNumbers) {
    // Within long texts the numbers are read many at a time; each awkward
    // text comes at offsets that put it at every place of a 64-byte block.
    const std::string before = "1.5 -273.25 0.0123457 1e-05\n";
    for (const char *a : AWKWARD)
        for (std::size_t offset = 0; offset < 64; offset += 7) {
            const std::string text =
                before + before + std::string(offset, ' ') + a + " 7.25 " + before + before + before;
            Compare(text, 40, offset % 2 ? kLevelReadChunk : 97);
            if (HasFatalFailure()) return;
        }
}

TEST_F(LevelScanFile, PointAtEveryPlace) {
    // Up to 18 digits with the point before, among and after them, signed
    // and not, with and without an exponent: the digits on either side of
    // the point are gathered from different words.
    static const char *const digit_sets[] = {"987654321098765432", "999999999999999999", "100000000000000001"};
    static const char *const tails[] = {"", "e-7", "E+12"};
    std::string text;
    for (const char *set : digit_sets)
        for (std::size_t n = 1; n <= 18; ++n)
            for (std::size_t point = 0; point <= n; ++point)
                for (const char *tail : tails) {
                    const std::string number = std::string(set, point) + "." + std::string(set + point, n - point);
                    text += (n + point) % 3 ? "" : "-";
                    text += number + tail + (n % 2 ? " " : "\n");
                }
    Compare(text, 100000, kLevelReadChunk);
    Compare(text, 100000, 150);
}

TEST_F(LevelScanFile, GeneratedTextsMatchFscanf) {
    std::mt19937 rng(20240917);
    static const std::size_t chunks[] = {1, 2, 3, 5, 8, 13, 64, 80, 81, 200, kLevelReadChunk};
    for (int t = 0; t < 3000; ++t) {
        std::string text;
        const int pieces = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < pieces; ++i) {
            text += random_piece(rng);
            text += SEPARATORS[rng() % std::size(SEPARATORS)];
        }
        if (rng() % 4 == 0) text.pop_back();  // no white space at the end
        Compare(text, static_cast<long>(rng() % (pieces + 2)), chunks[rng() % std::size(chunks)]);
        if (HasFatalFailure()) return;
    }
}

// A short decimal of the kinds that level files hold, now and then with
// more digits than fit a word, an exponent or a sign.
std::string plain_piece(std::mt19937 &rng) {
    static const char *const signs[] = {"", "", "", "-", "+"};
    std::string s = signs[rng() % 5];
    const int whole = static_cast<int>(rng() % 10) < 7 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % 18);
    const int fraction = static_cast<int>(rng() % 10) < 7 ? static_cast<int>(rng() % 9) : static_cast<int>(rng() % 18);
    s += random_digits(rng, whole);
    if (fraction > 0 || rng() % 4 == 0) s += '.';
    s += random_digits(rng, fraction);
    if (rng() % 3 == 0) {
        s += rng() % 2 ? 'e' : 'E';
        s += signs[rng() % 5];
        s += random_digits(rng, 1 + static_cast<int>(rng() % 3));
    }
    return s;
}

TEST_F(LevelScanFile, LongGeneratedTextsMatchFscanf) {
    // Long enough that blocks of numbers are read at once, with now and then
    // a number of another kind, long runs of white space and numbers longer
    // than a block.
    std::mt19937 rng(20250101);
    static const std::size_t chunks[] = {80, 97, 200, 333, 4096, kLevelReadChunk};
    static const std::string spaces[] = {" ", " ", " ", " ", "\n", "\t", "  ", "\r\n", std::string(70, ' ')};
    for (int t = 0; t < 600; ++t) {
        std::string text;
        const int pieces = 20 + static_cast<int>(rng() % 200);
        for (int i = 0; i < pieces; ++i) {
            const unsigned kind = rng() % 100;
            if (kind < 85)
                text += plain_piece(rng);
            else if (kind < 97)
                text += random_piece(rng);
            else
                text += "1." + random_digits(rng, 60 + static_cast<int>(rng() % 20));
            text += rng() % 200 ? spaces[rng() % std::size(spaces)] : SEPARATORS[rng() % std::size(SEPARATORS)];
        }
        if (rng() % 4 == 0) text.pop_back();
        Compare(text, rng() % 8 ? pieces + 1 : static_cast<long>(rng() % pieces), chunks[rng() % std::size(chunks)]);
        if (HasFatalFailure()) return;
    }
}

TEST(LevelScan, BlockReaderIsChosenWhereThereIsOne) {
    EXPECT_EQ(level_block_reader(LevelScanKernel::plain), nullptr);
    // The plain loops when the environment forces them (ctest runs these
    // tests both ways), else the block reader where there is one.
    if (v5d_internal::scalar_kernels_forced())
        EXPECT_EQ(level_block_reader(LevelScanKernel::best), nullptr);
    else
        EXPECT_EQ(level_block_reader(LevelScanKernel::best), level_block_reader(LevelScanKernel::avx2));
#if defined(__x86_64__) && FLT_EVAL_METHOD == 0
    if (v5d_internal::processor_features().avx2 && v5d_internal::processor_features().bmi2) {
        EXPECT_NE(level_block_reader(LevelScanKernel::avx2), nullptr);
    }
#endif
}

TEST_F(LevelScanFile, NumbersFillTheLevelColumnByColumn) {
    // Two rows of three numbers: number r * 3 + c goes to r + 2 * c.
    Write("0 1 2\n3 4 5\n");
    float out[6];
    const LevelScan s = scan_level_file(path_.c_str(), 2, 3, out);
    EXPECT_TRUE(s.opened);
    EXPECT_EQ(s.converted, 6);
    const float want[6] = {0, 3, 1, 4, 2, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << "index " << i;
}

TEST_F(LevelScanFile, LevelsOfEveryShapeFillTheSamePlaces) {
    // Numbers 0, 1, 2, ... as text long enough for the block readers, read as
    // levels of many shapes: number r * cols + c goes to r + rows * c, rows
    // ending inside blocks, at their ends and not at all, and the level
    // ending at every place of a block; the reading stops after the white
    // space that follows the last number.
    std::string text;
    std::vector<long long> after;  // offset after number n and its white space
    for (int n = 0; n < 3000; ++n) {
        text += std::to_string(n) + (n % 7 ? " " : "\n  ");
        after.push_back(static_cast<long long>(text.size()));
    }
    Write(text);
    std::vector<std::array<int, 2>> shapes = {{2999, 1}, {3, 7},    {7, 3},    {50, 60}, {60, 50},
                                              {64, 1},   {2, 1000}, {1000, 3}, {11, 13}, {17, 1}};
    for (int n = 1; n <= 300; ++n) shapes.push_back({1, n});
    for (const auto &shape : shapes) {
        const int rows = shape[0], cols = shape[1];
        const long count = static_cast<long>(rows) * cols;
        for (LevelScanKernel kernel : level_scan_kernels()) {
            std::vector<float> out(static_cast<std::size_t>(count) + 1, -1.0f);
            const int fd = open(path_.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            const LevelStreamScan got = scan_level_descriptor(fd, rows, cols, out.data(), 4096, kernel);
            close(fd);
            const char *k = kernel_name(kernel);
            ASSERT_EQ(got.converted, count) << k;
            ASSERT_EQ(got.consumed, after[static_cast<std::size_t>(count - 1)])
                << k << " level " << rows << " x " << cols;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    ASSERT_EQ(out[static_cast<std::size_t>(r + rows * c)], static_cast<float>(r * cols + c))
                        << k << " level " << rows << " x " << cols << " row " << r << " col " << c;
            ASSERT_EQ(out.back(), -1.0f) << k << " wrote past the level " << rows << " x " << cols;
        }
    }
}

TEST_F(LevelScanFile, LineBreaksDoNotMatterAndTheRestIsIgnored) {
    Write("1\t2\r\n3\v4\f5 6 7 x y z");
    float out[6];
    const LevelScan s = scan_level_file(path_.c_str(), 3, 2, out);
    EXPECT_TRUE(s.opened);
    EXPECT_EQ(s.converted, 6);
    const float want[6] = {1, 3, 5, 2, 4, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << "index " << i;
}

TEST_F(LevelScanFile, CountStopsAtTheFirstNonNumber) {
    const struct {
        const char *text;
        long converted;
    } cases[] = {
        {"1 2 3 4 5", 5},     // one number too few
        {"1 2,3 4 5 6", 2},   // a comma ends the level
        {"1 2 3e 4 5 6", 6},  // "3e" is 3
        {"1 2 0x 4 5 6", 2},  // "0x" is no number
        {"", 0},
    };
    for (const auto &c : cases) {
        Write(c.text);
        float out[6];
        const LevelScan s = scan_level_file(path_.c_str(), 2, 3, out);
        EXPECT_TRUE(s.opened);
        EXPECT_EQ(s.converted, c.converted) << c.text;
    }
}

TEST_F(LevelScanFile, LongNumberLargerThanTheChunk) {
    // The number outgrows the window several times over.
    const std::string digits = "1." + std::string(5000, '3') + "e-1 2";
    Compare(digits, 2, 16);
}

TEST(LevelScan, MissingFileIsNotOpened) {
    float out[4];
    const LevelScan s = scan_level_file("/nonexistent/level/file.txt", 2, 2, out);
    EXPECT_FALSE(s.opened);
    EXPECT_EQ(s.converted, 0);
    EXPECT_EQ(s.error, ENOENT);
}

TEST(LevelScan, DirectoryIsAFileThatCannotBeOpened) {
    float out[4];
    const LevelScan s = scan_level_file("/tmp", 2, 2, out);
    EXPECT_FALSE(s.opened);
    EXPECT_EQ(s.error, EISDIR);
}

// Ahead of the writer only regular files are read; everything else is left
// alone at once (a FIFO without a writer would block an open for ever).
TEST_F(LevelScanFile, OnlyRegularFilesAreReadAhead) {
    Write("1 2 3 4");
    float out[4];
    LevelScan s{false, 0};
    ASSERT_TRUE(scan_regular_level_file(path_.c_str(), 2, 2, out, s));
    EXPECT_TRUE(s.opened);
    EXPECT_EQ(s.converted, 4);
    EXPECT_FALSE(scan_regular_level_file("/nonexistent/level/file.txt", 2, 2, out, s));
    EXPECT_FALSE(scan_regular_level_file("/tmp", 2, 2, out, s));
    EXPECT_FALSE(scan_regular_level_file("/dev/null", 2, 2, out, s));
    const std::string fifo = path_ + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(scan_regular_level_file(fifo.c_str(), 2, 2, out, s));
    std::remove(fifo.c_str());
}

}  // namespace
