// A stream queue to the central manager: internet family, stream socket, no
// destination until the process sets its port (setParameters, from
// init_queues) and points it at the current central manager machine
// (setMachine, from reset_cm_queues). Ownership as MachineQueue. Each
// attempt's outcome is told to the process (QvNetProcess::cmAttempted),
// which reports a central manager silent for too long.
#ifndef QV_FWORK_CM_STREAM_QUEUE_H
#define QV_FWORK_CM_STREAM_QUEUE_H

#include "fwork/MachineStreamQueue.h"

class CMStreamQueue : public MachineStreamQueue {
public:
    CMStreamQueue() : MachineStreamQueue("", 0, AfInet) {}
    CMStreamQueue(const char* service, int port) : MachineStreamQueue(service, port, AfInet) {}

protected:
    ~CMStreamQueue() override {}
    int connect(Machine* machine) override;
    int attempt(OutboundTransAction* t, Machine* machine) override;
};

#endif
