// The central manager's notice that another cluster failed
// (ClusterFailureCmd, 187), from the current central manager only: the
// cluster is marked down and the listed steps are vacated on a thread of
// their own, so that the manager's transaction ends at once.
#ifndef QV_SCHEDD_CLUSTER_FAILURE_INBOUND_TRANSACTION_H
#define QV_SCHEDD_CLUSTER_FAILURE_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"

class ClusterFailureInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
};

#endif
