// The library's messages: standard output by default, a thread's own sink
// when one is set, with the same text either way.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "messages.h"
#include "test_support.h"
#include "v5d.h"

using namespace v5d_internal;

namespace {

void append(const char *text, void *context) { *static_cast<std::string *>(context) += text; }

// A record with several faults, so that validation prints several lines,
// some of them in two pieces.
void faulty(v5dstruct &v) {
    v5dInitStruct(&v);
    v.NumVars = -1;
    v.NumTimes = 0;
    v.Nr = 1;
    v.Nc = 500;
    v.Projection = 9;
    v.VerticalSystem = 7;
}

TEST(Messages, SinkReceivesExactlyWhatStandardOutputWouldShow) {
    v5dstruct v;
    faulty(v);
    const std::string on_stdout = capture_stdout([&] { EXPECT_EQ(v5dVerifyStruct(&v), 0); });
    ASSERT_FALSE(on_stdout.empty());

    std::string sunk;
    const std::string leaked = capture_stdout([&] {
        V5dMessageRedirect redirect(append, &sunk);
        EXPECT_EQ(v5dVerifyStruct(&v), 0);
    });
    EXPECT_EQ(sunk, on_stdout);
    EXPECT_EQ(leaked, "");

    // The redirect ends with its scope.
    EXPECT_EQ(capture_stdout([&] { v5dVerifyStruct(&v); }), on_stdout);
}

TEST(Messages, LongTextReachesTheSinkWhole) {
    std::string sunk;
    const std::string name(2000, 'x');
    {
        V5dMessageRedirect redirect(append, &sunk);
        v5d_printf("<%s>%d\n", name.c_str(), 7);
        v5d_puts("tail");
    }
    EXPECT_EQ(sunk, "<" + name + ">7\ntail");
}

TEST(Messages, SinksBelongToOneThread) {
    std::string mine, theirs;
    V5dMessageRedirect redirect(append, &mine);
    std::thread other([&] {
        V5dMessageRedirect r(append, &theirs);
        v5d_puts("other");
    });
    other.join();
    v5d_puts("main");
    EXPECT_EQ(mine, "main");
    EXPECT_EQ(theirs, "other");
}

// A message about a failed call leaves errno as that call set it, whatever
// writing the message does to errno, on standard output or through a sink.
void clobber(const char *, void *) { errno = EBADF; }

TEST(Messages, WritingAMessageKeepsErrno) {
    errno = ENOSPC;
    const std::string shown = capture_stdout([] { v5d_printf("Error in %s: write failed\n", "x"); });
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(shown, "Error in x: write failed\n");

    V5dMessageRedirect redirect(clobber, nullptr);
    errno = EFBIG;
    v5d_printf("%d\n", 1);
    EXPECT_EQ(errno, EFBIG);
    errno = EIO;
    v5d_puts("text\n");
    EXPECT_EQ(errno, EIO);
}

}  // namespace
