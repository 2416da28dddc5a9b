// Another job-queue daemon of this cluster asks for the multicluster
// objects this daemon knows (QueryMClusterCmd, 141, on behalf of a command
// of another cluster): taken only from a machine of this cluster.
#ifndef QV_SCHEDD_QUERY_MCLUSTER_CMD_INBOUND_TRANSACTION_H
#define QV_SCHEDD_QUERY_MCLUSTER_CMD_INBOUND_TRANSACTION_H

#include "process/SenderFilters.h"
#include "fwork/InboundTransAction.h"

class QueryMClusterCmdInboundTransaction : public InboundTransAction {
public:
    QueryMClusterCmdInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override { return thisClusterMachineOnly(machine); }
    void do_command() override;
};

#endif
