// hexreal: prints the single- or double-precision number whose bytes, least
// significant first, are given as four or eight hexadecimal arguments.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "hex_args.h"
#include "program_start.h"

int main(int argc, char *argv[]) {
    if (!open_standard_descriptors()) return 1;
    const int count = argc - 1;
    if (count != 4 && count != 8) {
        print_hex_usage("hexreal", "decimal");
        return 1;
    }
    const std::uint64_t un = hex_bytes_value(argv + 1, count);
    if (count == 4) {
        const float fval = std::bit_cast<float>(static_cast<std::uint32_t>(un));
        std::printf("%g\n", static_cast<double>(fval));
    } else {
        const double dval = std::bit_cast<double>(un);
        std::printf("%g\n", dval);
    }
    return 0;
}
