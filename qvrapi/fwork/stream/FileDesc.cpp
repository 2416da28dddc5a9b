#include "fwork/FileDesc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "thread/BlockingScope.h"
#include "thread/MonotonicTime.h"
#include "thread/SingleThread.h"

namespace {
int socketTypeOf(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return 0;
    return type;
}

// Calls `io` again while a signal interrupts it; what the last call gave.
template <class Call>
auto retryInterrupted(Call io) -> decltype(io()) {
    decltype(io()) rc;
    do {
        rc = io();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Hands all `len` bytes to `io(p, n)` (one write of up to n bytes at p),
// again after a short write or an interruption: len, or -1 on failure.
template <class Call>
ssize_t writeFully(const void* buf, size_t len, Call io) {
    const char* p = static_cast<const char*>(buf);
    size_t left = len;
    while (left > 0) {
        ssize_t n = io(p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

const size_t KEEP_CONTROL_BYTES = 1 << 20;
}  // namespace

FileDesc::FileDesc(int fd) : descriptor(fd), socketType(socketTypeOf(fd)) {}

FileDesc::~FileDesc() { close(); }

FileDesc* FileDesc::open(const char* path, int flags, int mode) {
    int fd = retryInterrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
    if (fd < 0) return nullptr;
    return new FileDesc(fd);
}

int FileDesc::pipe(FileDesc* ends[2]) {
    ends[0] = ends[1] = nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    ends[0] = new FileDesc(fds[0]);
    ends[1] = new FileDesc(fds[1]);
    return 0;
}

void FileDesc::setDeadline(const timespec& deadline) {
    deadline_at = deadline;
    has_deadline = true;
}

void FileDesc::limitTo(int seconds) {
    if (seconds > 0) setDeadline(plusMs(monotonicNow(), 1000L * seconds));
    else clearDeadline();
}

bool FileDesc::waitReady(short events, bool always) {
    if (!always && !has_deadline && abandon_fd < 0) return true;
    for (;;) {
        struct pollfd p[2] = {{descriptor, events, 0}, {abandon_fd, POLLIN, 0}};
        int timeout = -1;
        if (has_deadline) {
            long left = msUntil(deadline_at);
            timeout = left < 0 ? 0 : (int)(left > 0x7fffffff ? 0x7fffffff : left);
        }
        int n = ::poll(p, abandon_fd >= 0 ? 2 : 1, timeout);
        if (n > 0 && abandon_fd >= 0 && (p[1].revents & POLLIN)) {
            abandoned_wait = true;
            errno = ECONNABORTED;
            return false;
        }
        if (n > 0) return true;  // an error or a hang-up shows in the call that follows
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            if (!has_deadline || msUntil(deadline_at) > 0) continue;
            errno = ETIMEDOUT;
        }
        return false;
    }
}

ssize_t FileDesc::read(void* buf, size_t len) {
    // What has already arrived is taken without giving the control lock up:
    // only a read that has to wait does, so a record that is there costs no
    // turn in the control lock's queue.
    if (socketType == SOCK_STREAM && keptControlBytes < KEEP_CONTROL_BYTES) {
        ssize_t n = retryInterrupted([&] { return ::recv(descriptor, buf, len, MSG_DONTWAIT); });
        if (n > 0) keptControlBytes += (size_t)n;
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    }
    keptControlBytes = 0;
    BlockingScope blocking;
    if (!waitReady(POLLIN)) return -1;
    return retryInterrupted([&] { return ::read(descriptor, buf, len); });
}

ssize_t FileDesc::write(const void* buf, size_t len) {
    if (socketType != 0) return send(buf, len, 0);
    BlockingScope blocking;
    return writeFully(buf, len, [this](const char* p, size_t n) -> ssize_t {
        if (!waitReady(POLLOUT)) return -1;
        return ::write(descriptor, p, n);
    });
}

ssize_t FileDesc::send(const void* buf, size_t len, int flags) {
    // As read: what the socket buffer takes at once goes without giving the
    // control lock up; only the rest waits for room.
    size_t done = 0;
    if (socketType == SOCK_STREAM && keptControlBytes < KEEP_CONTROL_BYTES) {
        ssize_t sent = retryInterrupted(
            [&] { return ::send(descriptor, buf, len, flags | MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (sent > 0) done = (size_t)sent;
        keptControlBytes += done;
        if (done == len) return (ssize_t)len;
    }
    keptControlBytes = 0;
    BlockingScope blocking;
    const char* rest = static_cast<const char*>(buf) + done;
    if (writeFully(rest, len - done, [this, flags](const char* p, size_t n) -> ssize_t {
        if (!has_deadline) return ::send(descriptor, p, n, flags | MSG_NOSIGNAL);
        // Without waiting inside send, which could outlast the deadline:
        // what fits goes now, the rest after the next wait.
        for (;;) {
            if (!waitReady(POLLOUT)) return -1;
            ssize_t sent = ::send(descriptor, p, n, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return sent;
        }
    }) < 0)
        return -1;
    return (ssize_t)len;
}

ssize_t FileDesc::sendto(const void* buf, size_t len, int flags, const struct sockaddr* to,
                         socklen_t tolen) {
    BlockingScope blocking;
    return retryInterrupted(
        [&] { return ::sendto(descriptor, buf, len, flags | MSG_NOSIGNAL, to, to ? tolen : 0); });
}

ssize_t FileDesc::recvfrom(void* buf, size_t len, int flags, struct sockaddr* from,
                           socklen_t* fromlen) {
    BlockingScope blocking;
    return retryInterrupted([&] { return ::recvfrom(descriptor, buf, len, flags, from, from ? fromlen : nullptr); });
}

int FileDesc::receiveDescriptor(void* data, size_t& length) {
    BlockingScope blocking;
    size_t room = length;
    length = 0;
    if (!waitReady(POLLIN)) return -1;
    // Room for one descriptor's message: a sender that passes more gets
    // its extra ones closed below, or cut by the kernel (MSG_CTRUNC).
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct iovec io = {data, room};
    struct msghdr msg = {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got = retryInterrupted([&] { return ::recvmsg(descriptor, &msg, MSG_CMSG_CLOEXEC); });
    if (got < 0) return -1;
    length = (size_t)got;
    int passed = -1;
    int count = 0;
    bool foreign = false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
            foreign = true;
            continue;
        }
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char* at = CMSG_DATA(c);
        for (size_t i = 0; i < n; i++) {
            int fd;
            memcpy(&fd, at + i * sizeof(int), sizeof(int));
            if (count++ == 0) passed = fd;
            else ::close(fd);
        }
    }
    if (count == 1 && !foreign && !(msg.msg_flags & MSG_CTRUNC)) return passed;
    if (passed >= 0) ::close(passed);
    errno = got == 0 && count == 0 ? ECONNRESET : EBADMSG;
    return -1;
}

int FileDesc::peerIds(pid_t* pid, uid_t* uid, gid_t* gid) const {
    struct ucred who = {};
    socklen_t size = sizeof(who);
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &who, &size) != 0) return -1;
    if (pid != nullptr) *pid = who.pid;
    if (uid != nullptr) *uid = who.uid;
    if (gid != nullptr) *gid = who.gid;
    return 0;
}

off_t FileDesc::lseek(off_t offset, int whence) { return ::lseek(descriptor, offset, whence); }

int FileDesc::sync() {
    return retryInterrupted([this] { return ::fsync(descriptor); });
}

void FileDesc::register_fd(void (*callback)(void*), void* argument, bool now) {
    if (descriptor < 0) return;
    watched = true;
    if (now) SingleThread::soon(descriptor, callback, argument);
    else SingleThread::watch(descriptor, callback, argument);
}

int FileDesc::release() {
    int released = descriptor;
    if (watched && descriptor >= 0) SingleThread::unwatch(descriptor);
    watched = false;
    descriptor = -1;
    socketType = 0;
    return released;
}

int FileDesc::close() {
    if (descriptor < 0) {
        errno = EBADF;
        return -1;
    }
    // The loop must not poll a number that may be reused.
    if (watched) SingleThread::unwatch(descriptor);
    watched = false;
    // A close that fails with EINTR has still released the descriptor on
    // Linux; retrying could close a descriptor another thread just opened.
    int rc = ::close(descriptor);
    descriptor = -1;
    socketType = 0;
    return rc;
}
