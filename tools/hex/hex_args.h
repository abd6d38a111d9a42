// Argument handling shared by the hex-byte decoders hexreal and hexint.
//
// Each argument gives one byte, least significant first.  An argument is
// read as "%x" reads it (leading white space, an optional sign, an optional
// 0x or 0X, hexadecimal digits in either case up to the first other
// character; a minus sign gives the two's complement); the low 8 bits of
// that number are the byte, and an argument without a number gives 0.
#ifndef HEX_ARGS_H
#define HEX_ARGS_H

#include <cstdint>

// The byte that one argument gives.
unsigned char hex_byte(const char *arg);

// The bytes of args[0] .. args[count - 1] as one little-endian pattern:
// args[0] gives the least significant byte, and the bytes of missing
// arguments are 0.  Arguments beyond the eighth are not read.
std::uint64_t hex_bytes_value(const char *const args[], int count);

// The two usage lines on standard output:
//   "Usage:  PROGRAM c0 c1 c2 c3"
//   "converts the hex-byte representation, c3c2c1c0, to RESULT"
void print_hex_usage(const char *program, const char *result);

#endif  // HEX_ARGS_H
