// A socket of the framework (internet or Unix domain, stream or datagram)
// with the few calls the listeners and the machine queues make. It owns its
// descriptor through a FileDesc, which streams run on; whoever made the
// QvSocket deletes it, after the streams on it. One thread uses a socket at a
// time, except shutdownBoth(), which another thread may call to end a
// blocked read.
#ifndef QV_FWORK_QV_SOCKET_H
#define QV_FWORK_QV_SOCKET_H

#include <sys/socket.h>
#include <sys/types.h>

#include "util/String.h"

class FileDesc;

class QvSocket {
public:
    // A new unbound socket: family AF_INET, AF_INET6 or AF_UNIX, type
    // SOCK_STREAM or SOCK_DGRAM. ok() is false when it could not be made.
    QvSocket(int family, int type);
    // Takes over a connected descriptor (as accept gives it).
    QvSocket(int family, int type, int fd);
    ~QvSocket();
    QvSocket(const QvSocket&) = delete;
    QvSocket& operator=(const QvSocket&) = delete;

    bool ok() const { return fileDesc() != nullptr; }
    int family() const { return sock_family; }
    int type() const { return sock_type; }
    // The descriptor, null once closed.
    FileDesc* fileDesc() const { return fd; }
    int descriptor() const;

    // Binds an internet socket to `address` (port included; port 0 takes a
    // free one). Stream sockets set SO_REUSEADDR first, so a daemon restarts
    // on its port at once. 0, or -1 with errno set.
    int bind(const struct sockaddr* address, socklen_t length);
    // Binds a Unix socket to `path`. A stale socket file at the path is
    // removed first; any other kind of file there is left alone and the bind
    // fails. With `owner`/`group` not -1 the socket file is given to them.
    int bindUnix(const char* path, uid_t owner = (uid_t)-1, gid_t group = (gid_t)-1);
    int listen(int backlog);
    // Waits for one connection; a new connected socket (the caller deletes
    // it) with the peer's address in `from`, or null with errno set.
    QvSocket* accept(struct sockaddr_storage* from, socklen_t* fromLength);
    // Connects to an internet or Unix address; 0, or -1 with errno set.
    int connect(const struct sockaddr* address, socklen_t length);
    int connectUnix(const char* path);
    // connect, given up after `timeout_ms` (errno ETIMEDOUT); the socket
    // blocks again afterwards. 0, or -1 with errno set.
    int connectWithin(const struct sockaddr* address, socklen_t length, int timeout_ms);

    // The port the socket is bound to (internet families), -1 otherwise.
    int localPort() const;
    // Ends both directions at once (a blocked read or accept returns); the
    // descriptor stays open until close or the destructor.
    void shutdownBoth();
    // Closes the descriptor; 0, or -1 when it was not open.
    int close();

    // Fills a sockaddr_in/sockaddr_in6 from a numeric address text and a
    // port; 0, or -1 when the text is not an address.
    static int inetAddress(const char* text, int port, struct sockaddr_storage* address,
                           socklen_t* length);
    // The numeric text of an address ("127.0.0.1"), without the port.
    static string addressText(const struct sockaddr* address);
    static int addressPort(const struct sockaddr* address);

private:
    int sock_family;
    int sock_type;
    FileDesc* fd;  // owned
};

#endif
