/*
 * Makes a socket pair, connects to the socket at `path`, writes the command word and then sends
 * one end of the pair as SCM_RIGHTS ancillary data. A failure at any step closes what was opened
 * and gives -1.
 */
#include "PassedConnection.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvharness {

int passConnection(const std::string& path, int word) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused too, since strcpy also writes the ending
    // NUL.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    strcpy(address.sun_path, path.c_str());
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool sent = socket_fd >= 0 && connect(socket_fd, (struct sockaddr*)&address, sizeof(address)) == 0 &&
                write(socket_fd, &word, sizeof(word)) == (ssize_t)sizeof(word);
    if (sent) {
        unsigned char data[2] = {0, 0};
        struct iovec iov = {data, sizeof(data)};
        char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr message = {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(header), &pair[1], sizeof(int));
        sent = sendmsg(socket_fd, &message, 0) == (ssize_t)sizeof(data);
    }
    if (socket_fd >= 0) close(socket_fd);
    // The message carries its own reference to this end, so closing the local copy does not take
    // it from the receiver, and the kept end can see end of file once the receiver closes.
    close(pair[1]);
    if (!sent) {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

}  // namespace qvharness
