// A participating cluster's machines for a scale-across step
// (LocalResourcesTx, 109), from that cluster's central manager: the sender
// must be a central manager host of a configured remote cluster, and the
// body's cluster must be the sender's own (checked before the step is
// looked at, WmDaemon::receiveLocalResources).
#ifndef QV_SCHEDD_LOCAL_RESOURCES_INBOUND_TRANSACTION_H
#define QV_SCHEDD_LOCAL_RESOURCES_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "process/SenderFilters.h"

class LocalResourcesInboundTransaction : public InboundTransAction {
public:
    LocalResourcesInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override { return clusterCentralManagerOnly(machine); }
    void do_command() override;
};

#endif
