// util: checked allocation, whole-file reading and a byte printer.
// For the demo's own needs, exhausted memory and unreadable files end the process
// through err(3) with status 1, one line on stderr: "<program>: <message>:
// <strerror(errno)>". The library itself allocates through xmalloc and xcalloc,
// which throw instead, and reads programs' files through read_file, which reports.
#pragma once

#include <cstddef>

// n written as four base-2 digits, most significant first ("0000" .. "1111").
extern const char *const bit_rep[16];

// size new, uninitialised bytes; never null (a null malloc result, size 0 included,
// is fatal: "malloc() of size %ld"). Release with efree.
[[nodiscard]] void *emalloc(size_t size);

// nmemb * size zeroed bytes; never null ("calloc() of size %ld, nmemb %ld", size first).
[[nodiscard]] void *ecalloc(size_t nmemb, size_t size);

// The library's own allocations: emalloc and ecalloc that throw std::bad_alloc
// instead of ending the process, for the public calls to turn into ENOMEM. Size 0
// gives a block of its own. Released with efree.
[[nodiscard]] void *xmalloc(size_t size);
[[nodiscard]] void *xcalloc(size_t nmemb, size_t size);

// For tests: the allocation through xmalloc and xcalloc, counted from now, that
// fails (1: the next one); 0 or less: none does. Counts one thread's calls only.
void util_fail_allocation(long nth);

// Releases a block from emalloc, ecalloc or dump_file; a null pointer is ignored.
void efree(void *ptr);

// Reads the whole file at path into a fresh buffer stored in *buf, followed by one
// zero byte that *buf_len (when buf_len is not null) does not count. The caller owns
// the buffer and releases it with efree. Files of 2^31 bytes or more are fatal.
void dump_file(const char *path, char **buf, int *buf_len);

// dump_file for a caller that handles the failure: 0, or -1 with errno set (the
// open's or read's own, EISDIR for a directory, EINVAL for anything else that is not
// a regular file, EFBIG for 2^31 bytes or more, EIO for a short read) and *buf left
// null. Only regular files are read, by every reader here: a FIFO, device or socket
// is refused at once, without waiting for a writer or for data.
[[nodiscard]] int read_file(const char *path, char **buf, int *buf_len);

// A descriptor open for writing on the regular file at path, created (0666 less the
// umask) or emptied; the caller closes it. -1 with errno set: the open's own (ENXIO
// for a FIFO nobody reads), EISDIR for a directory, EINVAL for anything else that is
// not a regular file. Never waits for a FIFO's reader.
[[nodiscard]] int open_for_writing(const char *path);

// Maps the whole file at path read-only into *str and stores its length in *size
// (neither may be null). The mapping outlives the stream; release it with munmap.
// An empty file is fatal ("mmap() failed"): a mapping of zero bytes is refused.
void map_file(const unsigned char **str, int *size, const char *path);

// Prints byte as eight base-2 digits on stdout, most significant first, no newline.
void print_byte(unsigned char byte);
