/*
 * Opens the internet socket a listener serves, on a fixed address or on the local machine's own.
 * ListenInfo's listener thread calls openSocket, which copies the stored address under the state
 * lock, binds and publishes port, identity and socket. An address or port set after that has no
 * effect on the socket already open.
 */
#include "fwork/InetListenInfo.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvSocket.h"
#include "util/Dprintf.h"

InetListenInfo::InetListenInfo() : listen_port(-1) {}

InetListenInfo::InetListenInfo(int port, const char* service)
    : listen_port(port), service_name(service) {}

// The base destructor stops the threads too, but by then this class's members are gone.
InetListenInfo::~InetListenInfo() {
    // The threads first: the listener reads the buffer when it opens.
    stopThreads();
    free(address_buffer);
    address_buffer = nullptr;
}

// Keeps a copy, cut to the buffer's size. If the allocation fails, or the length is 0, openSocket
// takes the address as not set.
void InetListenInfo::setAddress(const struct sockaddr* address, socklen_t length) {
    MutexLock hold(state_mtx);
    if (address_buffer == nullptr)
        address_buffer = static_cast<struct sockaddr_storage*>(calloc(1, sizeof(*address_buffer)));
    if (address_buffer == nullptr) return;
    if (length > sizeof(*address_buffer)) length = sizeof(*address_buffer);
    memcpy(address_buffer, address, length);
    address_length = length;
}

int InetListenInfo::openSocket(int type) {
    struct sockaddr_storage at;
    socklen_t length = 0;
    {
        // Copied out so the lock is free again when setAddress takes it below.
        MutexLock hold(state_mtx);
        if (address_buffer != nullptr && address_length > 0) {
            at = *address_buffer;
            length = address_length;
        }
    }
    if (length == 0) {
        // The process's own machine: never the wildcard address, so that
        // machines sharing a host keep to their own addresses.
        Machine* self = NetProcess::localMachine();
        std::vector<HostAddress> mine;
        if (self) {
            self->get_addr_info();
            mine = self->addresses();
        }
        if (mine.empty()) {
            dprintfx(D_ALWAYS, "%s: No address to listen on for %s port %d.\n",
                     __PRETTY_FUNCTION__, service_name.c_str(), listen_port);
            errno = EADDRNOTAVAIL;
            return -1;
        }
        at = mine[0].address;
        length = mine[0].length;
        setAddress(reinterpret_cast<struct sockaddr*>(&at), length);
    }
    // An unset port of -1 becomes 0, which lets the kernel pick a free one.
    int port = listen_port > 0 ? listen_port : 0;
    if (at.ss_family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = htons(port);
    else reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = htons(port);

    QvSocket* s = new QvSocket(at.ss_family, type);
    int rc = s->ok() ? s->bind(reinterpret_cast<struct sockaddr*>(&at), length) : -1;
    if (rc == 0 && type == SOCK_STREAM) rc = s->listen(128);
    if (rc != 0) {
        // Logging and the delete may change errno, which listenThread reports as the reason.
        int saved = errno;
        dprintfx(D_ALWAYS, "%s: Cannot listen on %s port %d (%s): %s.\n", __PRETTY_FUNCTION__,
                 QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&at)).c_str(), port,
                 service_name.c_str(), strerror(saved));
        delete s;
        errno = saved;
        return -1;
    }
    // The port really bound, so a later open asks for the same one.
    listen_port = s->localPort();
    _id = "port ";
    _id += listen_port;
    // Owned by the listener from here: ListenInfo::close deletes it.
    socket = s;
    dprintfx(D_FULLDEBUG, "%s: Listening on %s port %d (%s).\n", __PRETTY_FUNCTION__,
             QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&at)).c_str(), listen_port,
             service_name.c_str());
    return 0;
}
