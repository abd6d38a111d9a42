// comp5d_test_writer.h - builds comp5d files byte by byte for the tests of
// the comp5d reader (the library itself never writes this format).
//
// The layout is laid down here from the format's tables, independently of
// the reader: first form (magic 0x80808080 with 300 time slots and 20 name
// slots, 0x80808081 with 400 and 30), second form (0x80808082, and
// 0x80808083 with McIDAS numbers in each grid record).  All numbers are
// big-endian.  Grids are given in file order: time step 0 first, within a
// step the variables in order; their code bytes are padded to a multiple of 4.
#ifndef COMP5D_TEST_WRITER_H
#define COMP5D_TEST_WRITER_H

#include <array>
#include <cstdint>
#include <vector>

#include "byte_builder.h"

namespace comp5d_test {

// Code bytes of a grid, padded to a multiple of 4.
inline void put_codes(ByteBuilder &b, const std::vector<signed char> &c) {
    b.raw(c.data(), c.size());
    b.zeros((4 - c.size() % 4) % 4);
}

inline constexpr std::uint32_t kMagic80 = 0x80808080u;
inline constexpr std::uint32_t kMagic81 = 0x80808081u;
inline constexpr std::uint32_t kMagic82 = 0x80808082u;
inline constexpr std::uint32_t kMagic83 = 0x80808083u;

// Time slots and name slots of the first form.
inline int first_form_slots(std::uint32_t magic) { return magic == kMagic80 ? 300 : 400; }
inline int first_form_var_slots(std::uint32_t magic) { return magic == kMagic80 ? 20 : 30; }

struct FirstForm {
    std::uint32_t magic = kMagic80;
    int numtimes = 0, numvars = 0, nr = 0, nc = 0, nl = 0;
    float north = 0, west = 0, top = 0, rowinc = 0, colinc = 0, hgtinc = 0;
    std::vector<int> days;                   // per time slot; missing slots are 0
    std::vector<int> seconds;                // per time slot
    std::vector<std::array<char, 4>> names;  // per name slot; missing slots are NULs
    struct Grid {
        float scale = 0, bias = 0;
        std::vector<signed char> codes;  // nr x nc x nl signed codes
    };
    std::vector<Grid> grids;
};

struct SecondForm {
    std::uint32_t magic = kMagic82;
    int slots = 0, numvars = 0, numtimes = 0, nr = 0, nc = 0, nl = 0;
    float rowinc = 0, colinc = 0;
    std::vector<float> heights;              // nl entries
    std::vector<std::array<char, 8>> names;  // numvars entries
    std::vector<float> minval, maxval;       // numvars entries each
    std::vector<int> seconds, days;          // slots entries each
    std::vector<float> north, west;          // slots entries each
    struct Grid {
        int mcfile = 0, mcgrid = 0;      // written for 0x80808083 only
        std::vector<float> scale, bias;  // nl entries each
        std::vector<signed char> codes;
    };
    std::vector<Grid> grids;
};

template <class T>
T entry(const std::vector<T> &table, std::size_t i) {
    return i < table.size() ? table[i] : T{};
}

inline Bytes build(const FirstForm &d) {
    ByteBuilder b;
    b.i4(static_cast<std::int32_t>(d.magic));
    b.i4(d.numtimes);
    b.i4(d.numvars);
    b.i4(d.nr);
    b.i4(d.nc);
    b.i4(d.nl);
    b.f4(d.north);
    b.f4(d.west);
    b.f4(d.top);
    b.f4(d.rowinc);
    b.f4(d.colinc);
    b.f4(d.hgtinc);
    const int slots = first_form_slots(d.magic);
    for (int i = 0; i < slots; i++) b.i4(entry(d.days, i));
    for (int i = 0; i < slots; i++) b.i4(entry(d.seconds, i));
    for (int i = 0; i < first_form_var_slots(d.magic); i++) {
        const std::array<char, 4> name = entry(d.names, i);
        b.raw(name.data(), 4);
    }
    for (const auto &g : d.grids) {
        b.f4(g.scale);
        b.f4(g.bias);
        put_codes(b, g.codes);
    }
    return b.data;
}

inline Bytes build(const SecondForm &d) {
    ByteBuilder b;
    b.i4(static_cast<std::int32_t>(d.magic));
    b.i4(d.slots);
    b.i4(d.numvars);
    b.i4(d.numtimes);
    b.i4(d.nr);
    b.i4(d.nc);
    b.i4(d.nl);
    b.f4(d.rowinc);
    b.f4(d.colinc);
    for (int k = 0; k < d.nl; k++) b.f4(entry(d.heights, k));
    for (int i = 0; i < d.numvars; i++) {
        const std::array<char, 8> name = entry(d.names, i);
        b.raw(name.data(), 8);
    }
    for (int i = 0; i < d.numvars; i++) b.f4(entry(d.minval, i));
    for (int i = 0; i < d.numvars; i++) b.f4(entry(d.maxval, i));
    for (int t = 0; t < d.slots; t++) b.i4(entry(d.seconds, t));
    for (int t = 0; t < d.slots; t++) b.i4(entry(d.days, t));
    for (int t = 0; t < d.slots; t++) b.f4(entry(d.north, t));
    for (int t = 0; t < d.slots; t++) b.f4(entry(d.west, t));
    for (const auto &g : d.grids) {
        if (d.magic == kMagic83) {
            b.i4(g.mcfile);
            b.i4(g.mcgrid);
        }
        for (int k = 0; k < d.nl; k++) b.f4(entry(g.scale, k));
        for (int k = 0; k < d.nl; k++) b.f4(entry(g.bias, k));
        put_codes(b, g.codes);
    }
    return b.data;
}

}  // namespace comp5d_test

#endif  // COMP5D_TEST_WRITER_H
