// The queue accessors of Machine (the machine's queues block of Machine.h).
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/MachineLocalQueue.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvNetProcess.h"
#include "util/Dprintf.h"

namespace {
// A transaction no queue took: the queue operation owns it all the same.
int notQueued(OutboundTransAction* t, const char* label) {
    // The get_ref and rel_ref pair destroys a transaction nobody else holds; one with another
    // reference survives.
    if (t == nullptr) return 0;
    t->get_ref(label);
    t->rel_ref(label);
    return 0;
}

const int DEFAULT_MASTER_STREAM_PORT = 9616;
}  // namespace

// Returns enQueue's answer, or 0 when there is no machine or no usable port. In that case the
// transaction is released here, so a caller that needs it afterwards must hold its own reference.
int Machine::queueTransaction(Machine* machine, const char* service, int port,
                              OutboundTransAction* t, SocketType type, int) {
    const char* label = "static int Machine::queueTransaction(Machine*, const char*, int, "
                        "OutboundTransAction*, SocketType, int)";
    if (t == nullptr) return 0;
    MachineQueue* queue = machine ? machine->machine_queues.queueFor(machine, service, port, type)
                                  : nullptr;
    if (queue == nullptr) {
        dprintfx(D_ALWAYS, "%s: No queue to %s port %d; transaction %s not queued.\n", label,
                 machine ? machine->getName().c_str() : "(no machine)", port,
                 transaction_name(t->getCommand()));
        return notQueued(t, label);
    }
    return queue->enQueue(t, machine);
}

// The port comes from the process object, or is 9616 while none exists. A configured port of 0 or
// less finds no queue, so t is released and 0 returned.
int Machine::queueStreamMaster(OutboundTransAction* t) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int port = process ? process->masterStreamPort() : DEFAULT_MASTER_STREAM_PORT;
    return queueTransaction(this, "master", port, t, SockStream, 0);
}

// The null check comes first so that an empty request does not create the local queue, which
// localQueue makes on first use.
int Machine::queueLocalTransaction(OutboundTransAction* t) {
    if (t == nullptr) return 0;
    return machine_queues.localQueue(this)->enQueue(t, this);
}

MachineLocalQueue* Machine::localQueue() { return machine_queues.localQueue(this); }

int Machine::cancelTransactions() { return machine_queues.cancelTransactions(); }
