// A command's result relayed home from another cluster (RemoteReturnCmd,
// 136), taken only from a job-queue daemon host of this or a configured
// cluster. The result goes on to the command's port, which must be on a
// machine of this cluster (else it is dropped with a log line); the final
// result of a move (MoveJobCmd with flags 1) also tells the job's
// job-queue daemon, which must be one of this cluster, to remove the
// moved job (RemoveMovedJobCmd with the return code).
#ifndef QV_SCHEDD_REMOTE_RETURN_INBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_RETURN_INBOUND_TRANSACTION_H

#include "process/SenderFilters.h"
#include "fwork/InboundTransAction.h"

class RemoteReturnInboundTransaction : public InboundTransAction {
public:
    RemoteReturnInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override { return clusterScheddOnly(machine); }
    void do_command() override;
};

#endif
