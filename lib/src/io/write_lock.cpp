// write_lock.cpp - opening a v5d file for writing, with one writer at a time.
//
// Two writers on one file would leave one's header over the other's grids,
// so every file the library opens for writing (created, or opened for
// update) is locked first: an exclusive lock of its open file description
// (F_OFD_SETLK), which conflicts with every other open of the file, in this
// process or another, and ends when the descriptor is closed.  A new file is
// emptied only once the lock is held, so a refused writer changes nothing.
//
// Readers take no lock and are never refused.  Only regular files are
// locked: devices and pipes (/dev/null among them) are shared as before.
// Where the file system cannot lock, writing goes on as without the lock.

#include "v5d_private.h"
#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace v5d_internal;

namespace {

constexpr char kMsgBeingWritten[] = "Error in %s: %s is being written by another process\n";

enum class Lock { Held, Refused, Unavailable };

Lock lock_whole_file(int fd) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end of the file, however long it grows
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return Lock::Held;
    // EAGAIN and EACCES: another open holds a conflicting lock.  Anything
    // else (ENOLCK, EINVAL, EOPNOTSUPP, ...) says the file cannot be locked.
    return errno == EAGAIN || errno == EACCES ? Lock::Refused : Lock::Unavailable;
}

}  // namespace

namespace v5d_internal {

int open_for_writing(const char *filename, int create, const char *who) {
    const int flags = (create ? O_WRONLY | O_CREAT : O_RDWR) | O_CLOEXEC;
    const int fd = open(filename, flags, 0666);
    if (fd < 0) return OPEN_WRITE_FAILED;

    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        return OPEN_WRITE_FAILED;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular && lock_whole_file(fd) == Lock::Refused) {
        v5d_printf(kMsgBeingWritten, who, filename);
        close(fd);
        return OPEN_WRITE_LOCKED;
    }
    // Emptying the file is what opening it with O_TRUNC would have done;
    // devices and pipes are not emptied by that either.
    if (create && regular && st.st_size != 0 && ftruncate(fd, 0) != 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        return OPEN_WRITE_FAILED;
    }
    return fd;
}

}  // namespace v5d_internal
