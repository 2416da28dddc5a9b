// The queues of one machine: its local transaction queue and one stream or
// datagram queue per service port it is sent to, each made on first use. A
// member of Machine; it holds the creator's reference on each queue and
// gives them up (deleteQueue) when the machine goes. `set_mtx` guards the
// list; any thread may ask.
#ifndef QV_FWORK_MACHINE_QUEUE_SET_H
#define QV_FWORK_MACHINE_QUEUE_SET_H

#include <vector>

#include "fwork/SocketType.h"
#include "thread/Mutex.h"

class Machine;
class MachineLocalQueue;
class MachineQueue;

class MachineQueueSet {
public:
    MachineQueueSet() {}
    ~MachineQueueSet();
    MachineQueueSet(const MachineQueueSet&) = delete;
    MachineQueueSet& operator=(const MachineQueueSet&) = delete;

    // The initialised queue of `owner` for `port` and `type`, made on first
    // use with `service` as its service name; null for a port of 0 or less.
    // The set keeps the queue (no reference for the caller).
    MachineQueue* queueFor(Machine* owner, const char* service, int port, SocketType type);
    // The local transaction queue, made on first use.
    MachineLocalQueue* localQueue(Machine* owner);
    // Takes the queue for `port` and `type` out of the set and gives up the
    // set's reference on it (deleteQueue). 1 when there was one.
    int deleteQueue(int port, SocketType type);
    // cancelTransactions on every queue; how many were dropped.
    int cancelTransactions();

private:
    Mutex set_mtx;
    std::vector<MachineQueue*> port_queues;
    MachineLocalQueue* local_queue = nullptr;
};

#endif
