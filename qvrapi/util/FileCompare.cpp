/*
 * Compares two files byte by byte in blocks of 65536, giving 0 for equal contents, 1 for a
 * difference and -1 when either cannot be opened or read.
 */
#include "util/FileCompare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t readFull(int fd, char* buffer, size_t size) {
    // read() may return less than asked before the end of the file. Filling the buffer keeps both
    // files in step; otherwise equal files could differ in block length.
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

}  // namespace

int file_compare(const char* path1, const char* path2, int flag) {
    int open_flags = O_RDONLY | O_CLOEXEC | (flag == 1 ? O_NOFOLLOW : 0);
    int fd1 = open(path1, open_flags);
    if (fd1 < 0) return -1;
    int fd2 = open(path2, open_flags);
    if (fd2 < 0) {
        close(fd1);
        return -1;
    }
    int result = 0;
    char a[65536], b[65536];
    for (;;) {
        ssize_t n1 = readFull(fd1, a, sizeof a);
        ssize_t n2 = readFull(fd2, b, sizeof b);
        if (n1 < 0 || n2 < 0) {
            result = -1;
            break;
        }
        if (n1 != n2 || memcmp(a, b, (size_t)n1) != 0) {
            result = 1;
            break;
        }
        // Both counts are equal here, so zero means both files ended together.
        if (n1 == 0) break;
    }
    close(fd1);
    close(fd2);
    return result;
}
