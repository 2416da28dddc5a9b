// A machine queue of datagrams: each transaction is one datagram (its header
// and body) to an internet port or a Unix datagram socket. There is no
// connection, so no end of transmission goes out; the EOTCmd is held as by
// every queue. Ownership as MachineQueue.
#ifndef QV_FWORK_MACHINE_DGRAM_QUEUE_H
#define QV_FWORK_MACHINE_DGRAM_QUEUE_H

#include "fwork/MachineQueue.h"

class MachineDgramQueue : public MachineQueue {
public:
    MachineDgramQueue(const char* service, int port, SocketFamily family = AfInet)
        : MachineQueue(family, SockDgram, service, port) {}
    explicit MachineDgramQueue(const char* path) : MachineQueue(SockDgram, path) {}

protected:
    ~MachineDgramQueue() override {}
};

#endif
