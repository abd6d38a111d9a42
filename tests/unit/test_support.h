// test_support.h - small helpers shared by the unit tests.
#ifndef GRIDCUBE_TEST_SUPPORT_H
#define GRIDCUBE_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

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

// The whole content of a file; empty when it cannot be read.
inline Bytes file_bytes(const std::string &path) {
    Bytes bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return bytes;
}

// Big-endian words of a file's bytes.
inline std::uint32_t be32(const Bytes &b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           b[at + 3];
}

inline float be_float(const Bytes &b, std::size_t at) {
    const std::uint32_t u = be32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

#endif
