// A datagram listener that takes no transactions: it binds one port on
// each address of a list (never the wildcard; without a list the process's
// own machine address, as any InetListenInfo) and hands the first bytes of
// each datagram, at most a given size, with its source address to its
// owner's callback, without header, credential or dispatch. Its open is
// reported through the process's handleOpenReturn like any listener's; a
// receive error closes the sockets and opens them again, that open being
// reported the same way. wakeUpListenThread ends it, so the process's
// wakeUpListenSockets and waitForListenSockets end it with the others.
// Set it up before it is started; the callback runs on its thread.
#ifndef QV_FWORK_RAW_DGRAM_LISTEN_INFO_H
#define QV_FWORK_RAW_DGRAM_LISTEN_INFO_H

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "fwork/InetListenInfo.h"
#include "util/String.h"

class RawDgramListenInfo : public InetListenInfo {
public:
    typedef std::function<void(const char* bytes, size_t length, const struct sockaddr* from, socklen_t from_length)>
        Receiver;

    RawDgramListenInfo();
    ~RawDgramListenInfo() override;

    // The addresses to bind, as text of `family` (AF_INET or AF_INET6).
    // A text that is no address of the family is skipped (logged).
    void setAddresses(const std::vector<string>& addresses, int family);
    // Each datagram's first `max_bytes` bytes go to `receiver`.
    void setReceiver(size_t max_bytes, Receiver receiver);

    // Binds the port on every address: 0, or -1 with errno set (nothing
    // left open). Port 0 takes the first address's free port for all.
    int openSocket(int type) override;
    void close() override;

protected:
    void serveDatagrams() override;

private:
    // A receive failed: the sockets are opened again. False when they
    // could not be (reported through handleOpenReturn).
    bool reopen(int failed_fd, int error);

    std::vector<struct sockaddr_storage> bind_addresses;
    std::vector<QvSocket*> sockets;  // owned; used by the listener's thread only
    size_t max_bytes = 0;
    Receiver receiver;
};

#endif
