// test_support.h - what the unit tests share: a temporary folder per test,
// captured output, and (byte_builder.h) big-endian bytes built and read back.
#ifndef GRIDCUBE_TEST_SUPPORT_H
#define GRIDCUBE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "byte_builder.h"

// ---- a temporary folder -------------------------------------------------------

// A fresh folder under the test's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string tmpl = ::testing::TempDir() + "gridcube-test-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary folder from " << tmpl << ": " << std::strerror(errno);
            return;
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const {
        std::string p = path_;
        p.append(1, '/').append(name);
        return p;
    }
    // Writes the file `name` in the folder and gives its path.
    std::string write(const std::string &name, const Bytes &bytes) const {
        const std::string p = file(name);
        EXPECT_TRUE(write_file(p, bytes)) << p;
        return p;
    }

private:
    std::string path_;
};

// A test with a temporary folder of its own.
class TempDirTest : public ::testing::Test {
protected:
    TempDir temp;
};

// What fn prints on standard output (file descriptor 1), stdio and raw
// writes alike.
template <class Fn>
std::string capture_stdout(Fn fn) {
    std::fflush(stdout);
    FILE *tmp = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(tmp), 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;) text += static_cast<char>(c);
    std::fclose(tmp);
    return text;
}

// The float of item `tag` for entry `index`; a test failure when there is none.
inline float item_float(const Bytes &b, int tag, int index) {
    const std::size_t at = find_item(b, tag, index);
    if (at == 0) {
        ADD_FAILURE() << "no item " << tag << " for " << index;
        return 0;
    }
    return be_float(b, at);
}

#endif
