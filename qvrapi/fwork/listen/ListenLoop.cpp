// A listener served from a single-threaded process's loop: the listening
// socket and each connection are watched by the loop (FileDesc::register_fd)
// and served one callback at a time.
#include <sys/socket.h>

#include "fwork/FileDesc.h"
#include "fwork/ListenInfo.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvSocket.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/TransActionCounter.h"
#include "TransactionReceiver.h"

struct ListenLoop {
    struct Connection {
        ListenInfo* listener;
        QvSocket* socket;
        Machine* machine;
        struct sockaddr_storage peer;
        TransactionReceiver receiver;

        Connection(ListenInfo* l, QvSocket* s, Machine* m, const struct sockaddr_storage& from)
            : listener(l), socket(s), machine(m), peer(from),
              receiver(s->fileDesc(), l->securityMethod(), l->commandTable()) {}
        ~Connection() { delete socket; }
    };

    static bool ending() {
        QvNetProcess* process = QvNetProcess::theQvNetProcess;
        return process != nullptr && process->shuttingDown();
    }

    static void acceptReady(void* self) {
        ListenInfo* info = static_cast<ListenInfo*>(self);
        if (info->socket == nullptr) return;
        struct sockaddr_storage from;
        QvSocket* accepted = nullptr;
        Machine* machine = nullptr;
        if (info->acceptOne(&accepted, &machine, &from) == ListenInfo::ACCEPTED) {
            Connection* c = new Connection(info, accepted, machine, from);
            if (machine == nullptr) {
                c->receiver.admitOnCredential([c]() {
                    Machine* made = SecurityMachinePolicy::admitVerified(
                        reinterpret_cast<struct sockaddr*>(&c->peer));
                    if (made) made->transActionCounter().incrData(TransActionCounter::TOTAL_CONNECTIONS);
                    return made;
                });
            }
            c->socket->fileDesc()->register_fd(transactionReady, c);
        }
        if (info->socket != nullptr) info->socket->fileDesc()->register_fd(acceptReady, info);
    }

    // One transaction; the connection is watched again for the next one, or
    // run again at once when its next record has been read already.
    static void transactionReady(void* self) {
        Connection* c = static_cast<Connection*>(self);
        if (ending() || !c->receiver.receive(c->machine, ending)) {
            delete c;
            return;
        }
        FileDesc* fd = c->socket->fileDesc();
        fd->register_fd(transactionReady, c, c->receiver.inputBuffered());
    }
};

int ListenInfo::serveOnLoop() {
    if (socket == nullptr && openSocket(SOCK_STREAM) != 0) return -1;
    socket->fileDesc()->register_fd(ListenLoop::acceptReady, this);
    return 0;
}
