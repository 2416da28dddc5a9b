// The end of a job moved to another cluster, at the job's job-queue
// daemon. RemoveMovedJobCmd (144, the job id and the move's return code):
// 0 means the target cluster took the job, so the user is mailed and the
// job is removed here; any other code has the central manager release the
// move hold, and the job stays. RemoveDuplicateRemoteJobCmd (148, the job
// id): the target cluster already holds a job of that name, so the user is
// mailed and the job removed here without telling the central manager.
// Both answer 1 once the body is read (-1 when it cannot be). 144 is taken
// only from a job-queue daemon machine of this cluster (the origin's
// outbound daemon, or the daemon whose transfer failed), 148 only from a
// machine of this cluster; both with a daemon's credential.
#ifndef QV_SCHEDD_MOVED_JOB_REMOVAL_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_MOVED_JOB_REMOVAL_INBOUND_TRANSACTIONS_H

#include "fwork/InboundTransAction.h"
#include "process/SenderFilters.h"

class RemoveMovedJobInboundTransaction : public InboundTransAction {
public:
    RemoveMovedJobInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override;
    void do_command() override;
};

class RemoveDuplicateRemoteJobInboundTransaction : public InboundTransAction {
public:
    RemoveDuplicateRemoteJobInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    int commandFilter() override { return thisClusterMachineOnly(machine); }
    void do_command() override;
};

#endif
