// A machine's local transaction queue: outbound transactions that never go
// on the wire but run inside this process, one at a time in the order they
// were queued (each machine's queue on its own thread, so different machines
// proceed in parallel). Each runs once, as its thread's transaction with the
// machine as its remote machine, holding the configuration lock shared for
// the length of the run only. Ownership as MachineQueue.
#ifndef QV_FWORK_MACHINE_LOCAL_QUEUE_H
#define QV_FWORK_MACHINE_LOCAL_QUEUE_H

#include "fwork/MachineQueue.h"

class MachineLocalQueue : public MachineQueue {
public:
    // Named "local <machine name>"; initialised at once.
    explicit MachineLocalQueue(Machine* machine);

protected:
    ~MachineLocalQueue() override {}

    int connect(Machine* machine) override;
    int attempt(OutboundTransAction* t, Machine* machine) override;
    void disconnect(bool send_eot) override;
    bool hasDestination() const override { return true; }
};

#endif
