// A machine queue on a stream connection: to an internet service port of a
// machine, or to a Unix socket path. Transactions queued together go on one
// connection, which the queue's EOTCmd ends. Ownership as MachineQueue.
#ifndef QV_FWORK_MACHINE_STREAM_QUEUE_H
#define QV_FWORK_MACHINE_STREAM_QUEUE_H

#include "fwork/MachineQueue.h"

class MachineStreamQueue : public MachineQueue {
public:
    MachineStreamQueue(const char* service, int port, SocketFamily family = AfInet)
        : MachineQueue(family, SockStream, service, port) {}
    explicit MachineStreamQueue(const char* path) : MachineQueue(SockStream, path) {}

protected:
    ~MachineStreamQueue() override {}
};

#endif
