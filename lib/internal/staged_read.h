/*
 * staged_read.h - reading a long run of 32-bit file-order words into
 * memory in host order through a staging buffer, for arrays too large to
 * stay in the caches.
 *
 * The words are read with read() from the descriptor's current position,
 * in file order, in pieces of a quarter of a core's second-level cache, and
 * are put into host order on the way to the array with stores that bypass
 * the caches.  Where the process may run on two processors or more, one
 * thread of its own makes the reads while the calling thread converts the
 * piece before; no thread outlives the call.
 *
 * Results: 1 when every byte arrived; 0 when a read came short or failed:
 * the array then holds the converted pieces before it and, of the piece
 * that came short, the bytes that arrived as read, and errno is the failed
 * read's; -1 when no staging could be had (nothing was read, the position
 * is unchanged).  Nothing is printed.
 */
#ifndef V5D_STAGED_READ_H
#define V5D_STAGED_READ_H

#include <cstddef>

namespace v5d_internal {

/* Whether this host reads through staging at all: a little-endian one with
 * the vector loops (see cpu_features.h). */
bool staged_reads_available();

int read_words_staged(int fd, void *out, std::size_t bytes);

}  // namespace v5d_internal

#endif /* V5D_STAGED_READ_H */
