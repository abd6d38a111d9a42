// Runs the Fortran test programs, each in a fresh directory, and checks what
// they print and the files they leave: every field read back through the
// library's reader, the grids exactly as packing gives them, and byte for
// byte equality with the same dataset written through the C interface.  The
// second half calls the Fortran-callable operations from C++ for what a
// Fortran program cannot show: the current record's fields, and reads that
// must stay within the caller's arrays (visible under the address sanitizer).

#include "test_support.h"
#include "v5d_private.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace v5d_internal;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte, which the whole-file comparisons need. A path that cannot be
// opened gives an empty string, just as an empty file does, so two absent files would compare
// equal; a caller that compares files must rule that out by other means.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory that is also the working directory during the test.
class InFreshDir : public TempDirTest {
protected:
    // The working directory belongs to the whole process, so the old one is saved before the
    // change and put back in TearDown. With it set, the tests name their files without a path and
    // find them beside those of the program under test.
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        dir_ = temp.path();
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        if (simple_current != nullptr) {  // a failed test must not leak the record
            ::testing::internal::CaptureStdout();
            // The output is captured and dropped because closing a record without a file prints an
            // error line of its own. This runs before the working directory changes back.
            v5dClose();
            ::testing::internal::GetCapturedStdout();
        }
        // The next test of the same process must start where this one did, whatever the outcome
        // here.
        fs::current_path(old_cwd_);
    }

    // What a program left behind: its exit status and the full text of both output streams. A
    // status of -1 means that the command did not end by a normal exit.
    struct Run {
        int status;
        std::string out, err;
    };
    // Runs a program in the directory; its output streams go to files.
    Run run(const char *program) const {
        // The directory and the program path stand between single quotes, so neither may contain
        // one. The redirections follow the cd and therefore land in the test directory; if the cd
        // fails, the program does not start and the status is non-zero.
        const std::string cmd = std::string("cd '") + dir_.string() + "' && '" + program + "' >stdout.txt 2>stderr.txt";
        const int raw = std::system(cmd.c_str());
        // The macros take the raw value of system() apart: only after a normal exit does it hold
        // an exit code, so WIFEXITED must be asked first. A call to system() that fails with -1
        // also ends up as status -1.
        Run r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir_ / "stdout.txt"), read_file(dir_ / "stderr.txt")};
        // Both files are already in r, so removing them leaves only what the program itself made
        // in the directory.
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        return r;
    }

    fs::path dir_, old_cwd_;
};

// Deleter for records that v5dOpenFile allocated. The file is closed first, because v5dFreeStruct
// does not close it and the descriptor is lost with the record. unique_ptr does not call it for a
// null pointer, so a failed open needs no special case.
struct Closer {
    void operator()(v5dstruct *v) const {
        v5dCloseFile(v);
        v5dFreeStruct(v);
    }
};
using Opened = std::unique_ptr<v5dstruct, Closer>;

// The null record makes v5dOpenFile allocate one itself, which is what allows Closer to release
// it. A failed open gives an empty Opened, so the tests check it before use.
Opened open_v5d(const fs::path &path) { return Opened(v5dOpenFile(path.c_str(), nullptr)); }

// A grid built by a formula of (row, column, level), all 1-based.
using Formula = std::function<float(int r, int c, int k)>;

// Rows run fastest, then columns, then levels, as the library and a Fortran array lay them out.
// With nr = 4 and nc = 3, the point (2, 3, 2) lands at 1 + 4 * (2 + 3 * 1) = 21. The formula gets
// 1-based indices, so it can be written like the Fortran expression it mirrors.
std::vector<float> make_grid(int nr, int nc, int nl, const Formula &f) {
    std::vector<float> g(static_cast<std::size_t>(nr) * nc * nl);
    for (int k = 1; k <= nl; k++)
        for (int c = 1; c <= nc; c++)
            for (int r = 1; r <= nr; r++) g[(r - 1) + nr * ((c - 1) + nc * (k - 1))] = f(r, c, k);
    return g;
}

// What reading back a grid gives: the values after packing and expansion.
std::vector<float> packed_and_expanded(const std::vector<float> &g, int nr, int nc, int nl, int mode) {
    // Packing loses precision, so a grid from a file cannot be compared with the original values.
    // Sending the original through the same packing and expansion gives the exact floats to
    // expect. The code buffer takes mode bytes per point.
    std::vector<unsigned char> codes(g.size() * static_cast<std::size_t>(mode));
    // One scale and one bias per level; the extremes lo and hi are required by the call but play
    // no part here.
    std::vector<float> ga(nl), gb(nl), out(g.size());
    float lo, hi;
    v5dCompressGrid(nr, nc, nl, mode, g.data(), codes.data(), ga.data(), gb.data(), &lo, &hi);
    v5dDecompressGrid(nr, nc, nl, mode, codes.data(), ga.data(), gb.data(), out.data());
    return out;
}

// Reads grid (time, var), 0-based, and compares it with the packed form of g.
void expect_grid(v5dstruct *v, int time, int var, const std::vector<float> &g) {
    // The buffer takes its size from g while the reader fills a whole grid, so g must hold Nr * Nc
    // * Nl[var] values of the record.
    std::vector<float> back(g.size());
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on
    // with its next statement.
    ASSERT_EQ(v5dReadGrid(v, time, var, back.data()), 1);
    const auto want = packed_and_expanded(g, v->Nr, v->Nc, v->Nl[var], v->CompressMode);
    for (std::size_t i = 0; i < g.size(); i++)
        ASSERT_EQ(back[i], want[i]) << "time " << time << " var " << var << " point " << i;
}

// A 10-byte name field: the text, then NUL bytes.
std::string field(const std::string &text, std::size_t size) {
    std::string f = text;
    // Resizing fills up with NUL bytes, so a comparison covers the whole field and not just the
    // text before the first NUL.
    f.resize(size, '\0');
    return f;
}

// The explicit lengths, here and in units_of, keep NUL bytes and whatever follows them. Leftovers
// of an earlier, longer text behind the terminator therefore make a comparison fail.
std::string name_of(const v5dstruct *v, int var) { return std::string(v->VarName[var], 10); }
std::string units_of(const v5dstruct *v, int var) { return std::string(v->Units[var], 20); }

// ---- f_write: the whole writing path ---------------------------------------

constexpr int kWriteNr = 4, kWriteNc = 3;
// Different level counts give the grids different sizes, so a wrong offset shows. With 4 x 3
// points of 2 bytes and 8 bytes of scale and bias, a level takes 32 bytes; the grids take 64, 32
// and 96 bytes and start at 0, 64 and 96 within a step of 192.
constexpr int kWriteNl[3] = {2, 1, 3};

// The value encodes variable, step, level, row and column, so a grid stored in the wrong place or
// order does not match. The first point of step 1, variable 1 is 1000 + 100 + 10 + 1 + 0.5 =
// 1111.5.
std::vector<float> write_grid(int time, int var) {  // 1-based, as in f_write
    auto g = make_grid(kWriteNr, kWriteNc, kWriteNl[var - 1], [&](int r, int c, int k) {
        return static_cast<float>(1000 * var + 100 * time + 10 * k + r) + 0.5f * c;
    });
    // One missing point in the second variable checks that it survives packing and stays out of
    // the value range. Counted as a value, it would make the maximum 1.0e35 instead of 2215.5.
    if (var == 2 && time == 2) g[0] = 1.0e35f;
    return g;
}

// The dataset of f_write, written through the C simple interface.
void write_reference(const char *path) {
    // The names stand here as they should be stored, already cut to 9 characters and without
    // trailing blanks. The initialiser fills the rest of each row with NUL bytes, which byte
    // equality of the two files relies on.
    const char names[3][10] = {"TEMPERATU", "T", " U V"};
    const int times[2] = {120000, 130000}, dates[2] = {2024001, 2024001};
    float proj[MAXPROJARGS], vert[MAXVERTARGS];
    // Filling all 100 projection arguments, and all 101 vertical ones below, with distinct values
    // shows that the whole tables reach the file and not only the entries this projection uses.
    // The first four are then replaced by the real arguments.
    for (int i = 0; i < MAXPROJARGS; i++) proj[i] = static_cast<float>(i + 1);
    proj[0] = 10, proj[1] = 20, proj[2] = 1, proj[3] = 1;
    for (int i = 0; i < MAXVERTARGS; i++) vert[i] = 1.5f * static_cast<float>(i);
    ASSERT_EQ(v5dCreate(path, 2, 3, kWriteNr, kWriteNc, kWriteNl, names, times, dates, 2, 0, proj, 2, vert), 1);
    // Units and lowest levels are set after creation, so they reach the file with the header
    // rewritten at closing. Their items have a fixed length, so setting them does not change the
    // size of the header.
    ASSERT_EQ(v5dSetUnits(1, "K"), 1);
    ASSERT_EQ(v5dSetUnits(2, "m/s"), 1);
    ASSERT_EQ(v5dSetUnits(3, "ABCDEFGHIJKLMNOPQRS"), 1);
    const int lowlev[3] = {0, 1, 2};
    ASSERT_EQ(v5dSetLowLev(lowlev), 1);
    // Steps and variables run backwards, which works because grid_position computes an offset from
    // the indices alone. The first grid written, step 2 of variable 3, goes to 11364 + 192 + 96 =
    // 11652, far beyond anything written before it.
    for (int t = 2; t >= 1; t--)
        for (int v = 3; v >= 1; v--) ASSERT_EQ(v5dWrite(t, v, write_grid(t, v).data()), 1);
    // Closing is part of the result: only then does the header get the value ranges gathered from
    // the grids.
    ASSERT_EQ(v5dClose(), 1);
}

using FortranWrite = InFreshDir;

// The dataset has two steps and three variables, and the messages count from 1, so 3, 0, 0 and 4
// all lie outside. Comparing the whole output makes any additional line a failure, and the exit
// status of 0 shows that a refusal does not end the program.
TEST_F(FortranWrite, PrintsOnlyTheRefusals) {
    const Run r = run(F_WRITE_PROGRAM);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Error: bad variable number in v5dSetUnits\n"
              "Bad time argument to v5dSetMcIDASgrid: 3\n"
              "Bad var argument to v5dSetMcIDASgrid: 0\n"
              "Error in v5dWrite: bad timestep number: 0\n"
              "Error in v5dWrite: bad variable number: 4\n");
}

TEST_F(FortranWrite, FileHoldsTheDescriptionAndEveryGrid) {
    ASSERT_EQ(run(F_WRITE_PROGRAM).status, 0);
    ::testing::internal::CaptureStdout();
    Opened v = open_v5d("fort.v5d");
    // Looked at before the pointer, so that when the reader refuses the file its own message
    // appears in the failure.
    ASSERT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(v);

    EXPECT_EQ(v->NumTimes, 2);
    EXPECT_EQ(v->NumVars, 3);
    EXPECT_EQ(v->Nr, kWriteNr);
    EXPECT_EQ(v->Nc, kWriteNc);
    EXPECT_EQ(std::vector<int>(v->Nl, v->Nl + 3), std::vector<int>({2, 1, 3}));
    EXPECT_EQ(std::vector<int>(v->LowLev, v->LowLev + 3), std::vector<int>({0, 1, 2}));
    // The 10th character is dropped, trailing blanks go, leading and inner stay.
    EXPECT_EQ(name_of(v.get(), 0), field("TEMPERATU", 10));
    EXPECT_EQ(name_of(v.get(), 1), field("T", 10));
    EXPECT_EQ(name_of(v.get(), 2), field(" U V", 10));
    // Units end at the first blank, after at most 19 characters.
    EXPECT_EQ(units_of(v.get(), 0), field("K", 20));
    EXPECT_EQ(units_of(v.get(), 1), field("m/s", 20));
    EXPECT_EQ(units_of(v.get(), 2), field("ABCDEFGHIJKLMNOPQRS", 20));
    EXPECT_EQ(std::vector<int>(v->TimeStamp, v->TimeStamp + 2), std::vector<int>({120000, 130000}));
    EXPECT_EQ(std::vector<int>(v->DateStamp, v->DateStamp + 2), std::vector<int>({2024001, 2024001}));
    EXPECT_EQ(v->CompressMode, 2);
    EXPECT_EQ(v->Projection, 0);
    EXPECT_EQ(v->ProjArgs[0], 10.0f);
    EXPECT_EQ(v->ProjArgs[1], 20.0f);
    EXPECT_EQ(v->ProjArgs[2], 1.0f);
    EXPECT_EQ(v->ProjArgs[3], 1.0f);
    for (int i = 4; i < MAXPROJARGS; i++) EXPECT_EQ(v->ProjArgs[i], i + 1.0f) << i;
    EXPECT_EQ(v->VerticalSystem, 2);
    for (int i = 0; i < MAXVERTARGS; i++) EXPECT_EQ(v->VertArgs[i], 1.5f * i) << i;

    for (int var = 1; var <= 3; var++) {
        // The expected range is taken from the original values over both steps, starting from an
        // inverted pair that any value replaces. For variable 2 it runs from 2111.5 in step 1 to
        // 2215.5 in step 2. The header stores it as plain floats, so it must match exactly and not
        // just to packing precision.
        float lo = MISSING, hi = -MISSING;
        for (int t = 1; t <= 2; t++) {
            const auto g = write_grid(t, var);
            for (float x : g)
                if (!IS_MISSING(x)) lo = std::min(lo, x), hi = std::max(hi, x);
            expect_grid(v.get(), t - 1, var - 1, g);
        }
        EXPECT_EQ(v->MinVal[var - 1], lo) << var;
        EXPECT_EQ(v->MaxVal[var - 1], hi) << var;
    }
    // The missing point of step 2, variable 2 is at index 0 of a grid with a single level, hence 4
    // * 3 * 1 values. The reader must give back exactly MISSING, not some large expanded number.
    std::vector<float> back(kWriteNr * kWriteNc * 1);
    ASSERT_EQ(v5dReadGrid(v.get(), 1, 1, back.data()), 1);
    EXPECT_EQ(back[0], MISSING);
}

TEST_F(FortranWrite, SameBytesAsTheSimpleInterface) {
    ASSERT_EQ(run(F_WRITE_PROGRAM).status, 0);
    write_reference("ref.v5d");
    const std::string fortran = read_file("fort.v5d"), reference = read_file("ref.v5d");
    // Guards against comparing two empty strings when neither file was made. The grids of the
    // reference start at 10946 + 118 * 3 + 32 * 2 = 11364 and take 2 * 192 bytes, so a complete
    // file has 11748.
    ASSERT_GT(reference.size(), 11000u);
    EXPECT_TRUE(fortran == reference) << "the two files differ";
}

// ---- f_simple: the short form ------------------------------------------------

using FortranSimple = InFreshDir;

TEST_F(FortranSimple, ShortFormFillsTheLatLonDescription) {
    const Run r = run(F_SIMPLE_PROGRAM);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    Opened v = open_v5d("simple.v5d");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Projection, 1);
    // The record keeps the arguments as north latitude, west longitude, latitude increment and
    // longitude increment, while the short form takes each increment right after its start value.
    // Latitude 50 and longitude 10 differ from the increments, so mixing up the two orders is
    // caught.
    const float proj[4] = {50.0f, 10.0f, 0.5f, 0.5f};
    for (int i = 0; i < MAXPROJARGS; i++) EXPECT_EQ(v->ProjArgs[i], i < 4 ? proj[i] : 0.0f) << i;
    EXPECT_EQ(v->VerticalSystem, 1);
    for (int i = 0; i < MAXVERTARGS; i++) EXPECT_EQ(v->VertArgs[i], i == 1 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(v->CompressMode, 1);
    EXPECT_EQ(v->Nl[0], 3);
    EXPECT_EQ(v->Nl[1], 3);
    EXPECT_EQ(name_of(v.get(), 0), field("U", 10));
    EXPECT_EQ(name_of(v.get(), 1), field("V", 10));
    EXPECT_EQ(v->TimeStamp[0], 0);
    EXPECT_EQ(v->DateStamp[0], 99365);
    for (int var = 1; var <= 2; var++) {
        expect_grid(v.get(), 0, var - 1, make_grid(3, 2, 3, [&](int row, int col, int k) {
                        return static_cast<float>(100 * var + 10 * k + row + col);
                    }));
    }
}

TEST_F(FortranSimple, SameBytesAsTheSimpleInterface) {
    ASSERT_EQ(run(F_SIMPLE_PROGRAM).status, 0);
    const char names[2][10] = {"U", "V"};
    const int times[1] = {0}, dates[1] = {99365};
    ASSERT_EQ(v5dCreateSimple("ref.v5d", 1, 2, 3, 2, 3, names, times, dates, 50.0f, 0.5f, 10.0f, 0.5f, 0.0f, 1.0f), 1);
    for (int var = 1; var <= 2; var++) {
        const auto g =
            make_grid(3, 2, 3, [&](int r, int c, int k) { return static_cast<float>(100 * var + 10 * k + r + c); });
        ASSERT_EQ(v5dWrite(1, var, g.data()), 1);
    }
    ASSERT_EQ(v5dClose(), 1);
    EXPECT_TRUE(read_file("simple.v5d") == read_file("ref.v5d")) << "the two files differ";
}

TEST_F(FortranSimple, NameWithoutBlankKeeps99Characters) {
    ASSERT_EQ(run(F_SIMPLE_PROGRAM).status, 0);
    // A Fortran string has no terminator, so without a blank the reading has to stop at a fixed
    // length. Both checks are needed: a file with 99 characters must be there, and none with 100.
    EXPECT_TRUE(fs::exists(std::string(99, 'n')));
    EXPECT_FALSE(fs::exists(std::string(100, 'n')));
}

// ---- f_checks: every refusal, in order ---------------------------------------

using FortranChecks = InFreshDir;

// The program carries on after each refusal, so its output lists them in call order and is
// compared as one text. A message that repeats belongs to a separate refusal, and a missing or
// additional line shifts everything behind it.
TEST_F(FortranChecks, EveryRefusalInOrder) {
    const Run r = run(F_CHECKS_PROGRAM);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              // nothing current
              "Error: must call v5dCreate before v5dWrite\n"
              "Error: must call v5dCreate before v5dSetLowLev\n"
              "Error: must call v5dCreate before v5dSetUnits\n"
              "Error: must call v5dupdate before v5dupdatetimes\n"
              "Error: v5dClose: no file to close\n"
              // the checks of creation, in their order
              "Error: numtimes invalid\n"
              "Error: numvars invalid\n"
              "Error: numvars invalid: 201 (maximum is 200)\n"
              "Error: nr invalid\n"
              "Error: nc invalid\n"
              "Error: nl(2) invalid\n"
              "Error: unitialized varname(2)\n"
              "Error: times(2) invalid\n"
              "Error: times(1) invalid\n"
              "Error: dates(2) invalid\n"
              "Error: compressmode invalid\n"
              "Error: projection invalid\n"
              "Error: projection invalid\n"
              "Error: northlat (proj_args(1)) invalid\n"
              "Error: westlon (proj_args(2)) invalid\n"
              "Error: latinc (proj_args(3)) invalid\n"
              "Error: loninc (proj_args(4)) invalid\n"
              "Error: vertical invalid\n"
              "Error: proj_args(4) invalid\n"
              "Error: vertical invalid\n"
              "Error: proj_args(6) invalid\n"
              "Error: vertical invalid\n"
              "Error: proj_args(5) invalid\n"
              "Error: vertical invalid\n"
              "Error: proj_args(7) invalid\n"
              "Error: vertical invalid\n"
              "Error: proj_args(4) invalid\n"
              "Error: vertical invalid\n"
              "Error: bottomhgt (vert_args(1)) invalid\n"
              "Error: hgtinc (vert_args(2)) invalid\n"
              "Error: bottomhgt (vert_args(1)) invalid\n"
              "Error: vert_args(7) invalid\n"
              "Error: vert_args(1) invalid\n"
              // checks passed, creation failed
              "Error in v5dCreateFile: open failed\n"
              "Error in v5dCreateSimpleFile: unable to create nodir/x.v5d\n"
              "Error in v5dCloseFile: bad v5dstruct argument\n"
              "Error in v5dCreateFile: open failed\n"
              "Error in v5dCreateSimpleFile: unable to create \n"
              "Error in v5dCloseFile: bad v5dstruct argument\n"
              "Too many rows: 401 (400 is maximum)\n"
              "Error in v5dCreateSimpleFile: unable to create big.v5d\n"
              "Too many rows: 401 (400 is maximum)\n"
              // the short form
              "Error: latinc (proj_args(3)) invalid\n"
              "Error: westlon (proj_args(2)) invalid\n"
              "Error: hgtinc (vert_args(2)) invalid\n"
              "Error: nl(1) invalid\n");
    // No refused dataset leaves a file, not even the one refused by validation.
    EXPECT_FALSE(fs::exists("checks.v5d"));
    EXPECT_FALSE(fs::exists("lead.v5d"));
    EXPECT_FALSE(fs::exists("big.v5d"));
}

// ---- f_update: extending an existing file ------------------------------------

using FortranUpdate = InFreshDir;

TEST_F(FortranUpdate, ExtendsTheFileAndKeepsItsGrids) {
    const Run r = run(F_UPDATE_PROGRAM);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Error: v5dupdatetimes: numtimes invalid: 0\n"
              "Error: v5dupdatetimes: numtimes invalid: 401 (maximum is 400)\n"
              "Error: v5dupdatetimes: dates(3) invalid: -5\n"
              "Error: v5dupdatetimes: times(2) invalid: -7\n"
              "Error in v5dWrite: bad timestep number: 2\n"
              "Error in v5dWrite: bad timestep number: 4\n"
              // a file that does not exist: no message, a record without a file
              "Error in v5dCloseFile: bad v5dstruct argument\n"
              // a file that is not a v5d file
              "Error: not a v5d file\n"
              "Error in v5dWrite: bad timestep number: 1\n"
              "Error in v5dCloseFile: bad v5dstruct argument\n");
    // A failed update must neither alter a file that is not a v5d file nor create one that did not
    // exist.
    EXPECT_EQ(read_file("notv5d.txt"), "hello\n");
    EXPECT_FALSE(fs::exists("missing.v5d"));

    Opened v = open_v5d("upd.v5d");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->NumTimes, 3);
    EXPECT_EQ(std::vector<int>(v->TimeStamp, v->TimeStamp + 3), std::vector<int>({0, 60000, 120000}));
    EXPECT_EQ(std::vector<int>(v->DateStamp, v->DateStamp + 3), std::vector<int>({99365, 99365, 1}));
    EXPECT_EQ(units_of(v.get(), 0), field("kg", 20));
    EXPECT_EQ(units_of(v.get(), 1), field("", 20));
    // The grid area stays where creation put it (2 variables, 1 step).
    EXPECT_EQ(v->FirstGridPos, 10946 + 118 * 2 + 32 * 1);
    // The grid of step 3, variable 2 is the last in file order, so writing it gives the file its
    // full length whether or not every grid before it was written.
    EXPECT_EQ(fs::file_size("upd.v5d"),
              static_cast<std::uintmax_t>(v->FirstGridPos) + 3u * static_cast<unsigned>(v->SumGridSizes));
    auto grid = [](int base) {
        return make_grid(3, 4, 2,
                         [base](int row, int col, int k) { return static_cast<float>(base + 10 * k + row + col); });
    };
    // The grids of step 1 must still match after the extension. Their offsets hold because the
    // start of the grid area and the sizes of the grids do not depend on the number of steps once
    // the file exists.
    expect_grid(v.get(), 0, 0, grid(100));
    expect_grid(v.get(), 0, 1, grid(200));
    expect_grid(v.get(), 2, 1, grid(1000));
    // The smallest point is (1, 1, 1) and the largest (3, 4, 2), giving 112 and 127 for variable
    // 1. Variable 2 has its minimum of 212 in step 1 and its maximum of 1027 in step 3, so the
    // range must cover the old and the new grids together.
    EXPECT_EQ(v->MinVal[0], 100 + 10 + 1 + 1);
    EXPECT_EQ(v->MaxVal[0], 100 + 20 + 3 + 4);
    EXPECT_EQ(v->MinVal[1], 200 + 10 + 1 + 1);
    EXPECT_EQ(v->MaxVal[1], 1000 + 20 + 3 + 4);
}

// ---- the operations called directly ------------------------------------------

using DirectCalls = InFreshDir;

// A CHARACTER*10 array: each name blank-padded to 10 characters.
std::string fortran_names(const std::vector<std::string> &names) {
    std::string s;
    // A name may have at most 10 characters, because the pad length is an unsigned difference.
    // Nothing separates or ends the entries: the Fortran side finds entry i at byte 10 * i.
    for (const auto &n : names) s += n + std::string(10 - n.size(), ' ');
    return s;
}

// Creates a small valid dataset through v5dcreate_ with heap arrays of the
// exact sizes the arguments announce.
int create_direct(const char *name, const std::string &varnames, int numtimes = 2) {
    // The number of variables follows from the text, at 10 characters each, so the length of
    // varnames must be a multiple of 10. Every variable gets 2 levels. On success the dataset
    // stays current and the caller has to close it.
    const int numvars = static_cast<int>(varnames.size() / 10);
    std::vector<int> nl(numvars, 2), times(numtimes), dates(numtimes, 2024001);
    for (int i = 0; i < numtimes; i++) times[i] = 10000 * i;
    std::vector<float> proj(MAXPROJARGS, 0.0f), vert(MAXVERTARGS, 0.0f);
    proj[2] = proj[3] = vert[1] = 1.0f;
    const int nr = 2, nc = 2, mode = 1, projection = 0, vertical = 0;
    // A std::string keeps a NUL behind its last character, which would hide a read one byte too
    // far. The copy on the heap ends exactly with the last name, so the address sanitizer reports
    // such a read.
    auto names = std::make_unique<char[]>(varnames.size());  // no terminator
    std::memcpy(names.get(), varnames.data(), varnames.size());
    return v5dcreate_(name, &numtimes, &numvars, &nr, &nc, nl.data(), names.get(), times.data(), dates.data(), &mode,
                      &projection, proj.data(), &vertical, vert.data());
}

// The arguments of v5dcreate_, valid as they start (projection 1, vertical 1).
struct CreateArgs {
    // The trailing blank ends the file name, as it would in a Fortran CHARACTER variable; the file
    // is called order.v5d.
    std::string name = "order.v5d ";
    int numtimes = 2, numvars = 2, nr = 3, nc = 3;
    std::vector<int> nl = {2, 3};
    std::string varnames = fortran_names({"P", "Q"});
    std::vector<int> times = {0, 10000}, dates = {2024001, 2024001};
    int compressmode = 1, projection = 1, vertical = 1;
    std::vector<float> proj = std::vector<float>(MAXPROJARGS, 0.0f);
    std::vector<float> vert = std::vector<float>(MAXVERTARGS, 0.0f);
    CreateArgs() {
        proj[0] = 50, proj[1] = 10, proj[2] = 0.5f, proj[3] = 0.5f;
        vert[1] = 1;
    }
    // The arrays are passed with just the entries that the valid counts announce, so after a count
    // is spoiled they may be shorter than it says.
    int create() const {
        return v5dcreate_(name.c_str(), &numtimes, &numvars, &nr, &nc, nl.data(), varnames.data(), times.data(),
                          dates.data(), &compressmode, &projection, proj.data(), &vertical, vert.data());
    }
};

// Check k of creation comes before every later one: with faults k, k + 1,
// ... all present, only the message of k appears.  The faults are made from
// the last to k, so that where two spoil the same argument k's stands.
TEST_F(DirectCalls, EachCheckOfCreationComesBeforeTheLaterOnes) {
    // The order of the table below is what this test asserts, so a new check belongs at the place
    // where creation makes it. Round k applies the faults from the last back to k and expects the
    // one message of fault k.
    struct Fault {
        void (*spoil)(CreateArgs &);
        const char *message;
    };
    // The messages count from 1, so spoiling nl[1] is reported as nl(2). For the projection and
    // vertical arguments the fault is 1.0e30, the value from which a number counts as missing.
    const Fault faults[] = {
        {[](CreateArgs &a) { a.numtimes = 0; }, "Error: numtimes invalid\n"},
        {[](CreateArgs &a) { a.numvars = 0; }, "Error: numvars invalid\n"},
        {[](CreateArgs &a) { a.numvars = MAXVARS + 1; }, "Error: numvars invalid: 201 (maximum is 200)\n"},
        {[](CreateArgs &a) { a.nr = 1; }, "Error: nr invalid\n"},
        {[](CreateArgs &a) { a.nc = 1; }, "Error: nc invalid\n"},
        // every level count before any name, every name before any stamp
        {[](CreateArgs &a) { a.nl[1] = 0; }, "Error: nl(2) invalid\n"},
        {[](CreateArgs &a) {
             // The whole text is replaced, not just one name, so this fault overrides the next one
             // when both are applied and leaves the second name valid.
             a.varnames = fortran_names({"", "Q"});
         },
         "Error: unitialized varname(1)\n"},
        {[](CreateArgs &a) {
             a.varnames = fortran_names({"P", ""});
         },
         "Error: unitialized varname(2)\n"},
        // step by step: the time, then the date of a step, then the next step
        {[](CreateArgs &a) { a.times[0] = -1; }, "Error: times(1) invalid\n"},
        {[](CreateArgs &a) { a.dates[0] = -1; }, "Error: dates(1) invalid\n"},
        {[](CreateArgs &a) { a.times[1] = -1; }, "Error: times(2) invalid\n"},
        {[](CreateArgs &a) { a.dates[1] = -1; }, "Error: dates(2) invalid\n"},
        {[](CreateArgs &a) { a.compressmode = 3; }, "Error: compressmode invalid\n"},
        {[](CreateArgs &a) { a.projection = 6; }, "Error: projection invalid\n"},
        {[](CreateArgs &a) { a.proj[0] = 1.0e30f; }, "Error: northlat (proj_args(1)) invalid\n"},
        {[](CreateArgs &a) { a.proj[1] = 1.0e30f; }, "Error: westlon (proj_args(2)) invalid\n"},
        {[](CreateArgs &a) { a.proj[2] = 1.0e30f; }, "Error: latinc (proj_args(3)) invalid\n"},
        {[](CreateArgs &a) { a.proj[3] = 1.0e30f; }, "Error: loninc (proj_args(4)) invalid\n"},
        {[](CreateArgs &a) { a.vertical = 4; }, "Error: vertical invalid\n"},
        {[](CreateArgs &a) { a.vert[0] = 1.0e30f; }, "Error: bottomhgt (vert_args(1)) invalid\n"},
        {[](CreateArgs &a) { a.vert[1] = 1.0e30f; }, "Error: hgtinc (vert_args(2)) invalid\n"},
    };
    const int count = static_cast<int>(std::size(faults));
    for (int k = 0; k < count; k++) {
        SCOPED_TRACE(faults[k].message);
        CreateArgs a;
        // Going backwards matters where two faults set the same argument. In the round for zero
        // variables, numvars first becomes 201 and then 0, so the message for 0 is due. In the
        // round for 201, nl and varnames still hold two entries, so the refusal has to come before
        // they are read.
        for (int j = count - 1; j >= k; j--) faults[j].spoil(a);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(a.create(), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), faults[k].message);
        // A refused creation must leave no current dataset; otherwise the next round would start
        // with a leftover record.
        EXPECT_EQ(simple_current, nullptr);
    }
    EXPECT_FALSE(fs::exists("order.v5d"));
    // Each fault alone is the only one: the arguments start valid.
    EXPECT_EQ(CreateArgs().create(), 1);
    EXPECT_EQ(v5dclose_(), 1);
}

TEST_F(DirectCalls, ShortFormGivesEveryVariableTheLevelCount) {
    std::vector<std::string> names;
    for (int i = 0; i < MAXVARS; i++) {
        // Ten characters and the NUL that snprintf adds; the longest name, V200, uses four.
        char name[11];
        std::snprintf(name, sizeof name, "V%d", i + 1);
        names.push_back(name);
    }
    const std::string varnames = fortran_names(names);
    // nl is a single int here, so the 200 level counts must come from repeating it. Reading on
    // from its address as if it were an array would go past the variable.
    const int numtimes = 1, numvars = MAXVARS, nr = 2, nc = 2, nl = 3;
    const int times[1] = {0}, dates[1] = {2024001};
    const float northlat = 50, latinc = 0.5f, westlon = 10, loninc = 0.25f, bottom = 0, inc = 1;
    ASSERT_EQ(v5dcreatesimple_("many.v5d ", &numtimes, &numvars, &nr, &nc, &nl, varnames.data(), times, dates,
                               &northlat, &latinc, &westlon, &loninc, &bottom, &inc),
              1);
    // The record is examined before closing, since simple_current is null afterwards.
    for (int i = 0; i < MAXVARS; i++) ASSERT_EQ(simple_current->Nl[i], 3) << i;
    EXPECT_EQ(name_of(simple_current, MAXVARS - 1), field("V200", 10));
    EXPECT_EQ(v5dclose_(), 1);
}

TEST_F(DirectCalls, VariableNamesAreTrimmedAsFortranText) {
    struct Case {
        std::string given, stored;
    };
    const std::vector<Case> cases = {
        {"TEMPERATUR", "TEMPERATU"},             // the 10th character is dropped
        {"T         ", "T"},                     // trailing blanks go
        {" U V      ", " U V"},                  // leading and inner blanks stay
        {"ABCDEFGH X", "ABCDEFGH"},              // a blank 9th character is trailing
        {std::string("AB\0CDEFGHI", 10), "AB"},  // a C caller's NUL ends it
    };
    std::string all;
    // Every given text has exactly 10 characters, so joining them forms a valid array of names,
    // and create_direct derives five variables from the 50 characters. The case with an inner NUL
    // needs its explicit length, or the string would end at the NUL.
    for (const auto &c : cases) all += c.given;
    ASSERT_EQ(create_direct("names.v5d ", all), 1);
    ASSERT_NE(simple_current, nullptr);
    for (std::size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(name_of(simple_current, static_cast<int>(i)), field(cases[i].stored, 10)) << i;
    EXPECT_EQ(v5dclose_(), 1);
}

TEST_F(DirectCalls, StringsAreNotReadPastTheirBound) {
    // 99 name characters and 19 unit characters, with nothing after them.
    auto name = std::make_unique<char[]>(99);
    std::memset(name.get(), 'a', 99);
    // The block holds 99 characters and no terminator, so looking at a 100th would already leave
    // it.
    ASSERT_EQ(create_direct(name.get(), fortran_names({"X"})), 1);
    EXPECT_TRUE(fs::exists(std::string(99, 'a')));

    auto units = std::make_unique<char[]>(19);
    std::memcpy(units.get(), "ABCDEFGHIJKLMNOPQRS", 19);
    const int var = 1;
    EXPECT_EQ(v5dsetunits_(&var, units.get()), 1);
    EXPECT_EQ(units_of(simple_current, 0), field("ABCDEFGHIJKLMNOPQRS", 20));
    // The second call replaces a longer unit with a shorter one. As all 20 bytes are compared, the
    // rest of the old text must be cleared, not merely cut off by a NUL.
    EXPECT_EQ(v5dsetunits_(&var, "m s-1"), 1);
    EXPECT_EQ(units_of(simple_current, 0), field("m", 20));
    EXPECT_EQ(v5dclose_(), 1);
}

TEST_F(DirectCalls, LevelCountAboveTheArgumentTableReadsNoFurther) {
    const int numtimes = 1, numvars = 1, nr = 2, nc = 2, mode = 1, projection = 0, vertical = 2;
    // 150 levels exceed both the limit of 100 levels and the 101 entries of the vertical table.
    // With one vertical argument per level, a check that trusted the count would read past the end
    // of vert.
    const std::vector<int> nl = {150}, times = {0}, dates = {2024001};
    std::vector<float> proj(MAXPROJARGS, 1.0f), vert(MAXVERTARGS);
    for (int i = 0; i < MAXVERTARGS; i++) vert[i] = static_cast<float>(i);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(v5dcreate_("levels.v5d", &numtimes, &numvars, &nr, &nc, nl.data(), "W         ", times.data(),
                         dates.data(), &mode, &projection, proj.data(), &vertical, vert.data()),
              0);
    // The failed creation left no open file, so closing reports failure too. It is done inside the
    // capture, which keeps its message out of the test output.
    EXPECT_EQ(v5dclose_(), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searched for and not compared whole, because the captured text also holds the messages of
    // the failed creation and of the close.
    EXPECT_NE(out.find("Too many levels for var W: 150 (100 is maximum)\n"), std::string::npos) << out;
}

TEST_F(DirectCalls, McIDASNumbersKeepTheirLow16Bits) {
    const int time = 2, var = 1, mcfile = 70000, mcgrid = -2;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(v5dmcfile_(&time, &var, &mcfile, &mcgrid), 0);  // nothing current: silent
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    ASSERT_EQ(create_direct("mc.v5d", fortran_names({"A", "B"})), 1);
    EXPECT_EQ(v5dmcfile_(&time, &var, &mcfile, &mcgrid), 1);
    // A short has 16 bits, so 70000 becomes 70000 - 65536 = 4464, while -2 fits and stays. Step 2
    // of variable 1 is entry [1][0] of the 0-based tables.
    EXPECT_EQ(simple_current->McFile[1][0], 4464);
    EXPECT_EQ(simple_current->McGrid[1][0], -2);
    EXPECT_EQ(v5dclose_(), 1);
}

TEST_F(DirectCalls, RefusedTimeUpdateChangesNothing) {
    ASSERT_EQ(create_direct("times.v5d", fortran_names({"A"}), 2), 1);
    struct Case {
        int numtimes;
        std::vector<int> times, dates;
        const char *message;
    };
    // In the second case the time and the date of step 2 are both bad, and the message names the
    // time, so it is checked first. The other bad entries stand behind valid ones, which would
    // already be stored if checking and storing went hand in hand.
    const std::vector<Case> cases = {
        {3, {0, 1, 2}, {1, 1, -5}, "Error: v5dupdatetimes: dates(3) invalid: -5\n"},
        {3, {0, -1, 2}, {1, -1, 1}, "Error: v5dupdatetimes: times(2) invalid: -1\n"},
        {-2, {}, {}, "Error: v5dupdatetimes: numtimes invalid: -2\n"},
        // the arrays are not read at all
        {401, {}, {}, "Error: v5dupdatetimes: numtimes invalid: 401 (maximum is 400)\n"},
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(v5dupdatetimes_(&c.numtimes, c.times.data(), c.dates.data()), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
        // Entry 2 lies beyond the two current steps and must still be zero, and step 2 must keep
        // 10000 although the first case offers a valid 1 for it. Only a complete check before the
        // first store gives this.
        EXPECT_EQ(simple_current->NumTimes, 2);
        EXPECT_EQ(simple_current->TimeStamp[0], 0);
        EXPECT_EQ(simple_current->TimeStamp[1], 10000);
        EXPECT_EQ(simple_current->TimeStamp[2], 0);
        EXPECT_EQ(simple_current->DateStamp[2], 0);
    }
    const int n = 3;
    const std::vector<int> times = {0, 10000, 20000}, dates = {2024001, 2024001, 2024001};
    EXPECT_EQ(v5dupdatetimes_(&n, times.data(), dates.data()), 1);
    EXPECT_EQ(simple_current->NumTimes, 3);
    EXPECT_EQ(simple_current->TimeStamp[2], 20000);
    EXPECT_EQ(v5dclose_(), 1);
}

TEST_F(DirectCalls, UpdateOfMissingFileLeavesARecordWithoutFile) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(v5dupdate_("nothere.v5d"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // A failed update still leaves a record behind, unlike a creation refused by its argument
    // checks. The caller has to close it even though there is no file.
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->FileDesc, -1);
    EXPECT_FALSE(fs::exists("nothere.v5d"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(v5dclose_(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error in v5dCloseFile: bad v5dstruct argument\n");
    // Closing returns 0 and prints a message, but it still gives up the record, so a new dataset
    // can follow.
    EXPECT_EQ(simple_current, nullptr);
}

TEST_F(DirectCalls, UnreadableHeaderLeavesTheFileUntouched) {
    // A file whose header ends early: its first items (counts) still read.
    ASSERT_EQ(create_direct("cut.v5d", fortran_names({"A"}), 1), 1);
    const std::vector<float> grid(2 * 2 * 2, 3.0f);
    const int one = 1;
    ASSERT_EQ(v5dwrite_(&one, &one, grid.data()), 1);
    ASSERT_EQ(v5dclose_(), 1);
    // Identification, version, two counts and the name take 8 + 18 + 12 + 12 + 22 = 72 bytes, and
    // the units item of 32 bytes would end at 104. The cut at 100 therefore falls inside the
    // units, after the counts have been read.
    fs::resize_file("cut.v5d", 100);
    const std::string before = read_file("cut.v5d");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(v5dupdate_("cut.v5d"), 0);
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->FileDesc, -1);
    EXPECT_EQ(simple_current->Mode, 0);
    // The counts read before the cut make step 1 and variable 1 valid, so the write gets past the
    // index checks. It has to be stopped because the record was not opened for writing, which is
    // what the second message below says.
    EXPECT_EQ(v5dwrite_(&one, &one, grid.data()), 0);
    EXPECT_EQ(v5dclose_(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error while reading header, premature EOF\n"
              "Error in v5dWriteGrid: file opened for reading, not writing.\n"
              "Error in v5dCloseFile: bad v5dstruct argument\n");
    EXPECT_TRUE(read_file("cut.v5d") == before) << "the file was changed";
}

TEST_F(DirectCalls, UpdateOpensForWritingWithTheFilesLayout) {
    ASSERT_EQ(create_direct("layout.v5d", fortran_names({"A", "B"}), 2), 1);
    // Copied now because closing releases the record. With two variables and two steps the grid
    // area starts at 10946 + 236 + 64 = 11246, and a step takes 2 * 2 * (2 * 2 * 1 + 8) = 48
    // bytes.
    const int fgp = simple_current->FirstGridPos, sum = simple_current->SumGridSizes;
    ASSERT_EQ(v5dclose_(), 1);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(v5dupdate_("layout.v5d   "), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->Mode, 'w');
    EXPECT_GE(simple_current->FileDesc, 0);
    // The position must come back from the file and be non-zero: write_v5d_header takes zero for a
    // new file and would choose a new start, while any other value makes it rewrite the header in
    // place.
    EXPECT_EQ(simple_current->FirstGridPos, fgp);
    EXPECT_EQ(simple_current->SumGridSizes, sum);
    EXPECT_EQ(simple_current->NumVars, 2);
    EXPECT_EQ(v5dclose_(), 1);
}

}  // namespace
