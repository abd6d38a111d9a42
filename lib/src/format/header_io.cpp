// header_io.cpp - reading and writing the header of a v5d file, item by item
// from the one table of items in v5d_layout.h: the reader and the writer of
// each kind of payload stand side by side.
//
// A reader meets files from anywhere, so it trusts nothing it reads: every
// index is checked against its table before anything is stored, every known
// item must have its own length (so that the items after it are read in
// step), and the grid sizes and the grid area must fit the 32-bit offsets of
// the record before the header is accepted.  The writer writes every item
// whole or fails, and refuses a record whose grids would not fit 32-bit
// offsets before it writes anything.

#include "messages.h"
#include "v5d.h"
#include "v5d_layout.h"
#include "v5d_private.h"

#include "binio.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace v5d_internal;

namespace {

using i64 = std::int64_t;

// ---- messages ---------------------------------------------------------------

constexpr char kMsgNotV5d[] = "Error: not a v5d file\n";
constexpr char kMsgPrematureEof[] = "Error while reading header, premature EOF\n";
constexpr char kMsgUnknownTag[] = "Unknown tag: %d  length=%d\n";
constexpr char kMsgVersionFirst[] = "Warning: Trying to read a version %s file,";
constexpr char kMsgVersionSecond[] = " you should upgrade the v5d library.\n";
constexpr char kMsgBadVertical[] = "Error: bad vertical coordinate system: %d\n";
constexpr char kMsgBadProjection[] = "Error while reading header, bad projection (%d)\n";
constexpr char kMsgBadLength[] = "Error while reading header, bad length %d for tag %d\n";
constexpr char kMsgBadCount[] = "Error while reading header, bad count %d for tag %d\n";
constexpr char kMsgBadIndex[] = "Error while reading header, bad index %d for tag %d\n";
constexpr char kMsgTooManyVars[] = "Error while reading header, too many variables: %d\n";
constexpr char kMsgHeaderTooLarge[] = "Error while reading header, grids do not fit 32-bit file offsets\n";
constexpr char kMsgCompUpdate[] = "Error: can't update a comp5d format file\n";

constexpr char kMsgCantWriteComp5d[] = "Error: v5d library can't write comp5d format files.\n";
constexpr char kMsgOutOfHeaderSpace[] = "Error: out of header space!\n";
constexpr char kMsgDatasetTooLarge[] = "Error: dataset too large for a v5d file (%lld bytes)\n";

// Entry of ProjArgs that the older items 3001 to 3015 set, by projection
// 0 to 5; -1 where the item does not belong to that projection.
constexpr signed char kOldProjArg[TAG_OLD_PROJ_LAST - TAG_OLD_PROJ_FIRST + 1][6] = {
    {0, 0, -1, -1, 0, -1},    // 3001: north boundary / latitude of (0,0)
    {1, 1, -1, -1, 1, -1},    // 3002: west boundary / longitude of (0,0)
    {2, 2, -1, -1, 2, -1},    // 3003: row increment
    {3, 3, 5, 4, 3, -1},      // 3004: column increment / spacing
    {-1, -1, 0, -1, -1, -1},  // 3005: Lambert standard latitude 1
    {-1, -1, 1, -1, -1, -1},  // 3006: Lambert standard latitude 2
    {-1, -1, 2, -1, -1, -1},  // 3007: Lambert pole row
    {-1, -1, 3, -1, -1, -1},  // 3008: Lambert pole column
    {-1, -1, 4, 1, 5, 1},     // 3009: central longitude
    {-1, -1, -1, 0, 4, 0},    // 3010: central latitude
    {-1, -1, -1, 2, -1, -1},  // 3011: stereographic centre row
    {-1, -1, -1, 3, -1, -1},  // 3012: stereographic centre column
    {-1, -1, -1, -1, 6, -1},  // 3013: rotation
    {-1, -1, -1, -1, -1, 2},  // 3014: Mercator row increment (km)
    {-1, -1, -1, -1, -1, 3},  // 3015: Mercator column increment (km)
};

// ---- the record's fields ----------------------------------------------------

// Entry `index` of an item's field; a text entry is text_bytes long, any
// other 4 bytes.
unsigned char *entry(v5dstruct *v, const HeaderItem &item, int index) {
    const int size = item.text_bytes > 0 ? item.text_bytes : 4;
    return reinterpret_cast<unsigned char *>(v) + item.field + static_cast<std::size_t>(index) * size;
}

const unsigned char *entry(const v5dstruct *v, const HeaderItem &item, int index) {
    return entry(const_cast<v5dstruct *>(v), item, index);
}

// A 4-byte entry (int or float) as the word that the file holds, and back.
int word_of(const v5dstruct *v, const HeaderItem &item, int index) {
    int w;
    std::memcpy(&w, entry(v, item, index), 4);
    return w;
}

void set_word(v5dstruct *v, const HeaderItem &item, int index, int w) { std::memcpy(entry(v, item, index), &w, 4); }

// ---- checks of the reader ---------------------------------------------------

enum class Step { Next, End, Fail };

bool has_length(int tag, int length, int wanted) {
    if (length == wanted) return true;
    v5d_printf(kMsgBadLength, length, tag);
    return false;
}

bool index_within(int tag, int index, int size) {
    if (index >= 0 && index < size) return true;
    v5d_printf(kMsgBadIndex, index, tag);
    return false;
}

bool numvars_within(int numvars) {
    if (numvars <= MAXVARS) return true;
    v5d_printf(kMsgTooManyVars, numvars);
    return false;
}

void skip_bytes(int fd, int n) { lseek(fd, n, SEEK_CUR); }

// Warns when the file's version text sorts after the library's (unsigned
// byte comparison, as strcmp does); the text is the 10 bytes up to a NUL.
void check_version(const char stored[10]) {
    char text[11] = {};
    std::memcpy(text, stored, 10);
    if (std::strcmp(text, kFormatVersion) > 0) {
        v5d_printf(kMsgVersionFirst, text);
        v5d_puts(kMsgVersionSecond);
    }
}

// What a few single words mean beyond their value: the variable count must
// fit the tables (checked before it is stored), the vertical system is only
// reported, a projection that no reader knows ends the header (after it is
// stored).
bool word_acceptable(int tag, int w) {
    if (tag == TAG_NUMVARS) return numvars_within(w);
    return true;
}

bool stored_word_acceptable(int tag, int w) {
    if (tag == TAG_VERTICAL_SYSTEM && (w < 0 || w > 3)) v5d_printf(kMsgBadVertical, w);
    if (tag == TAG_PROJECTION && (w < 0 || w > 5)) {
        v5d_printf(kMsgBadProjection, w);
        return false;
    }
    return true;
}

// ---- one item, read and written ---------------------------------------------
// A read that meets the end of the file stops early and leaves the field as
// it was; the next tag then reports the premature end.

bool put_int(int fd, int x) { return write_int4(fd, x) == 1; }

bool put_bytes(int fd, const void *bytes, int n) { return write_bytes(fd, bytes, n) == n; }

// The tag and length of one item; CurPos counts the item with its payload.
bool put_head(v5dstruct *v, int tag, int n) {
    if (write_int4(v->FileDesc, tag) == 0 || write_int4(v->FileDesc, n) == 0) return false;
    v->CurPos += kItemHeadBytes + n;
    return true;
}

Step read_payload(v5dstruct *v, int fd, const HeaderItem &item, int length) {
    const int tag = item.tag;
    switch (item.payload) {
    case Payload::None: return has_length(tag, length, 0) ? Step::Next : Step::Fail;

    case Payload::Version:
        if (!has_length(tag, length, item.text_bytes)) return Step::Fail;
        read_bytes(fd, v->FileVersion, item.text_bytes);
        check_version(v->FileVersion);
        return Step::Next;

    case Payload::Word: {
        if (!has_length(tag, length, 4)) return Step::Fail;
        int w = 0;
        if (!read_int4(fd, &w)) return Step::Next;
        if (!word_acceptable(tag, w)) return Step::Fail;
        set_word(v, item, 0, w);
        return stored_word_acceptable(tag, w) ? Step::Next : Step::Fail;
    }

    case Payload::WordEveryVar: {
        if (!has_length(tag, length, 4)) return Step::Fail;
        int w = 0;
        if (!read_int4(fd, &w)) return Step::Next;
        if (!numvars_within(v->NumVars)) return Step::Fail;
        for (int i = 0; i < v->NumVars; i++) set_word(v, item, i, w);
        return Step::Next;
    }

    case Payload::IndexedWord: {
        if (!has_length(tag, length, 8)) return Step::Fail;
        int index = 0;
        if (!read_int4(fd, &index)) return Step::Next;
        if (!index_within(tag, index, item.entries)) return Step::Fail;
        int w = 0;
        if (read_int4(fd, &w)) set_word(v, item, index, w);
        return Step::Next;
    }

    case Payload::IndexedText: {
        if (!has_length(tag, length, 4 + item.text_bytes)) return Step::Fail;
        int index = 0;
        if (!read_int4(fd, &index)) return Step::Next;
        if (!index_within(tag, index, item.entries)) return Step::Fail;
        read_bytes(fd, entry(v, item, index), item.text_bytes);
        return Step::Next;
    }

    case Payload::CountedFloats: {
        int count = 0;
        if (!read_int4(fd, &count)) return Step::Next;
        if (count < 0 || count > item.entries) {
            v5d_printf(kMsgBadCount, count, tag);
            return Step::Fail;
        }
        read_float4_array(fd, reinterpret_cast<float *>(entry(v, item, 0)), count);
        return has_length(tag, length, 4 + 4 * count) ? Step::Next : Step::Fail;
    }
    }
    return Step::Fail;
}

// Writes one item of entry `index`, whole.
bool write_item(v5dstruct *v, const HeaderItem &item, int index) {
    const int fd = v->FileDesc;
    if (!put_head(v, item.tag, item_bytes(item) - kItemHeadBytes)) return false;
    switch (item.payload) {
    case Payload::None: return true;
    case Payload::Version:
        // Whatever version the record was read from, the file is now this one.
        return put_bytes(fd, kFormatVersion, item.text_bytes);
    case Payload::Word:
    case Payload::WordEveryVar: return put_int(fd, word_of(v, item, 0));
    case Payload::IndexedWord: return put_int(fd, index) && put_int(fd, word_of(v, item, index));
    case Payload::IndexedText: return put_int(fd, index) && put_bytes(fd, entry(v, item, index), item.text_bytes);
    case Payload::CountedFloats: {
        // The array writer swaps its argument in place, so it gets a copy and
        // the record stays untouched.
        float copy[MAXVERTARGS > MAXPROJARGS ? MAXVERTARGS : MAXPROJARGS];
        std::memcpy(copy, entry(v, item, 0), sizeof(float) * static_cast<std::size_t>(item.entries));
        return put_int(fd, item.entries) && write_float4_array(fd, copy, item.entries) == item.entries;
    }
    }
    return false;
}

// ---- the whole header -------------------------------------------------------

// Reads the payload of one item into the record; the items that the table
// does not describe are handled here.
Step read_item(v5dstruct *v, int fd, int tag, int length) {
    if (const HeaderItem *item = find_header_item(tag)) return read_payload(v, fd, *item, length);
    if (tag == TAG_END) {
        if (length < 0) {
            v5d_printf(kMsgBadLength, length, tag);
            return Step::Fail;
        }
        skip_bytes(fd, length);  // the header reserve
        return Step::End;
    }
    if (tag >= TAG_OLD_PROJ_FIRST && tag <= TAG_OLD_PROJ_LAST) {
        if (!has_length(tag, length, 4)) return Step::Fail;
        const int p = v->Projection;
        const int arg = (p >= 0 && p <= 5) ? kOldProjArg[tag - TAG_OLD_PROJ_FIRST][p] : -1;
        if (arg >= 0)
            read_float4(fd, &v->ProjArgs[arg]);
        else
            skip_bytes(fd, 4);
        return Step::Next;
    }
    if (length < 0) {  // moving backwards could meet the same item again
        v5d_printf(kMsgBadLength, length, tag);
        return Step::Fail;
    }
    v5d_printf(kMsgUnknownTag, tag, length);
    skip_bytes(fd, length);
    return Step::Next;
}

// Items of the header in the table's order, from the identification item to
// the projection arguments; a run of items written with each other is
// written entry by entry.
bool write_items(v5dstruct *v) {
    constexpr int n = sizeof kHeaderItems / sizeof kHeaderItems[0];
    for (int first = 0; first < n;) {
        int last = first + 1;
        while (last < n && kHeaderItems[last].with_previous) last++;
        const Repeat repeat = kHeaderItems[first].repeat;
        const int count = repeat == Repeat::Once      ? 1
                          : repeat == Repeat::PerVar  ? v->NumVars
                          : repeat == Repeat::PerStep ? v->NumTimes
                                                      : 0;
        for (int index = 0; index < count; index++)
            for (int k = first; k < last; k++)
                if (!write_item(v, kHeaderItems[k], repeat == Repeat::Once ? 0 : index)) return false;
        first = last;
    }
    return true;
}

i64 header_item_bytes(const v5dstruct *v) {
    return kItemBytesOnce + kItemBytesPerVar * v->NumVars + kItemBytesPerStep * v->NumTimes;
}

}  // namespace

namespace v5d_internal {

int read_v5d_header(v5dstruct *v) {
    const int fd = v->FileDesc;

    int id = 0;
    int idlength = -1;
    read_int4(fd, &id);
    read_int4(fd, &idlength);
    const auto magic = static_cast<unsigned>(id);
    if (id == kV5dIdentification && idlength == 0) {
        v->FileFormat = 0;
    } else if (is_comp5d_magic(magic)) {
        // Grids written into a comp5d file would be placed by the v5d layout,
        // and its header can never be rewritten.
        if (v->Mode == 'w') {
            v5d_puts(kMsgCompUpdate);
            return 0;
        }
        v->FileFormat = magic;
        return read_comp_header(fd, v);
    } else {
        v5d_puts(kMsgNotV5d);
        return 0;
    }

    v->CompressMode = 1;
    for (;;) {
        int tag = 0;
        int length = 0;
        if (!read_int4(fd, &tag) || !read_int4(fd, &length)) {
            v5d_puts(kMsgPrematureEof);
            return 0;
        }
        const Step step = read_item(v, fd, tag, length);
        if (step == Step::Fail) return 0;
        if (step == Step::End) break;
    }
    // A record passed in for update may hold a count that the file never set.
    if (!numvars_within(v->NumVars)) return 0;

    v5dVerifyStruct(v);  // reports the file's faults; the file opens all the same

    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (!offset_fits(end)) {
        v5d_puts(kMsgHeaderTooLarge);
        return 0;
    }
    v->FirstGridPos = static_cast<int>(end);

    i64 sum = 0;
    for (int var = 0; var < v->NumVars; var++) {
        if (!grid_record_fits(v->Nr, v->Nc, v->Nl[var], v->CompressMode)) {
            v5d_puts(kMsgHeaderTooLarge);
            return 0;
        }
        const i64 size = grid_record_bytes(v->Nr, v->Nc, v->Nl[var], v->CompressMode);
        v->GridSize[var] = static_cast<int>(size);
        sum += size;  // bounded by record_grid_area_fits below
    }
    v->SumGridSizes = 0;
    if (!record_grid_area_fits(v)) {
        v5d_puts(kMsgHeaderTooLarge);
        return 0;
    }
    v->SumGridSizes = static_cast<int>(sum);
    return 1;
}

}  // namespace v5d_internal

namespace {

// Grid record sizes in 64 bits: a validated record can still describe more
// bytes than a 32-bit offset reaches.  Gives the bytes of one step.
i64 grid_sizes(const v5dstruct *v, i64 grid_size[MAXVARS]) {
    i64 sum = 0;
    for (int i = 0; i < v->NumVars; i++) {
        grid_size[i] = grid_record_bytes(v->Nr, v->Nc, v->Nl[i], v->CompressMode);
        sum += grid_size[i];
    }
    return sum;
}

}  // namespace

namespace v5d_internal {

int check_v5d_header(const v5dstruct *v) {
    if (v->FileFormat != 0) {
        v5d_puts(kMsgCantWriteComp5d);
        return 0;
    }
    if (!v5dVerifyStruct(v)) return 0;

    const bool new_file = v->FirstGridPos == 0;
    i64 grid_size[MAXVARS];
    const i64 sum = grid_sizes(v, grid_size);

    // A file whose header cannot be rewritten keeps the header it has.
    const i64 items = header_item_bytes(v);
    const i64 first = new_file ? new_file_first_grid(v->NumVars, v->NumTimes) : v->FirstGridPos;
    if (!new_file && items + kItemHeadBytes > first) {
        v5d_puts(kMsgOutOfHeaderSpace);
        return 0;
    }
    // Every grid offset must be a 32-bit signed number.
    const i64 end = grid_area_end(first, sum, v->NumTimes);
    if (!offset_fits(end)) {
        v5d_printf(kMsgDatasetTooLarge, static_cast<long long>(end));
        return 0;
    }
    return 1;
}

}  // namespace v5d_internal

namespace {

// Where the header being written has reached: the offset the file reports,
// or, on a file that is not a regular one, the bytes the header has put
// (CurPos), as a device such as /dev/null reports offset 0 for every seek
// and a grid placed at 0 would be refused as headerless.  On a regular file
// the two are the same.
off_t header_reached(const v5dstruct *v, off_t reported) {
    struct stat st;
    if (reported >= 0 && fstat(v->FileDesc, &st) == 0 && !S_ISREG(st.st_mode)) return v->CurPos;
    return reported;
}

}  // namespace

namespace v5d_internal {

int write_v5d_header(v5dstruct *v) {
    // Refused before anything is written.
    if (!check_v5d_header(v)) return 0;

    const bool new_file = v->FirstGridPos == 0;
    i64 grid_size[MAXVARS];
    const i64 sum = grid_sizes(v, grid_size);
    for (int i = 0; i < v->NumVars; i++) v->GridSize[i] = static_cast<int>(grid_size[i]);
    v->SumGridSizes = static_cast<int>(sum);

    if (lseek(v->FileDesc, 0, SEEK_SET) != 0) return 0;
    v->CurPos = 0;
    if (!write_items(v)) return 0;

    if (new_file) {
        // The reserve is skipped, not written: it reads as zero bytes once
        // anything lies beyond it, and a file without grids ends before it.
        if (!put_head(v, TAG_END, kHeaderReserve)) return 0;
        const off_t reached = header_reached(v, lseek(v->FileDesc, kHeaderReserve, SEEK_CUR));
        if (reached < 0) return 0;
        v->FirstGridPos = static_cast<int>(reached);
    } else {
        const off_t here = header_reached(v, lseek(v->FileDesc, 0, SEEK_CUR));
        if (here < 0) return 0;
        const i64 reserve = v->FirstGridPos - static_cast<i64>(here) - kItemHeadBytes;
        if (reserve < 0) {
            v5d_puts(kMsgOutOfHeaderSpace);
            return 0;
        }
        if (!put_head(v, TAG_END, static_cast<int>(reserve))) return 0;
    }
    return 1;
}

}  // namespace v5d_internal
