// Reading v5d files: files written by the library read back as written,
// hand-made headers exercise every item form and every refusal, grids read
// back packed and expanded, and files open for update take more grids.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "binio.h"
#include "comp5d_test_writer.h"
#include "v5d.h"
#include "v5d_private.h"
#include "test_support.h"

using namespace v5d_internal;

namespace {

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A fresh directory per test, removed with its files afterwards.
class ReaderTest : public TempDirTest {
protected:
    std::string path(const char *name) const { return temp.file(name); }
    std::string write(const char *name, const std::vector<unsigned char> &bytes) const {
        return temp.write(name, bytes);
    }
};

// ---- hand-made headers --------------------------------------------------------

// Items of a v5d header, big-endian.
struct Header {
    ByteBuilder b;

    Header &item(int tag, int length) {
        b.item(tag, length);
        return *this;
    }
    Header &int_item(int tag, int value) {
        item(tag, 4);
        b.i4(value);
        return *this;
    }
    Header &float_item(int tag, float value) {
        item(tag, 4);
        b.f4(value);
        return *this;
    }
    Header &indexed_int(int tag, int index, int value) {
        item(tag, 8);
        b.i4(index);
        b.i4(value);
        return *this;
    }
    Header &indexed_float(int tag, int index, float value) {
        item(tag, 8);
        b.i4(index);
        b.f4(value);
        return *this;
    }
    Header &text_item(int tag, int index, const char *text, int n) {
        item(tag, 4 + n);
        b.i4(index);
        std::vector<char> bytes(n, '\0');
        std::memcpy(bytes.data(), text, std::min<std::size_t>(std::strlen(text), n));
        b.raw(bytes.data(), n);
        return *this;
    }
    Header &version(const char *text) {
        item(1000, 10);
        char bytes[10] = {};
        std::memcpy(bytes, text, std::min<std::size_t>(std::strlen(text), 10));
        b.raw(bytes, 10);
        return *this;
    }
    Header &args(int tag, int count, const std::vector<float> &values) {
        item(tag, 4 + 4 * count);
        b.i4(count);
        for (int i = 0; i < count; i++) b.f4(i < static_cast<int>(values.size()) ? values[i] : 0.0f);
        return *this;
    }
    Header &end(int reserve) {
        item(9999, reserve);
        return *this;
    }
    Header &raw(const std::vector<unsigned char> &bytes) {
        b.raw(bytes.data(), bytes.size());
        return *this;
    }
};

// The identification item.
Header start() {
    Header h;
    h.item(0x5635440A, 0);
    return h;
}

// Items of a valid one-variable dataset (2 x 2 x 1, one step) that passes
// validation, as the writer would give them.
Header &valid_items(Header &h) {
    h.version("4.3")
        .int_item(1001, 1)
        .int_item(1002, 1)
        .text_item(1003, 0, "T", 10)
        .text_item(1015, 0, "K", 20)
        .indexed_int(1010, 0, 120000)
        .indexed_int(1011, 0, 2001100)
        .int_item(1004, 2)
        .int_item(1005, 2)
        .indexed_int(1007, 0, 1)
        .indexed_int(1008, 0, 0)
        .indexed_float(1012, 0, -1.0f)
        .indexed_float(1013, 0, 3.0f)
        .int_item(1014, 1)
        .int_item(2000, 1)
        .args(2100, 101, {0.0f, 1.0f})
        .int_item(3000, 1)
        .args(3100, 100, {50.0f, 10.0f, 1.0f, 1.0f});
    return h;
}

// ---- files written by the library ----------------------------------------------

struct Written {
    v5dstruct v;                            // the writer's record after closing
    std::vector<std::vector<float>> grids;  // per (time, var), time-major
};

// Value of point i of a grid; every 7th point is missing.
float sample(int time, int var, int i) {
    if ((i + time + var) % 7 == 3) return 1.0e30f;
    return std::sin(0.37f * i + time) * (10.0f + var) + 0.25f * var;
}

// Writes a dataset of 2 steps and 2 variables (3 and 1 levels) on a 4 x 5
// grid, optionally leaving out the grids of the last step.
Written write_dataset(const std::string &path, int compressmode, bool all_steps = true) {
    Written w;
    const int nl[2] = {3, 1};
    const char names[2][10] = {"T", "Pressure"};
    const int times[2] = {120000, 180000};
    const int dates[2] = {2001100, 2001100};
    float proj[MAXPROJARGS] = {45.0f, 90.0f, 0.5f, 0.75f};
    float vert[MAXVERTARGS] = {0.25f, 1.5f};
    for (int i = 4; i < MAXPROJARGS; i++) proj[i] = 0.125f * i;
    for (int i = 2; i < MAXVERTARGS; i++) vert[i] = 0.5f * i;
    v5dInitStruct(&w.v);
    v5dCreateStruct(&w.v, 2, 2, 4, 5, nl, names, times, dates, compressmode, 1, proj, 1, vert);
    std::strcpy(w.v.Units[0], "K");
    std::strcpy(w.v.Units[1], "hPa");
    w.v.LowLev[1] = 2;
    EXPECT_EQ(v5dCreateFile(path.c_str(), &w.v), 1);
    for (int t = 0; t < 2; t++) {
        for (int var = 0; var < 2; var++) {
            std::vector<float> g(4 * 5 * nl[var]);
            for (std::size_t i = 0; i < g.size(); i++) g[i] = sample(t, var, static_cast<int>(i));
            if (t == 0 || all_steps) {
                EXPECT_EQ(v5dWriteGrid(&w.v, t, var, g.data()), 1);
            }
            w.grids.push_back(g);
        }
    }
    EXPECT_EQ(v5dCloseFile(&w.v), 1);
    return w;
}

// Every description field and every file-layout field of the two records agree.
void expect_same_dataset(const v5dstruct &a, const v5dstruct &b) {
    EXPECT_EQ(a.NumTimes, b.NumTimes);
    EXPECT_EQ(a.NumVars, b.NumVars);
    EXPECT_EQ(a.Nr, b.Nr);
    EXPECT_EQ(a.Nc, b.Nc);
    for (int i = 0; i < a.NumVars; i++) {
        EXPECT_EQ(a.Nl[i], b.Nl[i]) << i;
        EXPECT_EQ(a.LowLev[i], b.LowLev[i]) << i;
        EXPECT_EQ(0, std::memcmp(a.VarName[i], b.VarName[i], 10)) << i;
        EXPECT_EQ(0, std::memcmp(a.Units[i], b.Units[i], 20)) << i;
        EXPECT_EQ(a.MinVal[i], b.MinVal[i]) << i;
        EXPECT_EQ(a.MaxVal[i], b.MaxVal[i]) << i;
        EXPECT_EQ(a.GridSize[i], b.GridSize[i]) << i;
    }
    for (int t = 0; t < a.NumTimes; t++) {
        EXPECT_EQ(a.TimeStamp[t], b.TimeStamp[t]) << t;
        EXPECT_EQ(a.DateStamp[t], b.DateStamp[t]) << t;
    }
    EXPECT_EQ(a.CompressMode, b.CompressMode);
    EXPECT_EQ(a.VerticalSystem, b.VerticalSystem);
    EXPECT_EQ(0, std::memcmp(a.VertArgs, b.VertArgs, sizeof a.VertArgs));
    EXPECT_EQ(a.Projection, b.Projection);
    EXPECT_EQ(0, std::memcmp(a.ProjArgs, b.ProjArgs, sizeof a.ProjArgs));
    EXPECT_STREQ(a.FileVersion, b.FileVersion);
    EXPECT_EQ(a.FirstGridPos, b.FirstGridPos);
    EXPECT_EQ(a.SumGridSizes, b.SumGridSizes);
}

// The grid read back is the grid written: with 4 bytes per point exactly;
// otherwise the packed grid that compression made, expanded, bit for bit,
// which lies within half a quantisation step of the values written (a value
// at the top code of its level may be off by up to one step, since a level's
// bias lies up to one step below its minimum), with MISSING for missing points.
void expect_grid_read_back(v5dstruct *v, int time, int var, const std::vector<float> &written) {
    SCOPED_TRACE("time " + std::to_string(time) + " var " + std::to_string(var));
    const int nl = v->Nl[var];
    const int plane = v->Nr * v->Nc;
    const int mode = v->CompressMode;
    std::vector<float> data(written.size(), -7.0f);
    ASSERT_EQ(v5dReadGrid(v, time, var, data.data()), 1);
    if (mode == 4) {
        EXPECT_EQ(0, std::memcmp(data.data(), written.data(), 4 * written.size()));
        return;
    }
    float ga[MAXLEVELS], gb[MAXLEVELS];
    std::vector<unsigned char> codes(written.size() * mode);
    ASSERT_EQ(v5dReadCompressedGrid(v, time, var, ga, gb, codes.data()), 1);

    float wga[MAXLEVELS], wgb[MAXLEVELS], lo, hi;
    std::vector<unsigned char> wcodes(written.size() * mode);
    std::vector<float> expanded(written.size());
    v5dCompressGrid(v->Nr, v->Nc, nl, mode, written.data(), wcodes.data(), wga, wgb, &lo, &hi);
    v5dDecompressGrid(v->Nr, v->Nc, nl, mode, wcodes.data(), wga, wgb, expanded.data());
    EXPECT_EQ(0, std::memcmp(ga, wga, 4 * nl));
    EXPECT_EQ(0, std::memcmp(gb, wgb, 4 * nl));
    EXPECT_EQ(codes, wcodes);
    EXPECT_EQ(0, std::memcmp(data.data(), expanded.data(), 4 * data.size()));

    const unsigned top = mode == 1 ? 254 : 65534;
    for (int k = 0; k < nl; k++) {
        for (int i = k * plane; i < (k + 1) * plane; i++) {
            const unsigned code = mode == 1 ? codes[i] : reinterpret_cast<const V5Dushort *>(codes.data())[i];
            if (written[i] >= 1.0e30f) {
                EXPECT_EQ(data[i], MISSING) << i;
            } else {
                const float steps = code == top ? 1.0f : 0.5f;
                EXPECT_NEAR(data[i], written[i], ga[k] * steps * 1.0001f + 1e-6f) << i;
            }
        }
    }
}

class RoundTrip : public ReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTrip, FileWrittenByTheLibraryReadsBackAsWritten) {
    const std::string p = path("data.v5d");
    const Written w = write_dataset(p, GetParam());

    v5dstruct *v = nullptr;
    EXPECT_EQ(capture_stdout([&] { v = v5dOpenFile(p.c_str(), nullptr); }), "");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Mode, 'r');
    EXPECT_EQ(v->FileFormat, 0u);
    EXPECT_GE(v->FileDesc, 0);
    expect_same_dataset(*v, w.v);
    EXPECT_EQ(v->FirstGridPos, 10946 + 118 * 2 + 32 * 2);
    for (int t = 0; t < 2; t++)
        for (int var = 0; var < 2; var++) expect_grid_read_back(v, t, var, w.grids[2 * t + var]);
    EXPECT_EQ(v5dCloseFile(v), 1);
    EXPECT_EQ(v->FileDesc, -1);
    v5dFreeStruct(v);
}

INSTANTIATE_TEST_SUITE_P(CompressModes, RoundTrip, ::testing::Values(1, 2, 4));

TEST_F(ReaderTest, OpeningIntoAGivenRecordInitialisesItFirst) {
    const std::string p = path("data.v5d");
    write_dataset(p, 1);
    v5dstruct v;
    std::memset(&v, 0x55, sizeof v);
    ASSERT_EQ(v5dOpenFile(p.c_str(), &v), &v);
    EXPECT_EQ(v.McFile[0][0], 0);  // not in the file: the initial value
    EXPECT_EQ(v.MinVal[5], MISSING);
    EXPECT_EQ(v.Nl[0], 3);
    EXPECT_EQ(v5dCloseFile(&v), 1);
}

TEST_F(ReaderTest, MissingFileGivesNullSilently) {
    const std::string p = path("absent.v5d");
    v5dstruct v;
    v5dInitStruct(&v);
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(v5dOpenFile(p.c_str(), nullptr), nullptr);
                  EXPECT_EQ(v5dOpenFile(p.c_str(), &v), nullptr);
                  EXPECT_EQ(v5dUpdateFile(p.c_str(), nullptr), nullptr);
                  EXPECT_EQ(v5dUpdateFile(p.c_str(), &v), nullptr);
              }),
              "");
}

TEST_F(ReaderTest, FailedOpenLeavesAGivenRecordClosed) {
    const std::string p = write("bad.v5d", std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8});
    v5dstruct v;
    v5dInitStruct(&v);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dOpenFile(p.c_str(), &v), nullptr); }), "Error: not a v5d file\n");
    EXPECT_EQ(v.FileDesc, -1);
    EXPECT_EQ(v.Mode, 0);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dUpdateFile(p.c_str(), &v), nullptr); }), "Error: not a v5d file\n");
    EXPECT_EQ(v.FileDesc, -1);
    EXPECT_EQ(v.Mode, 0);
}

// ---- header items -----------------------------------------------------------------

struct HeaderCase {
    const char *name;
    std::function<void(Header &)> items;         // the whole header after the identification
    std::optional<std::string> expected_stdout;  // nullopt: not compared
    bool opens;
    std::function<void(const v5dstruct &)> check;
};

Header &with_valid(Header &h) { return valid_items(h); }

void run_header_case(const std::string &path, const HeaderCase &c) {
    SCOPED_TRACE(c.name);
    Header h = start();
    c.items(h);
    ASSERT_TRUE(write_file(path, h.b.data));
    v5dstruct *v = nullptr;
    const std::string out = capture_stdout([&] { v = v5dOpenFile(path.c_str(), nullptr); });
    if (c.expected_stdout) {
        EXPECT_EQ(out, *c.expected_stdout);
    }
    ASSERT_EQ(v != nullptr, c.opens) << out;
    if (v == nullptr) return;
    if (c.check) c.check(*v);
    EXPECT_EQ(v5dCloseFile(v), 1);
    v5dFreeStruct(v);
}

const HeaderCase kOpeningHeaders[] = {
    {"the valid base header", [](Header &h) { with_valid(h).end(0); }, "", true,
     [](const v5dstruct &v) {
         EXPECT_EQ(v.NumVars, 1);
         EXPECT_STREQ(v.VarName[0], "T");
         EXPECT_STREQ(v.Units[0], "K");
         EXPECT_EQ(v.TimeStamp[0], 120000);
         EXPECT_EQ(v.DateStamp[0], 2001100);
         EXPECT_EQ(v.MinVal[0], -1.0f);
         EXPECT_EQ(v.MaxVal[0], 3.0f);
         EXPECT_EQ(v.ProjArgs[0], 50.0f);
         EXPECT_EQ(v.GridSize[0], 12);
         EXPECT_EQ(v.SumGridSizes, 12);
     }},
    {"end item only", [](Header &h) { h.end(100); }, std::nullopt, true,
     [](const v5dstruct &v) {
         EXPECT_EQ(v.NumVars, 0);
         EXPECT_EQ(v.Projection, -1);
         EXPECT_EQ(v.VerticalSystem, -1);
         EXPECT_EQ(v.FirstGridPos, 16 + 100);
         EXPECT_EQ(v.SumGridSizes, 0);
         EXPECT_STREQ(v.FileVersion, "4.3");
     }},
    {"unknown tag skipped with its length",
     [](Header &h) { with_valid(h).item(1009, 12).raw(std::vector<unsigned char>(12, 0xEE)).int_item(1004, 3).end(0); },
     "Unknown tag: 1009  length=12\n", true, [](const v5dstruct &v) { EXPECT_EQ(v.Nr, 3); }},
    {"unknown tag of length 0", [](Header &h) { with_valid(h).item(77, 0).int_item(1005, 3).end(0); },
     "Unknown tag: 77  length=0\n", true, [](const v5dstruct &v) { EXPECT_EQ(v.Nc, 3); }},
    {"version 4.4", [](Header &h) { with_valid(h).version("4.4").end(0); },
     "Warning: Trying to read a version 4.4 file, you should upgrade the v5d library.\n", true,
     [](const v5dstruct &v) { EXPECT_STREQ(v.FileVersion, "4.4"); }},
    {"version 4.3", [](Header &h) { with_valid(h).version("4.3").end(0); }, "", true, nullptr},
    {"version 4.2", [](Header &h) { with_valid(h).version("4.2").end(0); }, "", true,
     [](const v5dstruct &v) { EXPECT_STREQ(v.FileVersion, "4.2"); }},
    {"version 4.3 with more", [](Header &h) { with_valid(h).version("4.3b").end(0); },
     "Warning: Trying to read a version 4.3b file, you should upgrade the v5d library.\n", true, nullptr},
    {"version 10.0 sorts before 4.3", [](Header &h) { with_valid(h).version("10.0").end(0); }, "", true, nullptr},
    {"version bytes compare unsigned", [](Header &h) { with_valid(h).version("\xb4").end(0); },
     "Warning: Trying to read a version \xb4 file, you should upgrade the v5d library.\n", true, nullptr},
    {"version of ten bytes without a NUL", [](Header &h) { with_valid(h).version("4.30000001").end(0); },
     "Warning: Trying to read a version 4.30000001 file, you should upgrade the v5d library.\n", true,
     [](const v5dstruct &v) { EXPECT_EQ(0, std::memcmp(v.FileVersion, "4.30000001", 10)); }},
    {"name of ten bytes without a NUL", [](Header &h) { with_valid(h).text_item(1003, 0, "ABCDEFGHIJ", 10).end(0); },
     "", true, [](const v5dstruct &v) { EXPECT_EQ(0, std::memcmp(v.VarName[0], "ABCDEFGHIJ", 10)); }},
    {"1006 after 1002 sets every variable", [](Header &h) { h.int_item(1002, 3).int_item(1006, 7).end(0); },
     std::nullopt, true,
     [](const v5dstruct &v) {
         EXPECT_EQ(v.Nl[0], 7);
         EXPECT_EQ(v.Nl[2], 7);
         EXPECT_EQ(v.Nl[3], 0);
     }},
    {"1006 before 1002 changes nothing", [](Header &h) { h.int_item(1006, 7).int_item(1002, 3).end(0); }, std::nullopt,
     true,
     [](const v5dstruct &v) {
         EXPECT_EQ(v.Nl[0], 0);
         EXPECT_EQ(v.NumVars, 3);
     }},
    {"older vertical items",
     [](Header &h) {
         with_valid(h).float_item(2001, 1.5f).float_item(2002, 0.5f).indexed_float(2003, 100, 9.0f).end(0);
     },
     "", true,
     [](const v5dstruct &v) {
         EXPECT_EQ(v.VertArgs[0], 1.5f);
         EXPECT_EQ(v.VertArgs[1], 0.5f);
         EXPECT_EQ(v.VertArgs[100], 9.0f);
     }},
    {"vertical argument count below the table",
     [](Header &h) {
         with_valid(h).args(2100, 2, {3.0f, 4.0f}).end(0);
     },
     "", true,
     [](const v5dstruct &v) {
         EXPECT_EQ(v.VertArgs[0], 3.0f);
         EXPECT_EQ(v.VertArgs[1], 4.0f);
     }},
    {"bad vertical system opens", [](Header &h) { with_valid(h).int_item(2000, 7).end(0); },
     "Error: bad vertical coordinate system: 7\nVerticalSystem = 7, must be in 0..3\n", true,
     [](const v5dstruct &v) { EXPECT_EQ(v.VerticalSystem, 7); }},
    {"negative vertical system opens", [](Header &h) { with_valid(h).int_item(2000, -2).end(0); },
     "Error: bad vertical coordinate system: -2\nVerticalSystem = -2, must be in 0..3\n", true, nullptr},
    {"a later item replaces an earlier one",
     [](Header &h) { with_valid(h).text_item(1003, 0, "Q", 10).int_item(1004, 5).end(0); }, "", true,
     [](const v5dstruct &v) {
         EXPECT_STREQ(v.VarName[0], "Q");
         EXPECT_EQ(v.Nr, 5);
     }},
};

TEST_F(ReaderTest, HeadersThatOpen) {
    for (const HeaderCase &c : kOpeningHeaders) run_header_case(path("h.v5d"), c);
}

// Malformed headers are refused before anything lands outside a table, and
// before the rest of the file could be read out of step.
const HeaderCase kRefusedHeaders[] = {
    {"not a v5d file: second word 1", [](Header &h) { h.b.data[7] = 1; }, "Error: not a v5d file\n", false, nullptr},
    {"premature EOF: no end item", [](Header &h) { with_valid(h); }, "Error while reading header, premature EOF\n",
     false, nullptr},
    {"premature EOF inside a payload",
     [](Header &h) {
         with_valid(h).item(2100, 408);
         h.b.i4(101);
         h.b.f4(1.0f);
     },
     "Error while reading header, premature EOF\n", false, nullptr},
    {"premature EOF inside a length",
     [](Header &h) {
         with_valid(h).b.i4(1001);
         h.b.zeros(2);
     },
     "Error while reading header, premature EOF\n", false, nullptr},
    {"bad projection 6", [](Header &h) { with_valid(h).int_item(3000, 6).end(0); },
     "Error while reading header, bad projection (6)\n", false, nullptr},
    {"bad projection -1", [](Header &h) { with_valid(h).int_item(3000, -1).end(0); },
     "Error while reading header, bad projection (-1)\n", false, nullptr},
    {"known item with another length",
     [](Header &h) {
         with_valid(h).item(1001, 8).b.zeros(8);
         h.end(0);
     },
     "Error while reading header, bad length 8 for tag 1001\n", false, nullptr},
    {"name item with another length", [](Header &h) { with_valid(h).text_item(1003, 0, "LONGNAME", 12).end(0); },
     "Error while reading header, bad length 16 for tag 1003\n", false, nullptr},
    {"old projection item with another length",
     [](Header &h) {
         with_valid(h).item(3004, 8).b.zeros(8);
         h.end(0);
     },
     "Error while reading header, bad length 8 for tag 3004\n", false, nullptr},
    {"identification item with a length",
     [](Header &h) {
         with_valid(h).item(0x5635440A, 4).b.zeros(4);
         h.end(0);
     },
     "Error while reading header, bad length 4 for tag 1446331402\n", false, nullptr},
    {"variable index beyond the table", [](Header &h) { with_valid(h).text_item(1003, 200, "X", 10).end(0); },
     "Error while reading header, bad index 200 for tag 1003\n", false, nullptr},
    {"negative variable index", [](Header &h) { with_valid(h).indexed_int(1007, -1, 2).end(0); },
     "Error while reading header, bad index -1 for tag 1007\n", false, nullptr},
    {"units index beyond the table", [](Header &h) { with_valid(h).text_item(1015, 1000000, "m", 20).end(0); },
     "Error while reading header, bad index 1000000 for tag 1015\n", false, nullptr},
    {"step index beyond the table", [](Header &h) { with_valid(h).indexed_int(1011, 400, 99001).end(0); },
     "Error while reading header, bad index 400 for tag 1011\n", false, nullptr},
    {"level index beyond the table", [](Header &h) { with_valid(h).indexed_float(2003, 101, 1.0f).end(0); },
     "Error while reading header, bad index 101 for tag 2003\n", false, nullptr},
    {"vertical argument count above the table", [](Header &h) { with_valid(h).args(2100, 102, {}).end(0); },
     "Error while reading header, bad count 102 for tag 2100\n", false, nullptr},
    {"negative vertical argument count",
     [](Header &h) {
         with_valid(h).item(2100, 4).b.i4(-1);
         h.end(0);
     },
     "Error while reading header, bad count -1 for tag 2100\n", false, nullptr},
    {"projection argument count above the table", [](Header &h) { with_valid(h).args(3100, 101, {}).end(0); },
     "Error while reading header, bad count 101 for tag 3100\n", false, nullptr},
    {"argument count that disagrees with the length",
     [](Header &h) {
         with_valid(h).item(3100, 404).b.i4(2);
         h.b.zeros(400);
         h.end(0);
     },
     "Error while reading header, bad length 404 for tag 3100\n", false, nullptr},
    {"too many variables", [](Header &h) { with_valid(h).int_item(1002, 201).end(0); },
     "Error while reading header, too many variables: 201\n", false, nullptr},
    {"negative length of an unknown item", [](Header &h) { with_valid(h).item(1009, -8).end(0); },
     "Error while reading header, bad length -8 for tag 1009\n", false, nullptr},
    {"negative length of the end item", [](Header &h) { with_valid(h).end(-16); },
     "Error while reading header, bad length -16 for tag 9999\n", false, nullptr},
    {"header reserve beyond 32-bit offsets", [](Header &h) { with_valid(h).end(INT32_MAX); },
     "Error while reading header, grids do not fit 32-bit file offsets\n", false, nullptr},
};

TEST_F(ReaderTest, HeadersThatAreRefused) {
    for (const HeaderCase &c : kRefusedHeaders) run_header_case(path("h.v5d"), c);
}

TEST_F(ReaderTest, EmptyFileIsNotAV5dFile) {
    const std::string p = write("empty.v5d", {});
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dOpenFile(p.c_str(), nullptr), nullptr); }), "Error: not a v5d file\n");
}

// Grid sizes and grid areas that 32-bit offsets cannot describe are refused
// after validation has reported what it finds.
TEST_F(ReaderTest, GridsBeyond32BitOffsetsAreRefused) {
    const std::function<void(Header &)> cases[] = {
        // one grid of 10^10 points
        [](Header &h) { with_valid(h).int_item(1004, 100000).int_item(1005, 100000).end(0); },
        // a grid of no levels whose plane alone exceeds 32 bits
        [](Header &h) { with_valid(h).int_item(1004, 65536).int_item(1005, 65536).indexed_int(1007, 0, 0).end(0); },
        // 64 000 800 bytes per step, 34 steps
        [](Header &h) {
            with_valid(h)
                .int_item(1004, 400)
                .int_item(1005, 400)
                .indexed_int(1007, 0, 100)
                .int_item(1014, 4)
                .int_item(1001, 34)
                .end(0);
        },
        // a huge compression mode
        [](Header &h) { with_valid(h).int_item(1014, 1 << 30).end(0); },
    };
    for (const auto &items : cases) {
        Header h = start();
        items(h);
        const std::string p = write("big.v5d", h.b.data);
        const std::string out = capture_stdout([&] { EXPECT_EQ(v5dOpenFile(p.c_str(), nullptr), nullptr); });
        EXPECT_TRUE(ends_with(out, "Error while reading header, grids do not fit 32-bit file offsets\n")) << out;
    }
    // The largest dataset that fits still opens.
    Header h = start();
    with_valid(h)
        .int_item(1004, 400)
        .int_item(1005, 400)
        .indexed_int(1007, 0, 100)
        .int_item(1014, 4)
        .int_item(1001, 33)
        .end(0);
    const std::string p = write("big.v5d", h.b.data);
    v5dstruct *v = nullptr;
    capture_stdout([&] { v = v5dOpenFile(p.c_str(), nullptr); });
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->SumGridSizes, 64000800);
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// Items 3001 to 3015 land where the projection known at that moment puts them.
TEST_F(ReaderTest, OlderProjectionItemsFollowTheProjection) {
    // Entry of ProjArgs set by tags 3001..3015 for projections 0..5; -1: skipped.
    const int table[15][6] = {
        {0, 0, -1, -1, 0, -1},   {1, 1, -1, -1, 1, -1},   {2, 2, -1, -1, 2, -1},   {3, 3, 5, 4, 3, -1},
        {-1, -1, 0, -1, -1, -1}, {-1, -1, 1, -1, -1, -1}, {-1, -1, 2, -1, -1, -1}, {-1, -1, 3, -1, -1, -1},
        {-1, -1, 4, 1, 5, 1},    {-1, -1, -1, 0, 4, 0},   {-1, -1, -1, 2, -1, -1}, {-1, -1, -1, 3, -1, -1},
        {-1, -1, -1, -1, 6, -1}, {-1, -1, -1, -1, -1, 2}, {-1, -1, -1, -1, -1, 3},
    };
    for (int p = -1; p <= 5; p++) {
        SCOPED_TRACE("projection " + std::to_string(p));
        Header h = start();
        if (p >= 0) h.int_item(3000, p);
        for (int k = 0; k < 15; k++) h.float_item(3001 + k, 100.0f + k);
        h.int_item(1004, 9).end(0);
        v5dstruct *v = nullptr;
        const std::string file = write("proj.v5d", h.b.data);
        capture_stdout([&] { v = v5dOpenFile(file.c_str(), nullptr); });
        ASSERT_NE(v, nullptr);
        float expected[MAXPROJARGS] = {};
        if (p >= 0)
            for (int k = 0; k < 15; k++)
                if (table[k][p] >= 0) expected[table[k][p]] = 100.0f + k;
        for (int i = 0; i < MAXPROJARGS; i++) EXPECT_EQ(v->ProjArgs[i], expected[i]) << i;
        EXPECT_EQ(v->Nr, 9);  // the items after them are read in step
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
}

// ---- grids -------------------------------------------------------------------------

TEST_F(ReaderTest, GridArgumentsAreChecked) {
    const std::string p = path("data.v5d");
    write_dataset(p, 2);
    v5dstruct *v = v5dOpenFile(p.c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    std::vector<float> data(4 * 5 * 3);
    float ga[MAXLEVELS], gb[MAXLEVELS];
    std::vector<unsigned char> codes(4 * 5 * 3 * 2);
    struct {
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {[&] { return v5dReadGrid(v, 2, 0, data.data()); }, "Error in v5dReadGrid: bad timestep argument (2)\n"},
        {[&] { return v5dReadGrid(v, -1, 0, data.data()); }, "Error in v5dReadGrid: bad timestep argument (-1)\n"},
        {[&] { return v5dReadGrid(v, 0, 2, data.data()); }, "Error in v5dReadGrid: bad variable argument (2)\n"},
        {[&] { return v5dReadCompressedGrid(v, 5, 0, ga, gb, codes.data()); },
         "Error in v5dReadCompressedGrid: bad timestep argument (5)\n"},
        {[&] { return v5dReadCompressedGrid(v, 0, -1, ga, gb, codes.data()); },
         "Error in v5dReadCompressedGrid: bad var argument (-1)\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(c.call(), 0); }), c.message);
    }
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

TEST_F(ReaderTest, TruncatedLastGridFailsAloneAndOthersStillRead) {
    const std::string p = path("data.v5d");
    const Written w = write_dataset(p, 1);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, w.v.FirstGridPos + 2 * w.v.SumGridSizes);
    ASSERT_EQ(truncate(p.c_str(), st.st_size - 3), 0);

    v5dstruct *v = nullptr;
    EXPECT_EQ(capture_stdout([&] { v = v5dOpenFile(p.c_str(), nullptr); }), "");
    ASSERT_NE(v, nullptr);
    std::vector<float> data(4 * 5 * 3);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 1, 1, data.data()), 0); }),
                  "Error in v5dReadCompressedGrid: read failed, bad file?\n");
        expect_grid_read_back(v, 0, 0, w.grids[0]);
        expect_grid_read_back(v, 1, 0, w.grids[2]);
    }
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// A header accepted with validation's complaints still refuses the grids that
// the caller's arrays or the packing could not hold.
TEST_F(ReaderTest, GridsOfUnreadableShapeAreRefused) {
    struct {
        std::function<void(Header &)> items;
        const char *validation;
        const char *grid_message;
        const char *compressed_message;
    } cases[] = {
        {[](Header &h) { with_valid(h).indexed_int(1007, 0, 101).end(0); },
         "Too many levels for var T: 101 (100 is maximum)\n",
         "Error in v5dReadGrid: bad number of levels for var 0: 101\n",
         "Error in v5dReadCompressedGrid: bad number of levels for var 0: 101\n"},
        {[](Header &h) { with_valid(h).indexed_int(1007, 0, 0).end(0); },
         "Too few levels for var T: 0 (1 is minimum)\n", "Error in v5dReadGrid: bad number of levels for var 0: 0\n",
         "Error in v5dReadCompressedGrid: bad number of levels for var 0: 0\n"},
        {[](Header &h) { with_valid(h).int_item(1014, 3).end(0); }, "Bad CompressMode: 3 (must be 1, 2 or 4)\n",
         "Error in v5dReadGrid: bad CompressMode: 3\n", "Error in v5dReadCompressedGrid: bad CompressMode: 3\n"},
        {[](Header &h) { with_valid(h).int_item(1004, -2).int_item(1005, -3).end(0); },
         "Too few rows: -2 (2 is minimum)\nToo few columns: -3 (2 is minimum)\n",
         "Error in v5dReadGrid: bad grid size: -2 rows, -3 columns\n",
         "Error in v5dReadCompressedGrid: bad grid size: -2 rows, -3 columns\n"},
    };
    for (auto &c : cases) {
        Header h = start();
        c.items(h);
        const std::string p = write("shape.v5d", h.b.data);
        v5dstruct *v = nullptr;
        EXPECT_EQ(capture_stdout([&] { v = v5dOpenFile(p.c_str(), nullptr); }), c.validation);
        ASSERT_NE(v, nullptr);
        std::vector<float> data(4 * 101);
        float ga[MAXLEVELS + 1], gb[MAXLEVELS + 1];
        std::vector<unsigned char> codes(4 * 101 * 4);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadGrid(v, 0, 0, data.data()), 0); }), c.grid_message);
        EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dReadCompressedGrid(v, 0, 0, ga, gb, codes.data()), 0); }),
                  c.compressed_message);
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
}

// A hand-made grid record is read from right behind the end item's reserve.
TEST_F(ReaderTest, GridsOfAHandMadeFileFollowTheReserve) {
    Header h = start();
    with_valid(h).end(20);
    h.b.zeros(20);
    h.b.f4(0.5f);    // ga
    h.b.f4(-1.25f);  // gb
    const unsigned char codes[4] = {0, 2, 8, 255};
    h.b.raw(codes, 4);
    const std::string p = write("grid.v5d", h.b.data);
    v5dstruct *v = v5dOpenFile(p.c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->FirstGridPos, static_cast<int>(h.b.data.size()) - 12);
    EXPECT_EQ(grid_position(v, 0, 0), v->FirstGridPos);
    float data[4];
    ASSERT_EQ(v5dReadGrid(v, 0, 0, data), 1);
    EXPECT_EQ(data[0], -1.25f);
    EXPECT_EQ(data[1], -0.25f);
    EXPECT_EQ(data[2], 2.75f);
    EXPECT_EQ(data[3], MISSING);
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

// ---- update ------------------------------------------------------------------------

TEST_F(ReaderTest, UpdateAddsGridsAndRewritesTheHeader) {
    const std::string p = path("data.v5d");
    const Written w = write_dataset(p, 2, /*all_steps=*/false);

    v5dstruct *u = nullptr;
    EXPECT_EQ(capture_stdout([&] { u = v5dUpdateFile(p.c_str(), nullptr); }), "");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Mode, 'w');
    EXPECT_EQ(u->FirstGridPos, w.v.FirstGridPos);
    for (int var = 0; var < 2; var++) ASSERT_EQ(v5dWriteGrid(u, 1, var, w.grids[2 + var].data()), 1);
    EXPECT_EQ(v5dCloseFile(u), 1);
    v5dFreeStruct(u);

    v5dstruct *v = v5dOpenFile(p.c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->FirstGridPos, w.v.FirstGridPos);
    for (int t = 0; t < 2; t++)
        for (int var = 0; var < 2; var++) expect_grid_read_back(v, t, var, w.grids[2 * t + var]);
    // The extremes now cover the grids of both steps.
    for (int var = 0; var < 2; var++) {
        float lo = 1e30f, hi = -1e30f;
        for (int t = 0; t < 2; t++)
            for (float x : w.grids[2 * t + var])
                if (x < 1e30f) lo = std::min(lo, x), hi = std::max(hi, x);
        EXPECT_FLOAT_EQ(v->MinVal[var], lo);
        EXPECT_FLOAT_EQ(v->MaxVal[var], hi);
    }
    v5dCloseFile(v);
    v5dFreeStruct(v);
}

TEST_F(ReaderTest, UpdateKeepsWhatTheFileDoesNotSetInAGivenRecord) {
    const std::string p = path("data.v5d");
    write_dataset(p, 2);
    v5dstruct v;
    v5dInitStruct(&v);
    v.McFile[1][1] = 42;
    v.CompressMode = 4;
    ASSERT_EQ(v5dUpdateFile(p.c_str(), &v), &v);
    EXPECT_EQ(v.McFile[1][1], 42);
    EXPECT_EQ(v.CompressMode, 2);  // from the file
    EXPECT_EQ(v.Mode, 'w');
    EXPECT_EQ(v5dCloseFile(&v), 1);
}

// A header without item 1014 has CompressMode 1, also in a record passed for
// update whose other fields stay as they were.
TEST_F(ReaderTest, HeaderWithoutCompressModeHasModeOne) {
    Header h = start();
    h.int_item(1004, 3).end(0);
    const std::string p = write("nomode.v5d", h.b.data);
    v5dstruct v;
    v5dInitStruct(&v);
    v.CompressMode = 4;
    v.Nc = 7;
    v5dstruct *u = nullptr;
    capture_stdout([&] { u = v5dUpdateFile(p.c_str(), &v); });
    ASSERT_EQ(u, &v);
    EXPECT_EQ(v.CompressMode, 1);
    EXPECT_EQ(v.Nr, 3);
    EXPECT_EQ(v.Nc, 7);
    capture_stdout([&] { v5dCloseFile(&v); });  // the rewrite is refused by validation
    EXPECT_EQ(v.FileDesc, -1);
}

}  // namespace
