/*
 * Receives raw datagrams on a set of sockets, one per configured address and all on the same port,
 * and hands the leading bytes and source of each to a callback. Addresses, port and receiver are
 * set before the sockets are opened; serveDatagrams then polls the whole set together with a wake
 * descriptor. When a read fails, the set is closed and opened anew, and the loop goes on with the
 * new descriptors.
 */
#include "fwork/RawDgramListenInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "fwork/NetProcess.h"
#include "fwork/QvSocket.h"
#include "util/Dprintf.h"

RawDgramListenInfo::RawDgramListenInfo() {}

RawDgramListenInfo::~RawDgramListenInfo() {
    // The thread first: it uses the sockets and the callback.
    stopThreads();
    close();
}

// Replaces the earlier list and takes effect at the next openSocket. If no text is valid the list
// stays empty, and openSocket then uses the base class's address.
void RawDgramListenInfo::setAddresses(const std::vector<string>& addresses, int family) {
    bind_addresses.clear();
    for (const string& text : addresses) {
        struct sockaddr_storage at;
        memset(&at, 0, sizeof(at));
        at.ss_family = family;
        void* raw = family == AF_INET6 ? (void*)&reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_addr
                                       : (void*)&reinterpret_cast<struct sockaddr_in*>(&at)->sin_addr;
        if (inet_pton(family, text.c_str(), raw) != 1) {
            dprintfx(D_ALWAYS, "%s: %s is no address to listen on for %s.\n", __PRETTY_FUNCTION__, text.c_str(),
                     service().c_str());
            continue;
        }
        bind_addresses.push_back(at);
    }
}

// Longer datagrams are cut: with 8 bytes, "to b: longer" arrives as "to b: lo". Call this before
// serving starts, because serveDatagrams sizes its buffer once but reads max_bytes each time.
void RawDgramListenInfo::setReceiver(size_t bytes, Receiver r) {
    max_bytes = bytes;
    receiver = r;
}

// Opens all the sockets or none: one failure closes those already open and returns -1 with errno
// set. Closing first lets reopen use it as well.
int RawDgramListenInfo::openSocket(int type) {
    close();
    if (bind_addresses.empty()) {
        // The process's own machine address, as any internet listener.
        if (InetListenInfo::openSocket(type) != 0) return -1;
        // The base class's socket moves into the list, so that serving and closing deal with one
        // list and the socket has one owner.
        sockets.push_back(socket);
        socket = nullptr;
        return 0;
    }
    int port = this->port() > 0 ? this->port() : 0;
    // Each address is a copy, so the port written into it does not change bind_addresses.
    for (struct sockaddr_storage at : bind_addresses) {
        socklen_t length = at.ss_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
        if (at.ss_family == AF_INET6) reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = htons(port);
        else reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = htons(port);
        QvSocket* s = new QvSocket(at.ss_family, type);
        if (!s->ok() || s->bind(reinterpret_cast<struct sockaddr*>(&at), length) != 0) {
            int saved = errno;
            dprintfx(D_ALWAYS, "%s: Cannot listen on %s port %d (%s): %s.\n", __PRETTY_FUNCTION__,
                     QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&at)).c_str(), port,
                     service().c_str(), strerror(saved));
            delete s;
            close();
            errno = saved;
            return -1;
        }
        // With port 0 the kernel picks one for the first address, say 40001, and the remaining
        // addresses must then bind 40001 too.
        if (port == 0) port = s->localPort();
        sockets.push_back(s);
        dprintfx(D_FULLDEBUG, "%s: Listening on %s port %d (%s).\n", __PRETTY_FUNCTION__,
                 QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&at)).c_str(), port, service().c_str());
    }
    // Keeping the chosen port makes a later reopen ask for the same one.
    setPort(port);
    _id = "port ";
    _id += port;
    return 0;
}

void RawDgramListenInfo::close() {
    for (QvSocket* s : sockets) {
        s->close();
        delete s;
    }
    sockets.clear();
    ListenInfo::close();
}

bool RawDgramListenInfo::reopen(int failed_fd, int error) {
    dprintfx(D_ALWAYS, "%s: recvfrom() on %s (descriptor %d) failed: %s. The sockets are opened again.\n",
             __PRETTY_FUNCTION__, _id.c_str(), failed_fd, strerror(error));
    int rc = openSocket(SOCK_DGRAM);
    // A failure that left errno at 0 is reported as -1, since 0 means success.
    int reported = rc == 0 ? 0 : (errno ? errno : -1);
    if (NetProcess::theNetProcess) NetProcess::theNetProcess->handleOpenReturn(reported);
    return rc == 0;
}

void RawDgramListenInfo::serveDatagrams() {
    std::vector<char> buffer(max_bytes > 0 ? max_bytes : 1);
    int wake = wakeDescriptor();
    while (!sockets.empty() && !stopping()) {
        // Built again each round because reopen may have replaced the sockets. Entry i belongs to
        // sockets[i], and the wake descriptor comes last.
        std::vector<struct pollfd> watched;
        for (QvSocket* s : sockets) watched.push_back({s->descriptor(), POLLIN, 0});
        if (wake >= 0) watched.push_back({wake, POLLIN, 0});
        int n = poll(watched.data(), watched.size(), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the sockets, so a wake ends the loop even while datagrams are waiting.
        if (wake >= 0 && (watched.back().revents & POLLIN)) return;
        if (stopping()) return;
        for (size_t i = 0; i < sockets.size(); i++) {
            // Error events also lead to recvfrom, which yields the errno for reopen; skipping them
            // would make poll return at once again and again.
            if ((watched[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
            struct sockaddr_storage from;
            socklen_t from_length = sizeof(from);
            memset(&from, 0, sizeof(from));
            memset(buffer.data(), 0, buffer.size());
            // A datagram reported by poll may be gone by now, and a blocking read would then hold
            // up the other sockets.
            ssize_t got = recvfrom(watched[i].fd, buffer.data(), max_bytes, MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&from), &from_length);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                if (!reopen(watched[i].fd, errno)) return;
                break;  // the descriptors polled are gone
            }
            if (stopping()) return;
            // The bytes and the address are valid only during the call, as the next datagram
            // reuses the buffer.
            if (receiver) receiver(buffer.data(), (size_t)got, reinterpret_cast<struct sockaddr*>(&from), from_length);
        }
    }
}
