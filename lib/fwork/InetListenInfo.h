// A listener on an internet port (TCP or UDP). It binds the address it is
// given, or else its process's own machine address, and never the wildcard
// address, so several machines can listen on one host (loopback tests). Owned
// like any ListenInfo; the address buffer is its own (malloc'd).
#ifndef QV_FWORK_INET_LISTEN_INFO_H
#define QV_FWORK_INET_LISTEN_INFO_H

#include <sys/socket.h>

#include "fwork/ListenInfo.h"

class InetListenInfo : public ListenInfo {
public:
    // No port (-1) and no address yet.
    InetListenInfo();
    explicit InetListenInfo(int port, const char* service = nullptr);
    ~InetListenInfo() override;

    // The port to listen on: 0 takes a free one, which port() then gives
    // once the socket is open; -1 is none (the listener does not start).
    int port() const { return listen_port; }
    void setPort(int port) { listen_port = port; }
    const string& service() const { return service_name; }
    void setService(const char* service) { service_name = service; }
    // The address to bind (its port is ignored); without one the process's
    // own machine address is taken when the socket is opened.
    void setAddress(const struct sockaddr* address, socklen_t length);
    const struct sockaddr* address() const {
        return reinterpret_cast<const struct sockaddr*>(address_buffer);
    }
    socklen_t addressLength() const { return address_length; }

    int openSocket(int type) override;

private:
    int listen_port;
    string service_name;
    struct sockaddr_storage* address_buffer = nullptr;  // malloc'd, owned
    socklen_t address_length = 0;
};

#endif
