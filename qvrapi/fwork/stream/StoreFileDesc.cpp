/*
 * Writes a file through a StoreFiles object at an offset kept here, so that successive writes
 * follow one another without relying on the descriptor's own position. Opening chooses the first
 * offset, and each pwrite moves it on by what was written. Calls interrupted by a signal are
 * repeated.
 */
#include "fwork/StoreFileDesc.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/StoreFiles.h"

StoreFileDesc::StoreFileDesc(StoreFiles* files_, int fd, off_t start)
    : FileDesc(fd), files(files_), offset(start) {}

StoreFileDesc* StoreFileDesc::open(StoreFiles* files, const char* path, int flags, int mode) {
    int fd;
    do {
        fd = files->open(path, flags | O_CLOEXEC, (mode_t)mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    off_t start = 0;
    struct stat st;
    // pwrite needs an explicit position, so appending to a 100-byte file starts at 100.
    if ((flags & O_APPEND) != 0 && fstat(fd, &st) == 0) start = st.st_size;
    return new StoreFileDesc(files, fd, start);
}

ssize_t StoreFileDesc::write(const void* buf, size_t len) {
    const char* at = static_cast<const char*>(buf);
    size_t left = len;
    while (left > 0) {
        ssize_t n = files->pwrite(fd(), at, left, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A pwrite that returns 0 sets no errno, so the caller is given EIO.
            if (n == 0) errno = EIO;
            return -1;
        }
        at += n;
        left -= (size_t)n;
        offset += n;
    }
    return (ssize_t)len;
}

int StoreFileDesc::fsync() {
    int rc;
    do {
        rc = files->fsync(fd());
    } while (rc < 0 && errno == EINTR);
    return rc;
}
