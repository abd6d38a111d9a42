// byte_builder.h - big-endian bytes built item by item and read back, and
// files of bytes: the one way the tests and the test programs make and
// inspect file contents.
#ifndef GRIDCUBE_BYTE_BUILDER_H
#define GRIDCUBE_BYTE_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Bytes built in file order: every word and float big-endian.
struct ByteBuilder {
    Bytes data;

    ByteBuilder &i4(std::int64_t x) {  // the low 32 bits, signed or not
        const auto u = static_cast<std::uint32_t>(x);
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<unsigned char>(u >> shift));
        return *this;
    }
    ByteBuilder &i2(std::uint16_t x) {
        data.push_back(static_cast<unsigned char>(x >> 8));
        data.push_back(static_cast<unsigned char>(x & 0xff));
        return *this;
    }
    ByteBuilder &f4(float x) {
        std::uint32_t u;
        std::memcpy(&u, &x, 4);
        return i4(u);
    }
    ByteBuilder &raw(const void *p, std::size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    ByteBuilder &raw(const Bytes &bytes) { return raw(bytes.data(), bytes.size()); }
    ByteBuilder &zeros(std::size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
    // The tag and length of a v5d header item.
    ByteBuilder &item(int tag, int length) { return i4(tag).i4(length); }
};

// Writes bytes to a file; false when that fails.
inline bool write_file(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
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
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline float be_float(const Bytes &b, std::size_t at) {
    const std::uint32_t u = be32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Offset of the payload after the index of the v5d header item `tag` for
// entry `index`, walking the items up to the end item; 0 when there is none.
inline std::size_t find_item(const Bytes &b, int tag, int index) {
    for (std::size_t at = 0; at + 12 <= b.size();) {
        const int t = static_cast<int>(be32(b, at));
        if (t == 9999) break;
        if (t == tag && static_cast<int>(be32(b, at + 8)) == index) return at + 12;
        at += 8 + be32(b, at + 4);
    }
    return 0;
}

#endif  // GRIDCUBE_BYTE_BUILDER_H
