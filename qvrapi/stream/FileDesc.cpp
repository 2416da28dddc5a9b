/*
 * Wraps a file descriptor in an object that owns it and closes it on destruction. Construction
 * asks the system once whether the descriptor is a socket, and write uses that answer to choose
 * between plain writing and send. Transfers run inside a BlockingScope and are taken up again when
 * a signal interrupts them. Objects made by open and pipe are close-on-exec and belong to the
 * caller.
 */
#include "fwork/FileDesc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "thread/BlockingScope.h"

namespace {
// Gives the socket type, such as SOCK_STREAM; 0 stands for a non-socket, a bad descriptor or a
// failed query.
int socketTypeOf(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return 0;
    return type;
}
}  // namespace

FileDesc::FileDesc(int fd) : descriptor(fd), socketType(socketTypeOf(fd)) {}

FileDesc::~FileDesc() { close(); }

FileDesc* FileDesc::open(const char* path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return new FileDesc(fd);
}

// As pipe2 orders them, ends[0] is for reading and ends[1] for writing; both stay null on failure.
int FileDesc::pipe(FileDesc* ends[2]) {
    ends[0] = ends[1] = nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    ends[0] = new FileDesc(fds[0]);
    ends[1] = new FileDesc(fds[1]);
    return 0;
}

// A single transfer: it may return fewer bytes than len, and 0 at end of file.
ssize_t FileDesc::read(void* buf, size_t len) {
    BlockingScope blocking;
    ssize_t n;
    do {
        n = ::read(descriptor, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t FileDesc::write(const void* buf, size_t len) {
    if (socketType != 0) return send(buf, len, 0);
    BlockingScope blocking;
    const char* p = static_cast<const char*>(buf);
    size_t left = len;
    while (left > 0) {
        ssize_t n = ::write(descriptor, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // After a short write of 4 bytes out of 10, the next pass offers the remaining 6. An error
        // returns -1 even if earlier passes wrote something.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

ssize_t FileDesc::send(const void* buf, size_t len, int flags) {
    BlockingScope blocking;
    const char* p = static_cast<const char*>(buf);
    size_t left = len;
    while (left > 0) {
        // MSG_NOSIGNAL turns a peer that has gone away into -1 with EPIPE, where SIGPIPE would by
        // default end the process.
        ssize_t n = ::send(descriptor, p, left, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

ssize_t FileDesc::sendto(const void* buf, size_t len, int flags, const struct sockaddr* to,
                         socklen_t tolen) {
    BlockingScope blocking;
    ssize_t n;
    do {
        n = ::sendto(descriptor, buf, len, flags | MSG_NOSIGNAL, to, to ? tolen : 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t FileDesc::recvfrom(void* buf, size_t len, int flags, struct sockaddr* from,
                           socklen_t* fromlen) {
    BlockingScope blocking;
    ssize_t n;
    do {
        n = ::recvfrom(descriptor, buf, len, flags, from, from ? fromlen : nullptr);
    } while (n < 0 && errno == EINTR);
    return n;
}

off_t FileDesc::lseek(off_t offset, int whence) { return ::lseek(descriptor, offset, whence); }

int FileDesc::sync() {
    int rc;
    do {
        rc = ::fsync(descriptor);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int FileDesc::close() {
    if (descriptor < 0) {
        errno = EBADF;
        return -1;
    }
    // A close that fails with EINTR has still released the descriptor on
    // Linux; retrying could close a descriptor another thread just opened.
    int rc = ::close(descriptor);
    // Forgetting the number keeps the destructor from closing it again after an explicit close,
    // when it may already belong to another file.
    descriptor = -1;
    socketType = 0;
    return rc;
}
