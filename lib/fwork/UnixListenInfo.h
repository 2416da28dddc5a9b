// A listener on a Unix-domain socket file (stream or datagram). The socket
// file is made at its path and given to its owner when one is set; it is
// removed when the listener closes. Its peers are processes of this machine,
// so their transactions are counted against the process's own machine.
#ifndef QV_FWORK_UNIX_LISTEN_INFO_H
#define QV_FWORK_UNIX_LISTEN_INFO_H

#include <sys/types.h>

#include "fwork/ListenInfo.h"

class UnixListenInfo : public ListenInfo {
public:
    // No path; owner and group -1 (the socket file keeps the process's).
    UnixListenInfo();
    explicit UnixListenInfo(const char* path);
    ~UnixListenInfo() override;

    const string& path() const { return socket_path; }
    void setPath(const char* path);
    uid_t owner() const { return owner_uid; }
    gid_t group() const { return owner_gid; }
    void setOwner(uid_t uid, gid_t gid) {
        owner_uid = uid;
        owner_gid = gid;
    }

    int openSocket(int type) override;
    // Closes the socket and removes its file.
    void close() override;
    Machine* peerMachine(const struct sockaddr* peer, socklen_t length) override;

private:
    string socket_path;
    uid_t owner_uid = (uid_t)-1;
    gid_t owner_gid = (gid_t)-1;
};

#endif
