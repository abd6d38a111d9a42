// hexint: prints the 32-bit signed integer whose four bytes, least
// significant first, are given as hexadecimal arguments.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "hex_args.h"
#include "program_start.h"

int main(int argc, char *argv[]) {
    if (!open_standard_descriptors()) return 1;
    if (argc - 1 != 4) {
        print_hex_usage("hexint", "integer");
        return 1;
    }
    const std::int32_t lval = std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(hex_bytes_value(argv + 1, 4)));
    std::printf("%ld\n", static_cast<long>(lval));
    return 0;
}
