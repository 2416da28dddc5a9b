// Mail that crosses clusters, as the job-queue daemon receives it.
// RemoteMailCmd (139): a mail for a user of this cluster, taken only from a
// job-queue daemon host of this or a configured cluster, and mailed here.
// ForwardMailCmd (149): a mail for a user of another cluster, taken only
// from a machine of this cluster, and sent on as 139 to that cluster's
// job-queue daemons (dropped when it has none). Both read the five strings
// on past one that cannot be read and acknowledge with 1.
#ifndef QV_SCHEDD_CLUSTER_MAIL_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_CLUSTER_MAIL_INBOUND_TRANSACTIONS_H

#include "process/SenderFilters.h"
#include "fwork/InboundTransAction.h"

class RemoteMailInboundTransaction : public InboundTransAction {
public:
    RemoteMailInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override { return clusterScheddOnly(machine); }
    void do_command() override;
};

class ForwardMailInboundTransaction : public InboundTransAction {
public:
    ForwardMailInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override { return thisClusterMachineOnly(machine); }
    void do_command() override;
};

#endif
