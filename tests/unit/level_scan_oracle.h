// level_scan_oracle.h - the level scanner compared with the platform's fscanf
// on the same bytes: every call's result, the stored bits and the offset
// after it.  Shared by the unit test and the fuzz target.
#ifndef GRIDCUBE_LEVEL_SCAN_ORACLE_H
#define GRIDCUBE_LEVEL_SCAN_ORACLE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "level_scan_number.h"
#include "level_scan_stream.h"

// One call of fscanf(f, "%g ", &x): its result (1, 0 or EOF), the bits of x
// (a sentinel when nothing was stored) and the file offset after it.
struct ScanCall {
    int result;
    std::uint32_t bits;
    long offset;
    bool operator==(const ScanCall &) const = default;
};

inline constexpr float kScanSentinel = -7.25f;

inline std::uint32_t float_bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The calls fscanf makes on an open stream until one converts nothing.
inline std::vector<ScanCall> fscanf_calls(std::FILE *f) {
    std::vector<ScanCall> calls;
    for (;;) {
        float x = kScanSentinel;
        const int result = std::fscanf(f, "%g ", &x);
        calls.push_back(ScanCall{result, float_bits(x), std::ftell(f)});
        if (result != 1) return calls;
    }
}

// The same calls made with scan_number on the bytes of a whole file.
inline std::vector<ScanCall> scan_number_calls(const char *bytes, std::size_t size) {
    std::vector<ScanCall> calls;
    const char *p = bytes, *end = bytes + size;
    for (;;) {
        while (p < end && is_scan_space(static_cast<unsigned char>(*p))) ++p;
        if (p == end) {
            calls.push_back(ScanCall{EOF, float_bits(kScanSentinel), static_cast<long>(size)});
            return calls;
        }
        float x = kScanSentinel;
        const char *next = nullptr;
        const NumberScan s = scan_number(p, end, true, &x, &next);
        if (s == NumberScan::converted)
            while (next < end && is_scan_space(static_cast<unsigned char>(*next))) ++next;
        calls.push_back(ScanCall{s == NumberScan::converted ? 1 : 0, float_bits(x), next - bytes});
        if (s != NumberScan::converted) return calls;
        p = next;
    }
}

// What a scan of at most limit numbers must give according to fscanf's
// calls: the count converted and the offset after the last call made.
struct ExpectedStream {
    long converted;
    long long consumed;
};

inline ExpectedStream expected_stream(const std::vector<ScanCall> &calls, long limit) {
    ExpectedStream e{0, 0};
    for (const ScanCall &c : calls) {
        if (e.converted == limit) break;
        e.consumed = c.offset;
        if (c.result != 1) break;
        ++e.converted;
    }
    return e;
}

// The ways of reading level files that this build and this processor have,
// the plain one first; every one must give what fscanf gives.
inline std::vector<LevelScanKernel> level_scan_kernels() {
    std::vector<LevelScanKernel> kernels{LevelScanKernel::plain};
    if (level_block_reader(LevelScanKernel::avx2)) kernels.push_back(LevelScanKernel::avx2);
    return kernels;
}

inline const char *kernel_name(LevelScanKernel k) {
    switch (k) {
    case LevelScanKernel::plain: return "plain";
    case LevelScanKernel::avx2: return "avx2";
    default: return "best";
    }
}

// Text for messages: the bytes with the unprintable ones escaped.
inline std::string Printable(const std::string &bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

#endif
