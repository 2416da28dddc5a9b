// The address family of a machine queue's peer: a Unix-domain socket path or
// an internet port. The values are the system's AF_ numbers.
#ifndef QV_FWORK_SOCKET_FAMILY_H
#define QV_FWORK_SOCKET_FAMILY_H

#include <sys/socket.h>

enum SocketFamily {
    AfUnix = AF_UNIX,
    AfInet = AF_INET,
    AfInet6 = AF_INET6,
};

#endif
