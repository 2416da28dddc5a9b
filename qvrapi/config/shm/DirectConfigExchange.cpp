/*
 * Runs one configuration transaction over a socket of its own, without going through a machine's
 * transaction queue. The addresses of the first server are tried in order until one connects; the
 * header with its credentials goes out first, then the transaction's own command on the same
 * stream. Only a failure to connect leads to the next address.
 */
#include "config/DirectConfigExchange.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "config/QvConfigOutboundTx.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/QvSocket.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/TransactionHeader.h"

namespace {

// An address of any other family is left unchanged.
void withPort(struct sockaddr_storage& at, int port) {
    if (at.ss_family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = htons((uint16_t)port);
    else if (at.ss_family == AF_INET6) reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = htons((uint16_t)port);
}

string ownName() {
    char name[256] = "";
    // The zeroed buffer and the byte held back keep the name terminated even when it is cut short;
    // on failure the name is empty.
    gethostname(name, sizeof(name) - 1);
    return name;
}

// Binds `socket` to an address of `machine` of `family` (the port chosen at
// connect); without one the system chooses.
void bindFrom(QvSocket& socket, const string& machine, int family) {
    if (machine.empty()) return;
    Machine* self = Machine::get_machine(machine.c_str());
    if (self == nullptr) return;
    self->get_addr_info();
    std::vector<HostAddress> mine = self->addresses();
    int on = 1;
    // The result is not checked: where the option is refused, bind simply picks the port itself.
    setsockopt(socket.descriptor(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    for (HostAddress& at : mine) {
        if (at.address.ss_family != family) continue;
        withPort(at.address, 0);
        // The first address that binds is used. If none does, the socket stays unbound and the
        // connection is still tried.
        if (socket.bind(reinterpret_cast<struct sockaddr*>(&at.address), at.length) == 0) return;
    }
}

}  // namespace

int exchangeDirect(QvConfigOutboundTx& tx, const string& local_machine) {
    Machine* machine = tx.getFirstServer();
    if (machine == nullptr) return 0;
    machine->get_addr_info();
    std::vector<HostAddress> addresses = machine->addresses();
    int port = QvConfigOutboundTx::servicePort();
    for (size_t i = 0; i < addresses.size(); i++) {
        struct sockaddr_storage at = addresses[i].address;
        withPort(at, port);
        // A new socket for each address, since the family may differ and a socket whose connect
        // failed should not be reused.
        QvSocket socket(at.ss_family, SOCK_STREAM);
        if (!socket.ok()) continue;
        bindFrom(socket, local_machine, at.ss_family);
        if (socket.connectWithin(reinterpret_cast<struct sockaddr*>(&at), addresses[i].length,
                                 QvConfigOutboundTx::ATTEMPT_SECONDS * 1000) != 0)
            continue;
        // Declared after the socket whose descriptor it uses, so it is destroyed first.
        std::unique_ptr<QvStream> stream(new QvStream(socket.fileDesc(), XDR_ENCODE));
        TransactionHeader header(tx.routeFlag(), ownName().c_str());
        SecurityCredentials::attach(header, *stream);
        int ok = header.encode(*stream);
        if (ok) ok = tx.executeCommand(stream.get());
        // Once connected, the outcome is final: a failed header or command returns 0 without
        // trying the remaining addresses.
        return ok;
    }
    return 0;
}
