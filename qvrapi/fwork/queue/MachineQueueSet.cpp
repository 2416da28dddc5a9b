/*
 * Keeps a machine's outbound queues: one per port and socket type, made on first request, plus a
 * single local queue. Lookup, creation and unlinking happen under set_mtx, while a queue's
 * teardown or cancelling runs after the mutex is released, on a queue already unlinked or pinned
 * by a reference.
 */
#include "fwork/MachineQueueSet.h"

#include "fwork/MachineDgramQueue.h"
#include "fwork/MachineLocalQueue.h"
#include "fwork/MachineStreamQueue.h"

MachineQueueSet::~MachineQueueSet() {
    for (size_t i = 0; i < port_queues.size(); i++) port_queues[i]->deleteQueue();
    if (local_queue) local_queue->deleteQueue();
}

// The service name is not part of the key: a request for the same port and type under another name
// gets the existing queue, which keeps its first name. A port of 0 or less yields null.
MachineQueue* MachineQueueSet::queueFor(Machine* owner, const char* service, int port,
                                        SocketType type) {
    if (port <= 0) return nullptr;
    // Held from search to push_back, so two callers cannot both miss and create a queue for the
    // same port and type.
    MutexLock hold(set_mtx);
    for (size_t i = 0; i < port_queues.size(); i++) {
        MachineQueue* q = port_queues[i];
        if (q->port() == port && q->socketType() == type) return q;
    }
    MachineQueue* q;
    if (type == SockDgram) q = new MachineDgramQueue(service ? service : "", port);
    else q = new MachineStreamQueue(service ? service : "", port);
    q->setMachine(owner);
    q->initQueue();
    port_queues.push_back(q);
    return q;
}

int MachineQueueSet::deleteQueue(int port, SocketType type) {
    MachineQueue* found = nullptr;
    {
        MutexLock hold(set_mtx);
        for (size_t i = 0; i < port_queues.size(); i++) {
            MachineQueue* q = port_queues[i];
            if (q->port() == port && q->socketType() == type) {
                found = q;
                port_queues.erase(port_queues.begin() + i);
                break;
            }
        }
    }
    // Outside the set's lock: the queue's teardown releases transactions.
    if (found == nullptr) return 0;
    found->deleteQueue();
    return 1;
}

MachineLocalQueue* MachineQueueSet::localQueue(Machine* owner) {
    MutexLock hold(set_mtx);
    if (local_queue == nullptr) local_queue = new MachineLocalQueue(owner);
    return local_queue;
}

int MachineQueueSet::cancelTransactions() {
    std::vector<MachineQueue*> all;
    {
        MutexLock hold(set_mtx);
        all = port_queues;
        if (local_queue) all.push_back(local_queue);
        // Taken under the lock, so that a concurrent deleteQueue cannot destroy a copied queue
        // before its rel_ref below.
        for (size_t i = 0; i < all.size(); i++) all[i]->get_ref("MachineQueueSet::cancelTransactions");
    }
    int n = 0;
    for (size_t i = 0; i < all.size(); i++) {
        n += all[i]->cancelTransactions();
        all[i]->rel_ref("MachineQueueSet::cancelTransactions");
    }
    return n;
}
