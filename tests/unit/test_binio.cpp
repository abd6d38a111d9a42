// Big-endian binary transfers: the bytes in the file, the results of whole,
// short, failed and empty transfers, the caller's arrays left as they were,
// and the abnormal end of the block operations given a bad element size.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binio.h"

using namespace v5d_internal;

namespace {

using Bytes = std::vector<unsigned char>;

// Owns one descriptor and closes it when the scope ends, so a test that returns early through an
// ASSERT still releases it. Moving leaves -1 behind, which the destructor skips, and copying is
// deleted because two owners would close the same number twice. Code that takes over or gives up a
// descriptor assigns fd directly, as Pipe does.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// A seekable file in memory holding content, positioned at its start.
Fd file_with(const Bytes &content) {
    // The file starts empty and lives until its last descriptor is closed, so nothing has to be
    // removed afterwards.
    Fd f(memfd_create("binio", MFD_CLOEXEC));
    // ADD_FAILURE records the error and goes on, since the ASSERT macros return without a value
    // and cannot be used in a function that returns an Fd.
    if (f.fd < 0) ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
    // pwrite takes its own position and leaves the descriptor offset at 0, so the first read or
    // write of a test begins at the start of the file without a seek.
    if (!content.empty() && pwrite(f.fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
        ADD_FAILURE() << "pwrite: " << std::strerror(errno);
    return f;
}

// Takes the size from fstat and reads with pread, so the descriptor offset stays where the tested
// call left it; the tests rely on this when they check Offset after Contents. If fstat fails the
// result is empty.
Bytes Contents(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    Bytes b(static_cast<std::size_t>(st.st_size));
    if (pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) ADD_FAILURE() << "pread";
    return b;
}

// Seeking by 0 from the current position reports the offset without moving it.
off_t Offset(int fd) { return lseek(fd, 0, SEEK_CUR); }

// Both ends close with the object, and after a failed pipe2 they stay -1. Besides carrying data, a
// pipe supplies descriptors that refuse a transfer: its read end cannot be written and its write
// end cannot be read.
struct Pipe {
    Fd read_end{-1}, write_end{-1};
    Pipe() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2";
            return;
        }
        read_end.fd = p[0];
        write_end.fd = p[1];
    }
};

// The bytes 1, 2, 3, ... : every byte of every element distinct.
Bytes Counting(std::size_t n) {
    // The cast wraps at 256, so the bytes are distinct for n up to 256; the tests here ask for at
    // most 32.
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i + 1);
    return b;
}

// Host order of the first count elements of elsize bytes held in file order.
void to_host(Bytes &b, int count, int elsize) {
    // On a big-endian host file order is host order and nothing is done. On a little-endian one
    // the bytes 1 2 3 4 with elsize 4 become 4 3 2 1. Elements of one byte come out unchanged, and
    // so do the bytes after the first count elements.
    if constexpr (std::endian::native == std::endian::little)
        for (int i = 0; i < count; i++) std::reverse(b.begin() + i * elsize, b.begin() + (i + 1) * elsize);
}

// Fills the buffers before a read. Counting gives 1 to 16 at most in the tests that use it, so a
// byte that still holds 0xAA was not written.
const unsigned char SENTINEL = 0xAA;

// ---- byte order in the file -------------------------------------------------

struct Encoding {
    const char *name;
    // A lambda without captures converts to a plain function pointer, so the values written and
    // expected back sit inside the table entry itself.
    int (*write)(int fd);       // writes the value(s), returns the result
    int want;                   // the result the writer must give
    Bytes bytes;                // the file afterwards
    bool (*read_back)(int fd);  // true when reading gives the value(s) back
};

// clang-format off
const Encoding encodings[] = {
    {"int4 1", [](int fd) { return write_int4(fd, 1); }, 1, {0x00, 0x00, 0x00, 0x01},
     [](int fd) { int i = 0; return read_int4(fd, &i) == 1 && i == 1; }},
    {"int4 -2", [](int fd) { return write_int4(fd, -2); }, 1, {0xFF, 0xFF, 0xFF, 0xFE},
     [](int fd) { int i = 0; return read_int4(fd, &i) == 1 && i == -2; }},
    {"int4 0x01020304", [](int fd) { return write_int4(fd, 0x01020304); }, 1, {0x01, 0x02, 0x03, 0x04},
     [](int fd) { int i = 0; return read_int4(fd, &i) == 1 && i == 0x01020304; }},
    {"float4 1.0", [](int fd) { return write_float4(fd, 1.0f); }, 1, {0x3F, 0x80, 0x00, 0x00},
     [](int fd) { float f = 0; return read_float4(fd, &f) == 1 && f == 1.0f; }},
    // A signalling NaN is a pattern like any other: it must not be quieted.
    {"float4 NaN pattern", [](int fd) { return write_float4(fd, std::bit_cast<float>(0x7FA00001u)); }, 1,
     {0x7F, 0xA0, 0x00, 0x01},
     [](int fd) { float f = 0; return read_float4(fd, &f) == 1 && std::bit_cast<std::uint32_t>(f) == 0x7FA00001u; }},
    {"uint2 array", [](int fd) { unsigned short a[] = {65535, 0x0102}; return write_uint2_array(fd, a, 2); }, 2,
     {0xFF, 0xFF, 0x01, 0x02},
     [](int fd) { unsigned short a[2] = {}; return read_uint2_array(fd, a, 2) == 2 && a[0] == 65535 && a[1] == 0x0102; }},
    {"int2 array", [](int fd) { short a[] = {-2, 0x1234}; return write_int2_array(fd, a, 2); }, 2,
     {0xFF, 0xFE, 0x12, 0x34},
     [](int fd) { short a[2] = {}; return read_int2_array(fd, a, 2) == 2 && a[0] == -2 && a[1] == 0x1234; }},
    {"int4 array", [](int fd) { int a[] = {1, -1}; return write_int4_array(fd, a, 2); }, 2,
     {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
     [](int fd) { int a[2] = {}; return read_int4_array(fd, a, 2) == 2 && a[0] == 1 && a[1] == -1; }},
    {"float4 array with the missing marker", [](int fd) { float a[] = {1.0f, 1.0e35f}; return write_float4_array(fd, a, 2); },
     2, {0x3F, 0x80, 0x00, 0x00, 0x79, 0x9A, 0x13, 0x0C},
     [](int fd) { float a[2] = {}; return read_float4_array(fd, a, 2) == 2 && a[0] == 1.0f && a[1] == 1.0e35f; }},
    {"bytes", [](int fd) { return write_bytes(fd, "v5\0d", 4); }, 4, {'v', '5', 0, 'd'},
     [](int fd) { char b[4] = {}; return read_bytes(fd, b, 4) == 4 && std::memcmp(b, "v5\0d", 4) == 0; }},
    {"block of bytes", [](int fd) { unsigned char a[] = {0xFE, 0x01, 0x80}; return write_block(fd, a, 3, 1); }, 3,
     {0xFE, 0x01, 0x80},
     [](int fd) { unsigned char a[3] = {}; return read_block(fd, a, 3, 1) == 3 && a[0] == 0xFE && a[2] == 0x80; }},
    {"block of uint2", [](int fd) { unsigned short a[] = {65535, 0x0102}; return write_block(fd, a, 2, 2); }, 2,
     {0xFF, 0xFF, 0x01, 0x02},
     [](int fd) { unsigned short a[2] = {}; return read_block(fd, a, 2, 2) == 2 && a[0] == 65535 && a[1] == 0x0102; }},
    {"block of float4", [](int fd) { float a[] = {1.0f, -1.0f}; return write_block(fd, a, 2, 4); }, 2,
     {0x3F, 0x80, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00},
     [](int fd) { float a[2] = {}; return read_block(fd, a, 2, 4) == 2 && a[0] == 1.0f && a[1] == -1.0f; }},
};
// clang-format on

TEST(Binio, ElementsAreBigEndianInTheFile) {
    // Each entry gets a fresh file, so the contents and the offset can be compared with the bytes
    // of that entry alone.
    for (const Encoding &e : encodings) {
        SCOPED_TRACE(e.name);
        Fd f = file_with({});
        EXPECT_EQ(e.write(f.fd), e.want);
        EXPECT_EQ(Contents(f.fd), e.bytes);
        EXPECT_EQ(Offset(f.fd), static_cast<off_t>(e.bytes.size()));
        // The write left the offset at the end of the file, where a read would find nothing, so
        // the file is rewound first.
        ASSERT_EQ(lseek(f.fd, 0, SEEK_SET), 0);
        EXPECT_TRUE(e.read_back(f.fd));
        EXPECT_EQ(Offset(f.fd), static_cast<off_t>(e.bytes.size()));
    }
}

// Mixes three kinds of element on one descriptor: a transfer must begin where the previous one
// stopped and advance the offset by exactly its own bytes.
TEST(Binio, TransfersContinueAtTheDescriptorOffset) {
    Fd f = file_with({});
    EXPECT_EQ(write_int4(f.fd, 7), 1);
    EXPECT_EQ(write_float4(f.fd, 2.0f), 1);
    short s[] = {3};
    EXPECT_EQ(write_int2_array(f.fd, s, 1), 1);
    // The int takes bytes 0 to 3, the float 2.0 (0x40000000) bytes 4 to 7 and the short bytes 8
    // and 9, with no padding between them.
    EXPECT_EQ(Contents(f.fd), (Bytes{0, 0, 0, 7, 0x40, 0, 0, 0, 0, 3}));
    // Offset 4 skips the int, so the next read must yield the float.
    ASSERT_EQ(lseek(f.fd, 4, SEEK_SET), 4);
    float g = 0;
    EXPECT_EQ(read_float4(f.fd, &g), 1);
    EXPECT_EQ(g, 2.0f);
}

// The flips swap bytes whatever the host's byte order is, so the expected values are the same on
// every machine. This differs from to_host, which does nothing on a big-endian host.
TEST(Binio, FlipAlwaysReversesEvenInPlace) {
    const unsigned short s2[] = {0x0102, 0xFF00, 0};
    unsigned short d2[3];
    flip2(s2, d2, 3);
    EXPECT_EQ(d2[0], 0x0201);
    EXPECT_EQ(d2[1], 0x00FF);
    EXPECT_EQ(d2[2], 0);
    // Source and destination are the same array here; a second flip must undo the first and give
    // the contents of s2 again.
    flip2(d2, d2, 3);
    EXPECT_EQ(std::memcmp(d2, s2, sizeof s2), 0);

    unsigned int d4[] = {0x01020304u, 0x3F800000u};
    flip4(d4, d4, 2);
    EXPECT_EQ(d4[0], 0x04030201u);
    EXPECT_EQ(d4[1], 0x0000803Fu);
    // A count of 0 must leave the array alone, so the first word is still the flipped one.
    flip4(d4, d4, 0);
    EXPECT_EQ(d4[0], 0x04030201u);
}

// Arrays of 4-byte elements of every length up to a few vector widths, at
// every alignment: the file holds each element's bytes reversed, a read
// gives the host's words back, and a write leaves the array as it was.
TEST(Binio, WordArraysOfAnyLengthAndAlignment) {
    // The lengths 0 to 70 reach 280 bytes, so a loop that works on blocks meets many sizes of
    // remainder, and the four offsets shift the array through each alignment of a 4-byte word.
    for (int n = 0; n <= 70; n++) {
        for (int offset = 0; offset < 4; offset++) {
            SCOPED_TRACE(std::to_string(n) + " words at offset " + std::to_string(offset));
            // Four bytes follow the array at each offset: with n = 2 and offset 3 the words fill
            // bytes 3 to 10 of 15. They show a transfer that runs past the end, and they keep the
            // buffer non-empty when n is 0.
            Bytes host(4 * n + offset + 4);
            // The factor 7 is odd, so the pattern repeats only after 256 bytes, and adding n
            // changes it from one length to the next. Misplaced or swapped bytes therefore show
            // up.
            for (std::size_t i = 0; i < host.size(); i++) host[i] = static_cast<unsigned char>(7 * i + n);
            Bytes file;
            for (int i = 0; i < n; i++)
                for (int k = 3; k >= 0; k--) file.push_back(host[offset + 4 * i + k]);

            // The copy covers the bytes around the array too, so the comparison after the write
            // also catches a change outside the words written.
            const Bytes before = host;
            Fd out = file_with({});
            ASSERT_EQ(write_block(out.fd, host.data() + offset, n, 4), n);
            EXPECT_EQ(Contents(out.fd), file);
            EXPECT_EQ(host, before);

            Fd in = file_with(file);
            // The fill of 0xEE marks bytes that the read must not touch, in front of the array and
            // behind it.
            Bytes back(host.size(), 0xEE);
            ASSERT_EQ(read_block(in.fd, back.data() + offset, n, 4), n);
            EXPECT_TRUE(std::equal(back.begin() + offset, back.begin() + offset + 4 * n, host.begin() + offset));
            EXPECT_EQ(back.back(), 0xEE);  // nothing beyond the array
            // With offset 0 the array starts at the first byte of the buffer and there is no byte
            // in front of it to check.
            if (offset > 0) {
                EXPECT_EQ(back[offset - 1], 0xEE);
            }
        }
    }
}

// ---- writers: results, and the caller's array afterwards --------------------

using WriterFn = int (*)(int fd, void *a, int n);

// Gives the writers one signature, with the count in elements, so that the tests can run the same
// checks over the whole table.
struct Writer {
    const char *name;
    WriterFn write;
    int elsize;
    int on_failure;  // the result when the write call fails
};

// A failed call gives -1 for the byte-wise writers, among them write_block with element size 1,
// and 0 for the 2- and 4-byte ones. The on_failure column carries this difference into the tests.
const Writer writers[] = {
    {"write_bytes", [](int fd, void *a, int n) { return write_bytes(fd, a, n); }, 1, -1},
    {"write_block 1", [](int fd, void *a, int n) { return write_block(fd, a, n, 1); }, 1, -1},
    {"write_block 2", [](int fd, void *a, int n) { return write_block(fd, a, n, 2); }, 2, 0},
    {"write_block 4", [](int fd, void *a, int n) { return write_block(fd, a, n, 4); }, 4, 0},
    {"write_int2_array", [](int fd, void *a, int n) { return write_int2_array(fd, static_cast<short *>(a), n); }, 2, 0},
    {"write_uint2_array",
     [](int fd, void *a, int n) { return write_uint2_array(fd, static_cast<unsigned short *>(a), n); }, 2, 0},
    {"write_int4_array", [](int fd, void *a, int n) { return write_int4_array(fd, static_cast<int *>(a), n); }, 4, 0},
    {"write_float4_array", [](int fd, void *a, int n) { return write_float4_array(fd, static_cast<float *>(a), n); }, 4,
     0},
};

// 12 bytes of distinct values, aligned for any element kind.
struct Buffer {
    // The alignment lets the same bytes be passed as shorts, ints or floats. The values run 0x11,
    // 0x22 up to 0xCC, so reversing the bytes of an element changes it visibly.
    alignas(8) unsigned char b[12];
    Buffer() {
        for (int i = 0; i < 12; i++) b[i] = static_cast<unsigned char>(0x11 * (i + 1));
    }
    // The constructor gives the same pattern each time, so a newly built Buffer serves as the
    // reference and no copy has to be kept.
    bool unchanged() const { return Buffer().same(*this); }
    bool same(const Buffer &o) const { return std::memcmp(b, o.b, sizeof b) == 0; }
};

TEST(Binio, ArrayWritersLeaveTheArrayAsItWas) {
    struct sigaction ignore {
    }, old{};
    // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process.
    // With the signal ignored, write returns an error that the writers can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);

    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        // The count that fills the buffer exactly: 12, 6 or 3 elements for sizes 1, 2 and 4.
        const int n = 12 / w.elsize;
        {
            Fd f = file_with({});
            Buffer buf;
            EXPECT_EQ(w.write(f.fd, buf.b, n), n);
            EXPECT_TRUE(buf.unchanged());
            const Buffer original;
            Bytes want(original.b, original.b + 12);
            to_host(want, n, w.elsize);  // the conversion is its own inverse
            EXPECT_EQ(Contents(f.fd), want);
        }
        Pipe p, q;
        close(q.read_end.fd);  // nobody will read q
        // The number is free again once closed, and the open below may receive it. Left in place,
        // it would make the destructor of q close a descriptor that belongs to another owner.
        q.read_end.fd = -1;
        Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
        // Three ways for write to fail: a descriptor not open for writing, a pipe whose reader is
        // gone, and a device that reports no space left. The array has to come back intact from
        // each, although file order differs from host order on a little-endian machine.
        const struct {
            const char *what;
            int fd;
        } refusing[] = {
            {"read end of a pipe", p.read_end.fd}, {"pipe without reader", q.write_end.fd}, {"/dev/full", full.fd}};
        for (const auto &r : refusing) {
            SCOPED_TRACE(r.what);
            // A descriptor of -1 would be refused as well, and the check below would then pass
            // without having tested the intended case.
            ASSERT_GE(r.fd, 0);
            Buffer buf;
            EXPECT_EQ(w.write(r.fd, buf.b, n), w.on_failure);
            EXPECT_TRUE(buf.unchanged());
        }
    }
    sigaction(SIGPIPE, &old, nullptr);
}

// The single-value writers count values, so a refused write gives 0 and not the -1 of write_bytes.
TEST(Binio, SingleWritersReportRefusedWrites) {
    Pipe p;
    Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    for (int fd : {p.read_end.fd, full.fd}) {
        EXPECT_EQ(write_int4(fd, 1), 0);
        EXPECT_EQ(write_float4(fd, 1.0f), 0);
    }
}

// A count of -1 must give the same result as a failed write, while 0 is a success that transfers
// nothing. Where on_failure is 0 the two cannot be told apart by the result.
TEST(Binio, EmptyAndNegativeCountsWriteNothing) {
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        Fd f = file_with({});
        Buffer buf;
        EXPECT_EQ(w.write(f.fd, buf.b, 0), 0);
        EXPECT_EQ(w.write(f.fd, buf.b, -1), w.on_failure);
        EXPECT_TRUE(buf.unchanged());
        EXPECT_TRUE(Contents(f.fd).empty());
    }
}

// A write that meets the file size limit stops there: the result must say how
// many whole elements went out, and a single value only counts when all four
// of its bytes did.  Run in a child, whose limit does not touch this process.
TEST(Binio, ShortWritesCountWholeElementsOnly) {
    // Ten bytes are not a multiple of four: they hold five 2-byte elements, or two 4-byte elements
    // and half of a third.
    const int LIMIT = 10;
    struct ShortWrite {
        const char *name;
        // The offset at which the write starts, which leaves LIMIT - at bytes of room: 10 from 0,
        // 2 from 8, 4 from 6 and none from LIMIT.
        off_t at;
        int (*write)(int fd, void *a);
        int want;
    };
    // Calls that start at 0 offer the 12 bytes of a Buffer, of which 10 fit. The result is then 10
    // bytes, 5 elements of two bytes or 2 of four. With no room the write itself fails and the
    // failure value of the writer is expected.
    const ShortWrite cases[] = {
        {"write_bytes", 0, [](int fd, void *a) { return write_bytes(fd, a, 12); }, 10},
        {"write_block 1", 0, [](int fd, void *a) { return write_block(fd, a, 12, 1); }, 10},
        {"write_block 2", 0, [](int fd, void *a) { return write_block(fd, a, 6, 2); }, 5},
        {"write_block 4", 0, [](int fd, void *a) { return write_block(fd, a, 3, 4); }, 2},
        {"write_int2_array", 0, [](int fd, void *a) { return write_int2_array(fd, static_cast<short *>(a), 6); }, 5},
        {"write_uint2_array", 0,
         [](int fd, void *a) { return write_uint2_array(fd, static_cast<unsigned short *>(a), 6); }, 5},
        {"write_int4_array", 0, [](int fd, void *a) { return write_int4_array(fd, static_cast<int *>(a), 3); }, 2},
        {"write_float4_array", 0, [](int fd, void *a) { return write_float4_array(fd, static_cast<float *>(a), 3); },
         2},
        {"write_int4 with room for 2 bytes", 8, [](int fd, void *) { return write_int4(fd, 1); }, 0},
        {"write_float4 with room for 2 bytes", 8, [](int fd, void *) { return write_float4(fd, 1.0f); }, 0},
        {"write_int4 with room for 4 bytes", 6, [](int fd, void *) { return write_int4(fd, 1); }, 1},
        {"write_float4 with room for 4 bytes", 6, [](int fd, void *) { return write_float4(fd, 1.0f); }, 1},
        {"write_bytes with no room", LIMIT, [](int fd, void *a) { return write_bytes(fd, a, 4); }, -1},
        {"write_block 1 with no room", LIMIT, [](int fd, void *a) { return write_block(fd, a, 4, 1); }, -1},
        {"write_block 4 with no room", LIMIT, [](int fd, void *a) { return write_block(fd, a, 1, 4); }, 0},
        {"write_float4_array with no room", LIMIT,
         [](int fd, void *a) { return write_float4_array(fd, static_cast<float *>(a), 1); }, 0},
    };
    const int count = static_cast<int>(std::size(cases));

    // The child sends its measurements through this pipe, because test failures recorded in its
    // copy of the process would not reach the parent.
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // Text still waiting in the stdout buffer would be duplicated into the child by fork.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exceeding the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets write return an error instead.
        signal(SIGXFSZ, SIG_IGN);
        // The limit applies to regular files and not to pipes, so the child can still send its
        // report.
        const struct rlimit lim = {LIMIT, RLIM_INFINITY};
        // The exit codes 2 to 5 tell which preparation or reporting step failed. The parent prints
        // the raw wait status, where the code sits one byte higher: exit code 3 appears as 768.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
        for (const ShortWrite &c : cases) {
            // mkstemp overwrites the X characters with the name it chose, so the template has to
            // be built anew for each case.
            char path[] = "/tmp/binio-limit-XXXXXX";
            const int fd = mkstemp(path);
            if (fd < 0) _exit(3);
            // The name goes away at once and the file itself when fd is closed, so nothing stays
            // behind even if the child stops early.
            unlink(path);
            // Seeking past the end of an empty file is allowed and does not change its size; a
            // later write leaves a gap of zeros in front.
            if (lseek(fd, c.at, SEEK_SET) != c.at) _exit(4);
            Buffer buf;
            // The elements of a braced list are evaluated from left to right. So the write happens
            // first, then the check of the array, and last the seek to the end that yields the
            // file size.
            const int got[3] = {c.write(fd, buf.b), buf.unchanged() ? 1 : 0, static_cast<int>(lseek(fd, 0, SEEK_END))};
            close(fd);
            if (write(report[1], got, sizeof got) != static_cast<ssize_t>(sizeof got)) _exit(5);
        }
        // _exit skips the exit handlers and the flushing of streams that the child inherited,
        // which are the parent's business.
        _exit(0);
    }
    // While the parent holds the write end open, its read would not see the end of the data if the
    // child stopped early.
    close(report[1]);
    // The value -99 is no expected result, so a case without a report is recognisable.
    std::vector<int> got(static_cast<std::size_t>(count) * 3, -99);
    std::size_t have = 0;
    ssize_t r;
    // A pipe may deliver the report in pieces, so the loop collects bytes until the array is full,
    // the child's end is closed or a read fails.
    while (have < got.size() * sizeof(int) &&
           (r = read(report[0], reinterpret_cast<char *>(got.data()) + have, got.size() * sizeof(int) - have)) > 0)
        have += static_cast<std::size_t>(r);
    close(report[0]);
    int status = 0;
    // The child is waited for after the pipe has been read, so it cannot be stuck on a full pipe
    // meanwhile.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // Three numbers belong to each case: the result, the state of the array and the file size. A
    // case that starts at LIMIT writes nothing, and seeking alone does not extend the file, so its
    // size stays 0.
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[3 * i], cases[i].want);
        EXPECT_EQ(got[3 * i + 1], 1) << "array not restored";
        // What went out stayed out: a short write is neither undone nor completed.
        EXPECT_EQ(got[3 * i + 2], cases[i].at < LIMIT ? LIMIT : 0) << "file size";
    }
}

// ---- readers ----------------------------------------------------------------

using ReaderFn = int (*)(int fd, void *a, int n);

// The counterpart of Writer for reads; a failure again gives -1 for transfers of single bytes and
// 0 for wider elements.
struct Reader {
    const char *name;
    ReaderFn read;
    int elsize;
    int on_failure;  // the result when the read call fails
};

const Reader readers[] = {
    {"read_bytes", [](int fd, void *a, int n) { return read_bytes(fd, a, n); }, 1, -1},
    {"read_block 1", [](int fd, void *a, int n) { return read_block(fd, a, n, 1); }, 1, -1},
    {"read_block 2", [](int fd, void *a, int n) { return read_block(fd, a, n, 2); }, 2, 0},
    {"read_block 4", [](int fd, void *a, int n) { return read_block(fd, a, n, 4); }, 4, 0},
    {"read_int2_array", [](int fd, void *a, int n) { return read_int2_array(fd, static_cast<short *>(a), n); }, 2, 0},
    {"read_uint2_array",
     [](int fd, void *a, int n) { return read_uint2_array(fd, static_cast<unsigned short *>(a), n); }, 2, 0},
    {"read_int4_array", [](int fd, void *a, int n) { return read_int4_array(fd, static_cast<int *>(a), n); }, 4, 0},
    {"read_float4_array", [](int fd, void *a, int n) { return read_float4_array(fd, static_cast<float *>(a), n); }, 4,
     0},
};

// An unknown name is reported as a failure, and the first reader is returned so that the caller
// still has a valid reference to go on with.
const Reader &reader_named(const std::string &name) {
    for (const Reader &r : readers)
        if (name == r.name) return r;
    ADD_FAILURE() << "no reader " << name;
    return readers[0];
}

// Reads of n elements from a file that holds file_bytes bytes (1, 2, 3, ...).
TEST(Binio, ReadsConvertOnlyWhatTheyMay) {
    // The columns want and converted differ on purpose. The array readers convert the whole
    // elements that arrived, while read_block converts only a complete block: 8 of 12 bytes count
    // as 2 elements but stay in file order.
    const struct {
        const char *reader;
        int n;
        int file_bytes;
        int want;       // the result
        int converted;  // elements in host order afterwards
    } cases[] = {
        {"read_int4_array", 3, 10, 2, 2},  // the last 2 bytes stay as read
        {"read_float4_array", 3, 10, 2, 2}, {"read_int2_array", 3, 5, 2, 2}, {"read_uint2_array", 3, 5, 2, 2},
        {"read_int4_array", 3, 3, 0, 0},   // less than one element
        {"read_int4_array", 3, 16, 3, 3},  // takes only what was asked
        {"read_block 4", 3, 8, 2, 0},      // short block: nothing converted
        {"read_block 4", 3, 12, 3, 3},      {"read_block 4", 2, 3, 0, 0},    {"read_block 2", 3, 5, 2, 0},
        {"read_block 2", 3, 6, 3, 3},       {"read_block 1", 3, 2, 2, 0},    {"read_bytes", 8, 5, 5, 0},
    };
    for (const auto &c : cases) {
        const Reader &r = reader_named(c.reader);
        SCOPED_TRACE(std::string(c.reader) + " n=" + std::to_string(c.n) + " of " + std::to_string(c.file_bytes));
        const Bytes content = Counting(static_cast<std::size_t>(c.file_bytes));
        Fd f = file_with(content);
        // The largest request is 12 bytes, so at least half of the buffer must keep the sentinel.
        alignas(8) unsigned char buf[24];
        std::memset(buf, SENTINEL, sizeof buf);
        EXPECT_EQ(r.read(f.fd, buf, c.n), c.want);

        // The bytes that reach the buffer are bounded by the file and by the request: 10 for three
        // ints from 10 bytes, 12 for three ints from 16.
        const int arrived = std::min(c.file_bytes, c.n * r.elsize);
        // The expected buffer is built in the order sentinel, bytes from the file, conversion. For
        // three ints from 10 bytes a little-endian host gets 4 3 2 1 8 7 6 5 9 10 and then
        // sentinels.
        Bytes want(sizeof buf, SENTINEL);
        std::copy(content.begin(), content.begin() + arrived, want.begin());
        to_host(want, c.converted, r.elsize);
        EXPECT_EQ(Bytes(buf, buf + sizeof buf), want);
        // The offset moves by the bytes that arrived, including those of an incomplete last
        // element: 10, not 8.
        EXPECT_EQ(Offset(f.fd), arrived);
    }
}

TEST(Binio, ReadsAtEndFailedEmptyOrNegative) {
    Pipe p;
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        const Bytes content = Counting(12);
        Fd empty = file_with({});
        Fd full = file_with(content);
        // The table is built per reader because two of its expected results are that reader's own
        // failure value. The write end of the pipe stands for a descriptor that cannot be read.
        const struct {
            const char *what;
            int fd;
            int n;
            int want;
        } cases[] = {
            {"at end of file", empty.fd, 3, 0},
            {"failing read", p.write_end.fd, 3, r.on_failure},
            {"n = 0", full.fd, 0, 0},
            {"n = -1", full.fd, -1, r.on_failure},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            unsigned char buf[16];
            std::memset(buf, SENTINEL, sizeof buf);
            EXPECT_EQ(r.read(c.fd, buf, c.n), c.want);
            EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, SENTINEL));
        }
        // The filled file was used with counts of 0 and -1, neither of which may consume a byte.
        EXPECT_EQ(Offset(full.fd), 0);
    }
}

TEST(Binio, SingleReadsNeedAllFourBytes) {
    Pipe p;
    const struct {
        const char *what;
        Bytes content;  // file content, or none for the failing descriptor
        bool failing;
        int want;
    } cases[] = {
        {"end of file", {}, false, 0},
        {"3 bytes", {0x3F, 0x80, 0x00}, false, 0},
        {"failing read", {}, true, 0},
        {"4 bytes", {0x3F, 0x80, 0x00, 0x00}, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The int and the float reader go through the same cases and are compared by bit pattern.
        for (bool as_float : {false, true}) {
            Fd f = file_with(c.content);
            const int fd = c.failing ? p.write_end.fd : f.fd;
            // A recognisable pattern that is an ordinary number as int and as float, so an
            // unsuccessful read that stores something is noticed.
            const std::uint32_t before = 0x5A5A5A5Au;
            std::uint32_t got = before;
            if (as_float) {
                float v = std::bit_cast<float>(before);
                EXPECT_EQ(read_float4(fd, &v), c.want);
                got = std::bit_cast<std::uint32_t>(v);
            } else {
                int v = static_cast<int>(before);
                EXPECT_EQ(read_int4(fd, &v), c.want);
                got = static_cast<std::uint32_t>(v);
            }
            // The same four bytes give 0x3F800000 both ways, which is 1.0 as a float and
            // 1065353216 as an int. After an incomplete or failed read the variable must keep its
            // earlier value.
            EXPECT_EQ(got, c.want ? 0x3F800000u : before) << (as_float ? "float" : "int");
            // An incomplete value is still consumed, so after the 3-byte file the offset is 3. The
            // failing case does not use f.
            if (!c.failing) {
                EXPECT_EQ(Offset(f.fd), static_cast<off_t>(c.content.size()));
            }
        }
    }
}

// ---- a bad element size ends the process -------------------------------------

TEST(Binio, BadElementSizeAbortsWithItsMessage) {
    const struct {
        bool reading;
        int elsize;
        const char *message;
    } cases[] = {
        {false, 3, "Fatal error in write_block(): bad elsize (3)\n"},
        {true, 8, "Fatal error in read_block(): bad elsize (8)\n"},
        {true, 0, "Fatal error in read_block(): bad elsize (0)\n"},
        {false, -2, "Fatal error in write_block(): bad elsize (-2)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The file to be read holds more than a request could take, so an unmoved offset shows
        // that the size was rejected before the read and not that there was nothing to read.
        Fd f = file_with(c.reading ? Counting(32) : Bytes{});
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        // Unflushed text would be copied into the child and could arrive in the pipe ahead of the
        // message, which is compared exactly.
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The message is expected on standard output, so that is what leads into the pipe.
            dup2(out[1], STDOUT_FILENO);
            unsigned char buf[32] = {};
            if (c.reading)
                read_block(f.fd, buf, 2, c.elsize);
            else
                write_block(f.fd, buf, 2, c.elsize);
            // Reached when the operation returns in spite of the bad size; the normal exit then
            // fails the check for SIGABRT in the parent.
            _exit(0);
        }
        // Without this the parent's own write end would keep the pipe open and the loop below
        // would not end.
        close(out[1]);
        std::string text;
        char chunk[256];
        ssize_t r;
        while ((r = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(r));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
        EXPECT_EQ(text, c.message);
        // Nothing was transferred (the child shares this file's offset).
        EXPECT_EQ(Offset(f.fd), 0);
        EXPECT_EQ(Contents(f.fd).size(), c.reading ? 32u : 0u);
    }
}

}  // namespace

// The conversions to file order of 2- and 4-byte elements, of every length
// around the vector widths, apart and in place, against reversing the bytes
// of each element one by one (a little-endian host; ctest runs this with the
// vector loops and with the plain ones).
TEST(Binio, ConversionToFileOrderReversesEachElement) {
    for (int elsize : {2, 4})
        for (std::size_t n = 0; n <= 100; ++n) {
            SCOPED_TRACE(std::to_string(elsize) + " x " + std::to_string(n));
            // One byte more than the elements need follows them in each array, so writing past the
            // end shows, and the arrays are not empty even for n = 0.
            std::vector<unsigned char> src(n * elsize + 1), want(src.size()), apart(src.size(), 0xEE);
            // The odd factor 37 keeps the values distinct within 256 bytes, so a byte taken from
            // the wrong place is noticed.
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
            want = src;
            for (std::size_t i = 0; i < n; ++i)
                std::reverse(want.begin() + static_cast<std::ptrdiff_t>(i * elsize),
                             want.begin() + static_cast<std::ptrdiff_t>((i + 1) * elsize));
            // The extra byte is a guard and no part of the conversion: it is 0xEE in the expected
            // result, in the separate destination and in the in-place copy, and must stay so.
            want.back() = 0xEE;
            // Apart, from an odd address so that nothing is aligned.
            std::vector<unsigned char> odd(src.size() + 1);
            std::copy(src.begin(), src.end(), odd.begin() + 1);
            // The count passed is in elements, not bytes; the element size is fixed by the
            // function chosen.
            if (elsize == 2)
                copy_to_file_order16(odd.data() + 1, apart.data(), n);
            else
                copy_to_file_order32(odd.data() + 1, apart.data(), n);
            EXPECT_TRUE(apart == want);
            // With source and destination equal, each element has to be read before its place is
            // overwritten.
            std::vector<unsigned char> in_place = src;
            in_place.back() = 0xEE;
            if (elsize == 2)
                copy_to_file_order16(in_place.data(), in_place.data(), n);
            else
                copy_to_file_order32(in_place.data(), in_place.data(), n);
            EXPECT_TRUE(in_place == want);
        }
}
