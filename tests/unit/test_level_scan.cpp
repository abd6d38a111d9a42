// The level-file scanner against the platform's fscanf with "%g ": for a
// generated corpus of ordinary and awkward numbers and separators, every
// call must store the same bits and stop at the same offset, and the
// chunked reader must give the same count and offset for any chunk size.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "level_scan.h"
#include "level_scan_number.h"
#include "level_scan_oracle.h"
#include "level_scan_stream.h"

// gtest prints a call as its result, bits and offset.
void PrintTo(const ScanCall &c, std::ostream *os) {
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
        std::vector<ScanCall> calls = Fscanf_Calls(f);
        std::fclose(f);
        return calls;
    }

    // Writes the bytes and compares every fscanf call with Scan_Number, and
    // a chunked read of at most limit numbers with what fscanf gave.
    void Compare(const std::string &bytes, long limit, std::size_t chunk) {
        Write(bytes);
        const std::vector<ScanCall> expected = Reference();
        ASSERT_EQ(Scan_Number_Calls(bytes.data(), bytes.size()), expected) << "text: " << Printable(bytes);

        std::vector<float> out(static_cast<std::size_t>(limit) + 1, SCAN_SENTINEL);
        const int fd = open(path_.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const LevelStreamScan got = Scan_Level_Descriptor(fd, 1, static_cast<int>(limit), out.data(), chunk);
        close(fd);
        const ExpectedStream want = Expected_Stream(expected, limit);
        ASSERT_EQ(got.converted, want.converted) << "text: " << Printable(bytes) << " chunk " << chunk;
        ASSERT_EQ(got.consumed, want.consumed) << "text: " << Printable(bytes) << " chunk " << chunk;
        for (long i = 0; i < got.converted; ++i)
            ASSERT_EQ(Float_Bits(out[static_cast<std::size_t>(i)]), expected[static_cast<std::size_t>(i)].bits)
                << "number " << i << " of " << Printable(bytes);
    }

    std::string path_;
};

// Texts where fscanf's rule is easy to get wrong: partial numbers, words,
// hexadecimal forms, numbers cut short by another character.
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
};

// Separators between the pieces of a generated text; "" runs them together.
const std::string SEPARATORS[] = {" ",  " ", " ", "\n", "\t", "\v", "\f", "\r",          "\r\n",
                                  "  \t\n ", "",  "",  ",",  "x",  "(",  ")",  std::string(1, '\0')};

std::string Random_Digits(std::mt19937 &rng, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

// The exact decimal text of the double midway between f and the next float
// up, optionally nudged above the midpoint: the numbers where rounding
// through double would go the wrong way.
std::string Midpoint_Text(std::mt19937 &rng) {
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

std::string Random_Piece(std::mt19937 &rng) {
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
        case 0:
            return AWKWARD[rng() % std::size(AWKWARD)];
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
        case 3:
            return std::string(signs[rng() % 5]) + Midpoint_Text(rng);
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
            s += Random_Digits(rng, r < 2 ? 0 : r < 17 ? r - 1 : 60 + static_cast<int>(rng() % 300));
            if (rng() % 3) s += '.';
            s += Random_Digits(rng, static_cast<int>(rng() % 8));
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
        Compare(a, 2, LEVEL_READ_CHUNK);
        Compare(std::string(a) + " 7\n", 3, 1);
        Compare(std::string(" \t") + a + "\n8", 3, 2);
    }
}

TEST_F(LevelScanFile, GeneratedTextsMatchFscanf) {
    std::mt19937 rng(20240917);
    static const std::size_t chunks[] = {1, 2, 3, 5, 8, 13, 64, LEVEL_READ_CHUNK};
    for (int t = 0; t < 3000; ++t) {
        std::string text;
        const int pieces = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < pieces; ++i) {
            text += Random_Piece(rng);
            text += SEPARATORS[rng() % std::size(SEPARATORS)];
        }
        if (rng() % 4 == 0) text.pop_back();  // no white space at the end
        Compare(text, static_cast<long>(rng() % (pieces + 2)), chunks[rng() % std::size(chunks)]);
        if (HasFatalFailure()) return;
    }
}

TEST_F(LevelScanFile, NumbersFillTheLevelColumnByColumn) {
    // Two rows of three numbers: number r * 3 + c goes to r + 2 * c.
    Write("0 1 2\n3 4 5\n");
    float out[6];
    const LevelScan s = Scan_Level_File(path_.c_str(), 2, 3, out);
    EXPECT_TRUE(s.opened);
    EXPECT_EQ(s.converted, 6);
    const float want[6] = {0, 3, 1, 4, 2, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << "index " << i;
}

TEST_F(LevelScanFile, LineBreaksDoNotMatterAndTheRestIsIgnored) {
    Write("1\t2\r\n3\v4\f5 6 7 x y z");
    float out[6];
    const LevelScan s = Scan_Level_File(path_.c_str(), 3, 2, out);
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
        const LevelScan s = Scan_Level_File(path_.c_str(), 2, 3, out);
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
    const LevelScan s = Scan_Level_File("/nonexistent/level/file.txt", 2, 2, out);
    EXPECT_FALSE(s.opened);
    EXPECT_EQ(s.converted, 0);
}

}  // namespace
