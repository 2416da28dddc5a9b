/*
 * Listens on a Unix socket at a file system path: setPath stores the path, openSocket binds there,
 * and close removes the file.
 */
#include "fwork/UnixListenInfo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fwork/NetProcess.h"
#include "fwork/QvSocket.h"
#include "util/Dprintf.h"

UnixListenInfo::UnixListenInfo() {}

UnixListenInfo::UnixListenInfo(const char* path) { setPath(path); }

// Closing here matters: once the base destructor runs, this class's close, which unlinks the path,
// is out of reach.
UnixListenInfo::~UnixListenInfo() {
    stopThreads();
    close();
}

void UnixListenInfo::setPath(const char* path) {
    socket_path = path;
    _id = "path ";
    _id += socket_path;
}

int UnixListenInfo::openSocket(int type) {
    if (socket_path.empty()) {
        errno = EINVAL;
        return -1;
    }
    QvSocket* s = new QvSocket(AF_UNIX, type);
    int rc = s->ok() ? s->bindUnix(socket_path.c_str(), owner_uid, owner_gid) : -1;
    if (rc == 0 && type == SOCK_STREAM) rc = s->listen(128);
    if (rc != 0) {
        // Logging and the delete may change errno, so the caller's value is saved first.
        int saved = errno;
        dprintfx(D_ALWAYS, "%s: Cannot listen on %s: %s.\n", __PRETTY_FUNCTION__,
                 socket_path.c_str(), strerror(saved));
        delete s;
        errno = saved;
        return -1;
    }
    socket = s;
    return 0;
}

void UnixListenInfo::close() {
    if (socket == nullptr) return;
    ListenInfo::close();
    unlink(socket_path.c_str());
}

// A Unix socket's peer runs on this host, so its address is ignored.
Machine* UnixListenInfo::peerMachine(const struct sockaddr*, socklen_t) {
    return NetProcess::localMachine();
}
