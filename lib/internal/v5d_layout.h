/*
 * v5d_layout.h - the layout of v5d files, and of the older comp5d files as
 * far as they share it: how a file identifies itself, the tagged items of a
 * header with their payloads, the version text, the header reserve, where
 * each grid record lies, and the checked size arithmetic that keeps every
 * offset and size within the 32-bit fields of the record.
 *
 * A v5d file is a header of tagged items (int4 tag, int4 length, payload),
 * ended by an end item whose length covers a reserve of unused bytes, then
 * the grid area: for every time step, for every variable, one grid record of
 * Nl scales (ga), Nl biases (gb) and Nr x Nc x Nl codes of CompressMode
 * bytes.  Every number is big-endian.  The grid area starts right after the
 * reserve and never moves, so that a header rewritten when the file is
 * closed (with the value ranges of the grids) can grow into the reserve.
 *
 * The header reader and writer (header_io.cpp) both work from the table of
 * items below; the readers and the writer of grids place records with
 * grid_position().
 */
#ifndef V5D_LAYOUT_H
#define V5D_LAYOUT_H

#include "v5d.h"

#include <cstddef>
#include <cstdint>

namespace v5d_internal {

/* ---- identification ------------------------------------------------------ */

/* The first item of a v5d file: tag "V5D\n" with length 0. */
constexpr int kV5dIdentification = 0x5635440A;

/* The first word of a comp5d file names its variant. */
constexpr unsigned kComp5dFirstForm300 = 0x80808080u;     /* 300 time slots, 20 variables */
constexpr unsigned kComp5dFirstForm400 = 0x80808081u;     /* 400 time slots, 30 variables */
constexpr unsigned kComp5dSecondForm = 0x80808082u;       /* counts from the header */
constexpr unsigned kComp5dSecondFormMcIDAS = 0x80808083u; /* the same, McIDAS numbers per grid */

constexpr bool is_comp5d_magic(unsigned word) { return word >= kComp5dFirstForm300 && word <= kComp5dSecondFormMcIDAS; }

/* The format version that this library writes, and the newest it knows:
 * the 10 bytes of the version item, "4.3" and NUL bytes. */
constexpr char kFormatVersion[10] = "4.3";

/* ---- the items of a header ------------------------------------------------ */

enum HeaderTag : int {
    TAG_IDENTIFICATION = kV5dIdentification,
    TAG_VERSION = 1000,
    TAG_NUMTIMES = 1001,
    TAG_NUMVARS = 1002,
    TAG_VARNAME = 1003,
    TAG_NR = 1004,
    TAG_NC = 1005,
    TAG_NL_ALL = 1006, /* older: one level count for every variable */
    TAG_NL = 1007,
    TAG_LOWLEV = 1008,
    TAG_TIME = 1010,
    TAG_DATE = 1011,
    TAG_MINVAL = 1012,
    TAG_MAXVAL = 1013,
    TAG_COMPRESS = 1014,
    TAG_UNITS = 1015,
    TAG_VERTICAL_SYSTEM = 2000,
    TAG_BOTTOM_BOUND = 2001,    /* older: VertArgs[0] */
    TAG_LEVEL_INCREMENT = 2002, /* older: VertArgs[1] */
    TAG_LEVEL_HEIGHT = 2003,    /* older: one entry of VertArgs */
    TAG_VERT_ARGS = 2100,
    TAG_PROJECTION = 3000,
    TAG_OLD_PROJ_FIRST = 3001, /* older: one projection argument each, */
    TAG_OLD_PROJ_LAST = 3015,  /* placed by the projection */
    TAG_PROJ_ARGS = 3100,
    TAG_END = 9999,
};

/* Tag and length before every payload. */
constexpr int kItemHeadBytes = 8;

/* The reserve of unused bytes that the end item of a new file covers. */
constexpr int kHeaderReserve = 10000;

/* What the payload of an item holds. */
enum class Payload {
    None,          /* nothing (the identification item) */
    Version,       /* the 10 bytes of the version text */
    Word,          /* one int4 or float4 */
    WordEveryVar,  /* one int4 for the entry of every variable */
    IndexedWord,   /* an index into a table of `entries`, then one int4 or float4 */
    IndexedText,   /* a variable index, then `text_bytes` bytes of text */
    CountedFloats, /* a count of at most `entries`, then that many float4 */
};

/* How often the writer writes an item. */
enum class Repeat {
    Once,
    PerVar,  /* once per variable, index 0 to NumVars - 1 */
    PerStep, /* once per time step, index 0 to NumTimes - 1 */
    Never,   /* read from older files only */
};

struct HeaderItem {
    int tag;
    Payload payload;
    std::size_t field; /* offset of the record's field (of its entry 0) */
    int entries;       /* entries of the field's table */
    int text_bytes;    /* bytes of one text entry */
    Repeat repeat;
    /* Written in the same pass over the index as the item before it (the
     * time and date of a step, the level count and lowest level of a
     * variable, its minimum and maximum). */
    bool with_previous;
};

/* Every item that this library knows, those it writes in the order it
 * writes them, the end item aside. */
constexpr HeaderItem kHeaderItems[] = {
    {TAG_IDENTIFICATION, Payload::None, 0, 0, 0, Repeat::Once, false},
    {TAG_VERSION, Payload::Version, offsetof(v5dstruct, FileVersion), 1, 10, Repeat::Once, false},
    {TAG_NUMTIMES, Payload::Word, offsetof(v5dstruct, NumTimes), 1, 0, Repeat::Once, false},
    {TAG_NUMVARS, Payload::Word, offsetof(v5dstruct, NumVars), 1, 0, Repeat::Once, false},
    {TAG_VARNAME, Payload::IndexedText, offsetof(v5dstruct, VarName), MAXVARS, 10, Repeat::PerVar, false},
    {TAG_UNITS, Payload::IndexedText, offsetof(v5dstruct, Units), MAXVARS, 20, Repeat::PerVar, false},
    {TAG_TIME, Payload::IndexedWord, offsetof(v5dstruct, TimeStamp), MAXTIMES, 0, Repeat::PerStep, false},
    {TAG_DATE, Payload::IndexedWord, offsetof(v5dstruct, DateStamp), MAXTIMES, 0, Repeat::PerStep, true},
    {TAG_NR, Payload::Word, offsetof(v5dstruct, Nr), 1, 0, Repeat::Once, false},
    {TAG_NC, Payload::Word, offsetof(v5dstruct, Nc), 1, 0, Repeat::Once, false},
    {TAG_NL, Payload::IndexedWord, offsetof(v5dstruct, Nl), MAXVARS, 0, Repeat::PerVar, false},
    {TAG_LOWLEV, Payload::IndexedWord, offsetof(v5dstruct, LowLev), MAXVARS, 0, Repeat::PerVar, true},
    {TAG_MINVAL, Payload::IndexedWord, offsetof(v5dstruct, MinVal), MAXVARS, 0, Repeat::PerVar, false},
    {TAG_MAXVAL, Payload::IndexedWord, offsetof(v5dstruct, MaxVal), MAXVARS, 0, Repeat::PerVar, true},
    {TAG_COMPRESS, Payload::Word, offsetof(v5dstruct, CompressMode), 1, 0, Repeat::Once, false},
    {TAG_VERTICAL_SYSTEM, Payload::Word, offsetof(v5dstruct, VerticalSystem), 1, 0, Repeat::Once, false},
    {TAG_VERT_ARGS, Payload::CountedFloats, offsetof(v5dstruct, VertArgs), MAXVERTARGS, 0, Repeat::Once, false},
    {TAG_PROJECTION, Payload::Word, offsetof(v5dstruct, Projection), 1, 0, Repeat::Once, false},
    {TAG_PROJ_ARGS, Payload::CountedFloats, offsetof(v5dstruct, ProjArgs), MAXPROJARGS, 0, Repeat::Once, false},
    /* Older items that files may still hold. */
    {TAG_NL_ALL, Payload::WordEveryVar, offsetof(v5dstruct, Nl), MAXVARS, 0, Repeat::Never, false},
    {TAG_BOTTOM_BOUND, Payload::Word, offsetof(v5dstruct, VertArgs), 1, 0, Repeat::Never, false},
    {TAG_LEVEL_INCREMENT, Payload::Word, offsetof(v5dstruct, VertArgs) + 4, 1, 0, Repeat::Never, false},
    {TAG_LEVEL_HEIGHT, Payload::IndexedWord, offsetof(v5dstruct, VertArgs), MAXVERTARGS, 0, Repeat::Never, false},
};

/* The item of a tag, or null for the end item, the older projection items
 * (3001 to 3015) and unknown tags. */
const HeaderItem *find_header_item(int tag);

/* Bytes of an item with its tag and length; a counted item as written, with
 * every entry of its table. */
constexpr int item_bytes(const HeaderItem &item) {
    switch (item.payload) {
    case Payload::None: return kItemHeadBytes;
    case Payload::Version: return kItemHeadBytes + item.text_bytes;
    case Payload::Word:
    case Payload::WordEveryVar: return kItemHeadBytes + 4;
    case Payload::IndexedWord: return kItemHeadBytes + 8;
    case Payload::IndexedText: return kItemHeadBytes + 4 + item.text_bytes;
    case Payload::CountedFloats: return kItemHeadBytes + 4 + 4 * item.entries;
    }
    return 0;
}

/* Bytes of the written items of one repeat kind. */
constexpr std::int64_t written_item_bytes(Repeat repeat) {
    std::int64_t sum = 0;
    for (const HeaderItem &item : kHeaderItems)
        if (item.repeat == repeat) sum += item_bytes(item);
    return sum;
}

/* Bytes of the items that the writer writes before the end item: 938 for
 * the items written once, 118 per variable and 32 per time step. */
constexpr std::int64_t kItemBytesOnce = written_item_bytes(Repeat::Once);
constexpr std::int64_t kItemBytesPerVar = written_item_bytes(Repeat::PerVar);
constexpr std::int64_t kItemBytesPerStep = written_item_bytes(Repeat::PerStep);
static_assert(kItemBytesOnce == 938 && kItemBytesPerVar == 118 && kItemBytesPerStep == 32,
              "the header items of every existing file");

/* Where the grids of a new file of `numvars` variables and `numtimes` steps
 * begin: its header items, the end item and the reserve it covers. */
constexpr std::int64_t new_file_first_grid(std::int64_t numvars, std::int64_t numtimes) {
    return kItemBytesOnce + kItemBytesPerVar * numvars + kItemBytesPerStep * numtimes + kItemHeadBytes + kHeaderReserve;
}

/* ---- sizes and offsets ---------------------------------------------------- */

/* Offsets and sizes of the record are 32-bit signed numbers.  All of the
 * arithmetic below is exact in 64 bits for any 32-bit inputs. */
constexpr std::int64_t kLargestOffset = INT32_MAX;

/* True when x is an offset or a size that the record's fields hold. */
constexpr bool offset_fits(std::int64_t x) { return x >= 0 && x <= kLargestOffset; }

/* Bound of the magnitude of a product of four counts in which a 0 counts as
 * 1, so that every partial product, in whatever order it is formed, stays
 * within the bound too; -1 once the bound exceeds `limit`.  The counts may
 * have any sign: a header read from a file is not trusted. */
std::int64_t product_bound(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                           std::int64_t limit = kLargestOffset);

/* Bytes of a v5d grid record: per level a scale and a bias, then the
 * Nr x Nc codes of `mode` bytes.  Exact for counts that grid_record_fits. */
constexpr std::int64_t grid_record_bytes(std::int64_t nr, std::int64_t nc, std::int64_t nl, std::int64_t mode) {
    return 8 * nl + nr * nc * nl * mode;
}

/* Whether a grid record, and every product and sum met on the way to its
 * size, fits 32 bits, whatever the signs of the counts. */
bool grid_record_fits(int nr, int nc, int nl, int mode);

/* End of the grid area of `numtimes` steps of `step` bytes from `first`;
 * one step is always counted, so that the grids of a step fit even while
 * there is no step. */
constexpr std::int64_t grid_area_end(std::int64_t first, std::int64_t step, int numtimes) {
    return first + (numtimes > 1 ? numtimes : 1) * step;
}

/* Whether every grid record offset of the record, FirstGridPos + time x
 * SumGridSizes + (the GridSize of the variables before var), and every
 * partial sum on the way to one, fits 32 bits, whatever the record holds. */
bool record_grid_area_fits(const v5dstruct *v);

}  // namespace v5d_internal

#endif /* V5D_LAYOUT_H */
