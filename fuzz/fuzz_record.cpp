// Patches 32-bit words of an initialised record from the input, then runs
// validation, the report, the McIDAS queries and the calendar on it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "fuzz_entry.h"
#include "v5d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    static v5dstruct v;
    v5dInitStruct(&v);
    constexpr size_t words = sizeof(v5dstruct) / 4;
    for (size_t p = 0; p + 8 <= size; p += 8) {
        uint32_t off, val;
        std::memcpy(&off, data + p, 4);
        std::memcpy(&val, data + p + 4, 4);
        // the low bits pick a word near the counts and tables often
        off = (off & 1) ? (off >> 1) % 1024 : (off >> 1) % words;
        std::memcpy(reinterpret_cast<char *>(&v) + 4 * off, &val, 4);
        (void)v5dYYDDDtoDays(int(val));
        (void)v5dDaysToYYDDD(int(val));
        (void)v5dHHMMSStoSeconds(int(val));
        (void)v5dSecondsToHHMMSS(int(val));
    }
    v5dVerifyStruct(&v);
    v5dPrintStruct(&v);
    int f, g;
    v5dGetMcIDASgrid(&v, int(int64_t(v.NumTimes) - 1), int(int64_t(v.NumVars) - 1), &f, &g);
    v5dSetMcIDASgrid(&v, int(int64_t(v.NumTimes) - 1), int(int64_t(v.NumVars) - 1), 1, 2);
    return 0;
}
