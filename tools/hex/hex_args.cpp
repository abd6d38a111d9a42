// Argument handling shared by the hex-byte decoders.
#include "hex_args.h"

#include <cstdio>

unsigned char hex_byte(const char *arg) {
    // The platform's own "%x" scan; u stays 0 when no number can be read.
    unsigned int u = 0;
    if (std::sscanf(arg, "%x", &u) != 1) u = 0;
    return static_cast<unsigned char>(u & 0xffu);
}

std::uint64_t hex_bytes_value(const char *const args[], int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count && i < 8; i++) value |= static_cast<std::uint64_t>(hex_byte(args[i])) << (8 * i);
    return value;
}

void print_hex_usage(const char *program, const char *result) {
    std::printf("Usage:  %s c0 c1 c2 c3\n", program);
    std::printf("converts the hex-byte representation, c3c2c1c0, to %s\n", result);
}
