/*
 * binio.h - big-endian binary transfers on POSIX file descriptors.
 *
 * Every element wider than a byte is big-endian in the file whatever the
 * host.  Each operation makes exactly one read or write system call for its
 * whole transfer; short transfers are neither retried nor completed and show
 * only in the result.  Array writers convert the caller's array to file order
 * in place and restore it before they return, so the array must be writable
 * and must not be used by another thread during the call.  No state, no
 * allocation; nothing is printed except the fatal message of the block
 * operations.
 *
 * Counts n are elements, not bytes.  A negative n transfers nothing and makes
 * no system call: it counts as a failed transfer (-1 with errno EINVAL where
 * the raw result is returned, 0 elsewhere).
 *
 * Results:
 *   read_bytes, write_bytes          the read/write call's own result
 *   read_int4, read_float4           1 when exactly 4 bytes arrived, else 0
 *                                    and the destination is left unchanged
 *   write_int4, write_float4         1 when all 4 bytes were written, else 0
 *                                    (a partial word is a failure)
 *   read_*_array, write_*_array      0 when the call returned 0 or less, else
 *                                    bytes transferred / element size; a read
 *                                    converts only the whole elements that
 *                                    arrived, a trailing part stays as read
 *   read_block, write_block          elsize 1: the call's own result;
 *                                    elsize 2 or 4: the call's result / elsize
 *                                    truncated toward zero (a failure gives 0);
 *                                    read_block converts only when all n
 *                                    elements arrived
 * read_block and write_block with an elsize other than 1, 2 or 4 print
 * "Fatal error in read_block(): bad elsize (E)" (or write_block) on standard
 * output, flush standard output alone so that the line is not lost with its
 * buffer, and abort the process: no other file is flushed or closed, and
 * nothing is transferred.
 *
 * flip2 and flip4 always reverse the bytes of each element, whatever the
 * host; source and destination may be the same array.
 */
#ifndef BINIO_H
#define BINIO_H

#include <cstddef>

namespace v5d_internal {

void flip2(const unsigned short *src, unsigned short *dest, int n);
void flip4(const unsigned int *src, unsigned int *dest, int n);

int read_bytes(int fd, void *b, int n);
int write_bytes(int fd, const void *b, int n);

int read_int4(int fd, int *i);
int write_int4(int fd, int i);
int read_float4(int fd, float *f);
int write_float4(int fd, float f);

int read_int2_array(int fd, short *a, int n);
int write_int2_array(int fd, short *a, int n);
int read_uint2_array(int fd, unsigned short *a, int n);
int write_uint2_array(int fd, unsigned short *a, int n);
int read_int4_array(int fd, int *a, int n);
int write_int4_array(int fd, int *a, int n);
int read_float4_array(int fd, float *a, int n);
int write_float4_array(int fd, float *a, int n);

int read_block(int fd, void *data, int n, int elsize);
int write_block(int fd, void *data, int n, int elsize);

/* write_block of elements that are in file order already: nothing is
 * converted, so the data may be read-only and shared. */
int write_block_as_is(int fd, const void *data, int n, int elsize);

/* n 2-byte (4-byte) elements from src to dest converted between host and
 * file order (a byte swap on a little-endian host); dest may be src. */
void copy_to_file_order16(const void *src, void *dest, std::size_t n);
void copy_to_file_order32(const void *src, void *dest, std::size_t n);

/* copy_to_file_order32 into memory that will not be read again soon: dest
 * is written in whole 64-byte lines that bypass the caches (dest must not
 * overlap src), and the stores are fenced before the return.  Only where
 * streaming_file_order32() says so; elsewhere it is copy_to_file_order32. */
bool streaming_file_order32();
void stream_to_file_order32(const void *src, void *dest, std::size_t n);

}  // namespace v5d_internal

#endif /* BINIO_H */
