// util: the services every other unit leans on, with one failure policy: end the
// process with a one-line diagnostic. Callers never test for failure, so nothing
// here returns an error value. Owns no state; never touches GL, SDL or fonts.
#include "util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <err.h>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const bit_rep[16] = {
    "0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
    "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111",
};

void *emalloc(size_t size)
{
    void *p = malloc(size);
    if (p == nullptr)
        err(1, "malloc() of size %ld", static_cast<long>(size));
    return p;
}

void *ecalloc(size_t nmemb, size_t size)
{
    void *p = calloc(nmemb, size);
    if (p == nullptr)
        err(1, "calloc() of size %ld, nmemb %ld", static_cast<long>(size),
            static_cast<long>(nmemb));
    return p;
}

namespace {
long failing_allocation = 0; // the one xmalloc or xcalloc fails, counted down; 0: none
}

void util_fail_allocation(long nth)
{
    failing_allocation = nth > 0 ? nth : 0;
}

static bool injected_failure()
{
    return failing_allocation > 0 && --failing_allocation == 0;
}

void *xmalloc(size_t size)
{
    void *p = injected_failure() ? nullptr : malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void *xcalloc(size_t nmemb, size_t size)
{
    void *p = injected_failure() ? nullptr : calloc(nmemb == 0 ? 1 : nmemb, size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void efree(void *ptr)
{
    free(ptr);
}

// A regular file's descriptor, or -1 with errno EISDIR for a directory and EINVAL
// for anything else: a directory cannot be read whole, and a FIFO or device would
// block a read (or, opened without O_NONBLOCK, the open itself) for as long as
// nobody writes to it.
static int regular_or_refused(int fd)
{
    if (fd < 0)
        return -1;
    struct stat st;
    int why = 0;
    if (fstat(fd, &st) != 0)
        why = errno;
    else if (S_ISREG(st.st_mode))
        return fd;
    else
        why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = why;
    return -1;
}

static FILE *try_open(const char *path)
{
    const int fd = regular_or_refused(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        const int why = errno;
        close(fd);
        errno = why;
    }
    return f;
}

int open_for_writing(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Emptied only once it is known to be a regular file.
    const int fd = regular_or_refused(open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        const int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

static FILE *open_file(const char *path)
{
    FILE *f = try_open(path);
    if (f == nullptr)
        err(1, "Cannot open file %s", path);
    return f;
}

// The end offset of the stream's descriptor as an int length; -1 when the seek
// fails, -2 (errno EFBIG) when the offset is beyond INT_MAX and would wrap.
static int file_length(FILE *f)
{
    off_t end = lseek(fileno(f), 0, SEEK_END);
    if (end > INT_MAX) {
        errno = EFBIG;
        return -2;
    }
    return static_cast<int>(end);
}

// How reading a whole file ended; dump_file words each failure its own way.
enum class read_result { done, no_open, too_big, no_seek, short_read, no_close };

static read_result read_whole(const char *path, char **buf, int *buf_len, FILE **stream)
{
    FILE *f = try_open(path);
    *stream = f;
    if (f == nullptr)
        return read_result::no_open;
    *buf_len = file_length(f);
    if (*buf_len == -2)
        return read_result::too_big;
    // The stream goes back to the start before the length is judged, so errno at a
    // failed seek is whatever both calls left.
    rewind(f);
    if (*buf_len == -1)
        return read_result::no_seek;
    size_t len = static_cast<size_t>(*buf_len);
    *buf = static_cast<char *>(emalloc(len + 1));
    if (fread(*buf, 1, len, f) != len)
        return read_result::short_read;
    (*buf)[len] = '\0';
    *stream = nullptr;
    return fclose(f) == 0 ? read_result::done : read_result::no_close;
}

void dump_file(const char *path, char **buf, int *buf_len)
{
    if (path == nullptr) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    if (buf == nullptr) {
        errno = EINVAL;
        err(1, "No buffer specified");
    }
    int local_len;
    if (buf_len == nullptr)
        buf_len = &local_len;
    FILE *f = nullptr;
    switch (read_whole(path, buf, buf_len, &f)) {
    case read_result::done: return;
    case read_result::no_open: err(1, "Cannot open file %s", path);
    case read_result::too_big: err(1, "File %s is 2^31 bytes or more", path);
    case read_result::no_seek: err(1, "lseek() failed");
    case read_result::short_read: {
        const char *why = ferror(f) ? "stream error" : feof(f) ? "EOF reached" : "unknown error";
        err(1, "fread() returned short %s", why);
    }
    case read_result::no_close: err(1, "Error closing file");
    }
}

int read_file(const char *path, char **buf, int *buf_len)
{
    if (path == nullptr || buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int local_len;
    if (buf_len == nullptr)
        buf_len = &local_len;
    *buf = nullptr;
    FILE *f = nullptr;
    const read_result r = read_whole(path, buf, buf_len, &f);
    if (r == read_result::done)
        return 0;
    const int saved = r == read_result::short_read ? EIO : errno;
    if (f != nullptr)
        fclose(f);
    efree(*buf);
    *buf = nullptr;
    errno = saved;
    return -1;
}

void map_file(const unsigned char **str, int *size, const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    FILE *f = open_file(path);
    *size = file_length(f);
    if (*size == -2)
        err(1, "File %s is 2^31 bytes or more", path);
    if (*size == -1)
        err(1, "lseek() failed");
    void *m = mmap(nullptr, static_cast<size_t>(*size), PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (m == MAP_FAILED)
        err(1, "mmap() failed");
    *str = static_cast<const unsigned char *>(m);
    if (fclose(f) != 0)
        err(1, "Error closing file");
}

void print_byte(unsigned char byte)
{
    printf("%s%s", bit_rep[byte >> 4], bit_rep[byte & 0x0f]);
}
