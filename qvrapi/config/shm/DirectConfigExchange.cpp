#include "config/DirectConfigExchange.h"

#include <netinet/in.h>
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

void withPort(struct sockaddr_storage& at, int port) {
    if (at.ss_family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = htons((uint16_t)port);
    else if (at.ss_family == AF_INET6) reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = htons((uint16_t)port);
}

string ownName() {
    char name[256] = "";
    gethostname(name, sizeof(name) - 1);
    return name;
}

}  // namespace

int exchangeDirect(QvConfigOutboundTx& tx) {
    Machine* machine = tx.getFirstServer();
    if (machine == nullptr) return 0;
    machine->get_addr_info();
    std::vector<HostAddress> addresses = machine->addresses();
    int port = QvConfigOutboundTx::servicePort();
    for (size_t i = 0; i < addresses.size(); i++) {
        struct sockaddr_storage at = addresses[i].address;
        withPort(at, port);
        QvSocket socket(at.ss_family, SOCK_STREAM);
        if (!socket.ok() ||
            socket.connectWithin(reinterpret_cast<struct sockaddr*>(&at), addresses[i].length,
                                 QvConfigOutboundTx::ATTEMPT_SECONDS * 1000) != 0)
            continue;
        std::unique_ptr<QvStream> stream(new QvStream(socket.fileDesc(), XDR_ENCODE));
        TransactionHeader header(tx.routeFlag(), ownName().c_str());
        SecurityCredentials::attach(header, *stream);
        int ok = header.encode(*stream);
        if (ok) ok = tx.executeCommand(stream.get());
        return ok;
    }
    return 0;
}
