/* fail_header_rewrite.c - loaded with LD_PRELOAD into a program that writes
 * one v5d file: the second write that starts at offset 0 of a regular file
 * (the rewrite of the header when the file is closed) fails with EIO, and
 * every other write goes through.  A disk that fails at the last moment. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t count) {
    static ssize_t (*real_write)(int, const void *, size_t);
    static int writes_at_start;
    struct stat st;
    if (!real_write) {
        /* POSIX guarantees that dlsym's object pointer holds a function's
         * address; ISO C has no conversion between the two. */
        void *sym = dlsym(RTLD_NEXT, "write");
        memcpy(&real_write, &sym, sizeof real_write);
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0 && ++writes_at_start == 2) {
        errno = EIO;
        return -1;
    }
    return real_write(fd, buf, count);
}
