// A participating cluster's job and credential maps for a scale-across job
// (SendJobMapCmd, 108), kept in the attribute of that cluster in the job's
// first step and sent back in the start orders to the cluster's machines.
// Taken from the current central manager or from a central manager host of
// the cluster it names: nobody else may replace a cluster's maps.
#ifndef QV_SCHEDD_SEND_JOB_MAP_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SEND_JOB_MAP_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "fwork/NetStream.h"
#include "util/String.h"

class SendJobMapInboundTransaction : public InboundTransAction {
public:
    SendJobMapInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    ~SendJobMapInboundTransaction() override;
    // A daemon of this cluster or of a configured one; which cluster the
    // sender may speak for is checked once the body names it.
    int commandFilter() override;
    void do_command() override;

private:
    // The maps until the step takes them; null when none came.
    datum* job_map = nullptr;
    datum* cred_map = nullptr;
    string cluster_name;
    string jobid;
};

#endif
