/*
 * Owns one socket descriptor and carries it through its life: creation, binding, listening,
 * accepting or connecting, and closing; static helpers convert numeric addresses. The descriptor
 * sits in a FileDesc, and fd is null after a failed creation or after close(), so each call tests
 * it first. A server calls bind or bindUnix, then listen, then accept, which returns a new
 * QvSocket that the caller must delete. Waits in accept and the connects are made inside a
 * BlockingScope and resumed after a signal.
 */
#include "fwork/QvSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fwork/FileDesc.h"
#include "thread/BlockingScope.h"
#include "thread/MonotonicTime.h"

namespace {

// `at` names the socket file `path`; false (errno ENAMETOOLONG) for a null
// path or one the address cannot hold with its terminating NUL.
bool unixAddress(const char* path, struct sockaddr_un& at) {
    at = {};
    at.sun_family = AF_UNIX;
    // On Linux sun_path has 108 bytes, so a path of 107 characters fits and one of 108 is refused.
    // The strcpy below relies on this test.
    if (path == nullptr || strlen(path) >= sizeof(at.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    strcpy(at.sun_path, path);
    return true;
}

// A request and its reply go out a record at a time, often in several
// writes: without this the last write of a record waits for the peer's
// delayed acknowledgement of the one before it. The bytes do not change.
void sendWithoutDelay(int s, int family, int type) {
    if (s < 0 || type != SOCK_STREAM || (family != AF_INET && family != AF_INET6)) return;
    int on = 1;
    // The result is ignored because a refusal costs only speed, not correctness.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace

QvSocket::QvSocket(int family, int type) : sock_family(family), sock_type(type), fd(nullptr) {
    // When socket() fails, nothing after it touches errno, so the caller can still read the
    // reason.
    int s = ::socket(family, type | SOCK_CLOEXEC, 0);
    sendWithoutDelay(s, family, type);
    if (s >= 0) fd = new FileDesc(s);
}

// Takes over a descriptor that is already open and sets no options on it, which is why accept sets
// them before coming here.
QvSocket::QvSocket(int family, int type, int descriptor)
    : sock_family(family), sock_type(type),
      fd(descriptor >= 0 ? new FileDesc(descriptor) : nullptr) {}

QvSocket::~QvSocket() { delete fd; }

int QvSocket::descriptor() const { return fd ? fd->fd() : -1; }

int QvSocket::bind(const struct sockaddr* address, socklen_t length) {
    if (!fd) {
        errno = EBADF;
        return -1;
    }
    // For streams this lets a restarted server bind while old connections linger in TIME_WAIT.
    // Datagram sockets are left out because on Linux the option would let two of them share a
    // port.
    if (sock_type == SOCK_STREAM) {
        int on = 1;
        setsockopt(fd->fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    return ::bind(fd->fd(), address, length);
}

int QvSocket::bindUnix(const char* path, uid_t owner, gid_t group) {
    if (!fd) {
        errno = EBADF;
        return -1;
    }
    struct sockaddr_un at;
    if (!unixAddress(path, at)) return -1;
    // Only a socket left behind by an earlier run is removed: the path comes
    // from the configuration and must never cost an unrelated file.
    struct stat st;
    // lstat does not follow links, so a symbolic link stays even if it leads to a socket, and the
    // bind then fails.
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
    if (::bind(fd->fd(), reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0) return -1;
    // An id of -1 leaves that owner or group as it is; with both -1 there is nothing to change. If
    // lchown fails, the new socket file is removed so that none stays with the wrong owner.
    if ((owner != (uid_t)-1 || group != (gid_t)-1) && lchown(path, owner, group) != 0) {
        int saved = errno;
        unlink(path);
        errno = saved;
        return -1;
    }
    return 0;
}

int QvSocket::listen(int backlog) {
    if (!fd) {
        errno = EBADF;
        return -1;
    }
    return ::listen(fd->fd(), backlog);
}

// With a null from, the peer address goes to a scratch buffer and fromLength is not used;
// otherwise fromLength must not be null.
QvSocket* QvSocket::accept(struct sockaddr_storage* from, socklen_t* fromLength) {
    if (!fd) {
        errno = EBADF;
        return nullptr;
    }
    struct sockaddr_storage scratch;
    socklen_t scratchLength = sizeof(scratch);
    if (from == nullptr) {
        from = &scratch;
        fromLength = &scratchLength;
    }
    *fromLength = sizeof(*from);
    int s;
    {
        BlockingScope blocking;
        do {
            s = ::accept4(fd->fd(), reinterpret_cast<struct sockaddr*>(from), fromLength,
                          SOCK_CLOEXEC);
        } while (s < 0 && errno == EINTR);
    }
    if (s < 0) return nullptr;
    sendWithoutDelay(s, sock_family, sock_type);
    return new QvSocket(sock_family, sock_type, s);
}

int QvSocket::connect(const struct sockaddr* address, socklen_t length) {
    if (!fd) {
        errno = EBADF;
        return -1;
    }
    BlockingScope blocking;
    int rc;
    do {
        rc = ::connect(fd->fd(), address, length);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Makes the socket non-blocking for the attempt, polls for its end, and restores the old flags on
// every path after the switch. A timeout of zero or less allows no waiting time.
int QvSocket::connectWithin(const struct sockaddr* address, socklen_t length, int timeout_ms) {
    if (!fd) {
        errno = EBADF;
        return -1;
    }
    int flags = fcntl(fd->fd(), F_GETFL);
    if (flags < 0 || fcntl(fd->fd(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    BlockingScope blocking;
    int rc = ::connect(fd->fd(), address, length);
    // An interrupted connect goes on in the kernel, so it is awaited like one in progress. Other
    // errors are final.
    if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        // The deadline is fixed once: after a signal 200 ms into a 500 ms timeout, the next poll
        // gets about 300 ms, not 500 again.
        timespec deadline = plusMs(monotonicNow(), timeout_ms > 0 ? timeout_ms : 0);
        struct pollfd p = {fd->fd(), POLLOUT, 0};
        int ready;
        do {
            ready = poll(&p, 1, (int)msUntil(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            // The attempt itself is not cancelled, so the kernel may go on with it until the
            // socket is closed.
            errno = ETIMEDOUT;
            rc = -1;
        } else if (ready > 0) {
            // Being writable only shows that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            int error = 0;
            socklen_t size = sizeof(error);
            if (getsockopt(fd->fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            errno = error;
            rc = error == 0 ? 0 : -1;
        } else {
            rc = -1;
        }
    }
    // Restoring the flags could overwrite the errno that explains rc.
    int saved = errno;
    fcntl(fd->fd(), F_SETFL, flags);
    errno = saved;
    return rc;
}

int QvSocket::connectUnix(const char* path) {
    struct sockaddr_un at;
    if (!unixAddress(path, at)) return -1;
    return connect(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
}

// After a bind to port 0 this gives the port the kernel chose.
int QvSocket::localPort() const {
    if (!fd || (sock_family != AF_INET && sock_family != AF_INET6)) return -1;
    struct sockaddr_storage at;
    socklen_t length = sizeof(at);
    if (getsockname(fd->fd(), reinterpret_cast<struct sockaddr*>(&at), &length) != 0) return -1;
    return addressPort(reinterpret_cast<struct sockaddr*>(&at));
}

// The descriptor stays open, so a thread blocked reading it wakes while its number cannot yet be
// reused for another file.
void QvSocket::shutdownBoth() {
    if (fd) ::shutdown(fd->fd(), SHUT_RDWR);
}

int QvSocket::close() {
    if (!fd) return -1;
    delete fd;
    fd = nullptr;
    return 0;
}

// Accepts numeric addresses only, trying IPv4 before IPv6. On -1 the length is not written. The
// port is cut to 16 bits, so it must lie within 0 to 65535.
int QvSocket::inetAddress(const char* text, int port, struct sockaddr_storage* address,
                          socklen_t* length) {
    memset(address, 0, sizeof(*address));
    if (text == nullptr) return -1;
    struct sockaddr_in* v4 = reinterpret_cast<struct sockaddr_in*>(address);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        *length = sizeof(*v4);
        return 0;
    }
    struct sockaddr_in6* v6 = reinterpret_cast<struct sockaddr_in6*>(address);
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        *length = sizeof(*v6);
        return 0;
    }
    return -1;
}

string QvSocket::addressText(const struct sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return string();
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr, text,
                  sizeof(text));
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_addr,
                  text, sizeof(text));
    }
    return string(text);
}

// Returns the port in host byte order, or -1 for null and for families without a port, such as
// AF_UNIX.
int QvSocket::addressPort(const struct sockaddr* address) {
    if (address == nullptr) return -1;
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const struct sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_port);
    return -1;
}
