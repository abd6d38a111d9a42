// The converter's line for a failed write: the system's reason when there
// is one, the limit or the full device that cut a write short on a regular
// file, and otherwise the operation that failed, never a reason guessed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "grid_export.h"
#include "test_support.h"

namespace {

class WriteFailure : public TempDirTest {};

TEST_F(WriteFailure, Reasons) {
    const std::string file = temp.file("out.v5d");
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        const char *what;
        std::string name;
        int err;
        const char *operation;
        std::string line;
    } cases[] = {
        {"the system's reason", file, ENOSPC, "v5dWrite",
         "ERROR: can't write file " + file + " (No space left on device)\n"},
        {"the system's reason at the close", file, EIO, "v5dClose",
         "ERROR: can't write file " + file + " (Input/output error)\n"},
        {"no reason on a device", "/dev/null", 0, "v5dWrite", "ERROR: can't write file /dev/null (v5dWrite failed)\n"},
        {"no reason on a regular file with room", file, 0, "v5dClose",
         "ERROR: can't write file " + file + " (v5dClose failed)\n"},
        {"no reason, no file", temp.file("gone/out.v5d"), 0, "v5dWrite",
         "ERROR: can't write file " + temp.file("gone/out.v5d") + " (v5dWrite failed)\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(write_failure_message(c.name, c.err, c.operation), c.line) << c.what;
}

}  // namespace
