/*
 * binio.h - big-endian binary transfers on POSIX file descriptors.
 *
 * Every element wider than a byte is big-endian in the file whatever the
 * host.  Each operation makes exactly one read or write system call for its
 * whole transfer; short transfers are neither retried nor completed and show
 * only in the result.  Array writers convert the caller's array to file order
 * in place and restore it before they return, so the array must be writable
 * and must not be used by another thread during the call.  No state, no
 * allocation.
 */
#ifndef BINIO_H
#define BINIO_H

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* BINIO_H */
