// Two writers on one file: a file that the library has open for writing
// (created or opened for update, through any interface) is locked, a second
// create or update of it, from another process or from another open of the
// same process, is refused and leaves the file as it is; reading is never
// refused; the lock goes with the close.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "v5d.h"
#include "v5d_private.h"

using namespace v5d_internal;

namespace {

class WriteLock : public TempDirTest {
protected:
    void SetUp() override { ASSERT_EQ(simple_current, nullptr); }
    void TearDown() override {
        if (simple_current != nullptr) capture_stdout([] { v5dClose(); });
    }

    std::string refused(const char *who) const {
        return std::string("Error in ") + who + ": " + path + " is being written by another process\n";
    }

    const std::string path = temp.file("out.v5d");
};

// A dataset of `steps` steps of one 3 x 2 x 2 variable, 4 bytes per point
// so that grids read back exactly.
void describe(v5dstruct *v, int steps) {
    v5dInitStruct(v);
    const int nl[1] = {2};
    const char names[1][10] = {"T"};
    const int times[3] = {0, 10000, 20000}, dates[3] = {2001001, 2001001, 2001001};
    float proj[MAXPROJARGS] = {50, 10, 1, 1}, vert[MAXVERTARGS] = {0, 1};
    v5dCreateStruct(v, steps, 1, 3, 2, nl, names, times, dates, 4, 1, proj, 0, vert);
}

std::vector<float> grid(float start) {
    std::vector<float> g(12);
    for (std::size_t i = 0; i < g.size(); i++) g[i] = start + static_cast<float>(i);
    return g;
}

// The first grid of the file, expanded.
std::vector<float> first_grid(const std::string &path) {
    std::vector<float> g(12, -1.0f);
    v5dstruct *v = v5dOpenFile(path.c_str(), nullptr);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return {};
    EXPECT_EQ(v5dReadGrid(v, 0, 0, g.data()), 1);
    v5dCloseFile(v);
    v5dFreeStruct(v);
    return g;
}

TEST_F(WriteLock, SecondCreateOfAFileBeingWrittenIsRefused) {
    v5dstruct first, second;
    describe(&first, 2);
    ASSERT_EQ(v5dCreateFile(path.c_str(), &first), 1);
    ASSERT_EQ(v5dWriteGrid(&first, 0, 0, grid(1.0f).data()), 1);
    const Bytes before = file_bytes(path);

    describe(&second, 3);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(path.c_str(), &second), 0); }), refused("v5dCreateFile"));
    EXPECT_EQ(second.FileDesc, -1);
    EXPECT_EQ(second.Mode, 0);
    EXPECT_EQ(file_bytes(path), before);  // not truncated

    // The first writer goes on undisturbed; once it has closed, the file is free.
    ASSERT_EQ(v5dWriteGrid(&first, 1, 0, grid(2.0f).data()), 1);
    ASSERT_EQ(v5dCloseFile(&first), 1);
    EXPECT_EQ(first_grid(path), grid(1.0f));
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(path.c_str(), &second), 1); }), "");
    EXPECT_EQ(v5dCloseFile(&second), 1);
}

TEST_F(WriteLock, UpdateOfAFileBeingWrittenIsRefused) {
    v5dstruct first;
    describe(&first, 1);
    ASSERT_EQ(v5dCreateFile(path.c_str(), &first), 1);
    ASSERT_EQ(v5dWriteGrid(&first, 0, 0, grid(1.0f).data()), 1);
    const Bytes before = file_bytes(path);

    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dUpdateFile(path.c_str(), nullptr), nullptr); }),
              refused("v5dUpdateFile"));
    v5dstruct given;
    describe(&given, 1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dUpdateFile(path.c_str(), &given), nullptr); }),
              refused("v5dUpdateFile"));
    EXPECT_EQ(given.FileDesc, -1);
    EXPECT_EQ(given.Mode, 0);

    // The Fortran-callable update: the new record is current, without a file.
    const std::string name = path + "   ";
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dupdate_(name.c_str()), 0); }), refused("v5dupdate"));
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->FileDesc, -1);
    EXPECT_EQ(simple_current->Mode, 0);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "Error in v5dCloseFile: bad v5dstruct argument\n");

    EXPECT_EQ(file_bytes(path), before);
    ASSERT_EQ(v5dCloseFile(&first), 1);

    // A file open for update is locked as well: it cannot be created over.
    v5dstruct *updating = v5dUpdateFile(path.c_str(), nullptr);
    ASSERT_NE(updating, nullptr);
    const Bytes closed = file_bytes(path);
    v5dstruct other;
    describe(&other, 1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(path.c_str(), &other), 0); }), refused("v5dCreateFile"));
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dupdate_(name.c_str()), 0); }), refused("v5dupdate"));
    capture_stdout([] { v5dClose(); });
    EXPECT_EQ(file_bytes(path), closed);
    EXPECT_EQ(v5dCloseFile(updating), 1);
    v5dFreeStruct(updating);
}

TEST_F(WriteLock, ReadingIsNeverRefused) {
    v5dstruct writer;
    describe(&writer, 1);
    ASSERT_EQ(v5dCreateFile(path.c_str(), &writer), 1);
    ASSERT_EQ(v5dWriteGrid(&writer, 0, 0, grid(4.0f).data()), 1);
    ASSERT_EQ(v5dCloseFile(&writer), 1);

    // A reader while the file is being updated, and a writer while it is read.
    v5dstruct *updating = v5dUpdateFile(path.c_str(), nullptr);
    ASSERT_NE(updating, nullptr);
    EXPECT_EQ(first_grid(path), grid(4.0f));
    EXPECT_EQ(v5dCloseFile(updating), 1);
    v5dFreeStruct(updating);

    v5dstruct *reader = v5dOpenFile(path.c_str(), nullptr);
    ASSERT_NE(reader, nullptr);
    describe(&writer, 1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile(path.c_str(), &writer), 1); }), "");
    EXPECT_EQ(v5dCloseFile(&writer), 1);
    v5dCloseFile(reader);
    v5dFreeStruct(reader);
}

// Devices are not locked: two writers may share /dev/null as before.
TEST_F(WriteLock, DevicesAreShared) {
    v5dstruct first, second;
    describe(&first, 1);
    describe(&second, 1);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile("/dev/null", &first), 1); }), "");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(v5dCreateFile("/dev/null", &second), 1); }), "");
    EXPECT_EQ(v5dCloseFile(&second), 1);
    EXPECT_EQ(v5dCloseFile(&first), 1);
}

// The descriptor of a file open for writing is not handed to programs that
// the caller starts, so that the lock ends with the close.
TEST_F(WriteLock, DescriptorsOfWritersCloseOnExec) {
    v5dstruct writer;
    describe(&writer, 1);
    ASSERT_EQ(v5dCreateFile(path.c_str(), &writer), 1);
    EXPECT_NE(fcntl(writer.FileDesc, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(v5dCloseFile(&writer), 1);
    v5dstruct *updating = v5dUpdateFile(path.c_str(), nullptr);
    ASSERT_NE(updating, nullptr);
    EXPECT_NE(fcntl(updating->FileDesc, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(v5dCloseFile(updating), 1);
    v5dFreeStruct(updating);
}

// Another process writes the file through the simple interface; this one's
// create is refused with both lines and the other's file comes out whole.
TEST_F(WriteLock, AnotherProcessWritingTheFileRefusesTheCreate) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(done[1]);
        const int nl[1] = {2};
        const char names[1][10] = {"T"};
        const int times[1] = {0}, dates[1] = {2001001};
        float proj[MAXPROJARGS] = {50, 10, 1, 1}, vert[MAXVERTARGS] = {0, 1};
        int ok = v5dCreate(path.c_str(), 1, 1, 3, 2, nl, names, times, dates, 4, 1, proj, 0, vert);
        ok = ok && v5dWrite(1, 1, grid(8.0f).data());
        char c = ok ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        if (read(done[0], &c, 1) != 1) _exit(4);
        _exit(ok && v5dClose() ? 0 : 1);
    }
    close(ready[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const Bytes before = file_bytes(path);

    const int nl[1] = {2};
    const char names[1][10] = {"Q"};
    const int times[2] = {0, 0}, dates[2] = {2001001, 2001002};
    float proj[MAXPROJARGS] = {50, 10, 1, 1}, vert[MAXVERTARGS] = {0, 1};
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(v5dCreate(path.c_str(), 2, 1, 3, 2, nl, names, times, dates, 1, 1, proj, 0, vert), 0);
              }),
              refused("v5dCreateFile") + "Error in v5dCreateSimpleFile: unable to create " + path + "\n");
    ASSERT_NE(simple_current, nullptr);
    EXPECT_EQ(simple_current->Mode, 0);
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(v5dClose(), 0); }), "Error in v5dCloseFile: bad v5dstruct argument\n");
    EXPECT_EQ(file_bytes(path), before);

    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(done[1]);
    EXPECT_EQ(first_grid(path), grid(8.0f));
}

}  // namespace
