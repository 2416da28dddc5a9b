// The step's status to the start daemon (63): the step id, the step's
// Status on this machine as its status manager keeps it, the record ended;
// then one int, the start daemon's acknowledgement, read and not
// interpreted. Sent through Starter::enqueueToStartd with the retry rule
// of the starter's transactions.
#ifndef QV_STARTER_STARTER_STATUS_OUTBOUND_TRANSACTION_H
#define QV_STARTER_STARTER_STATUS_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class JobMgr;
class Step;

class StarterStatusOutboundTransaction : public OutboundTransAction {
public:
    StarterStatusOutboundTransaction(Step* step, JobMgr* mgr);
    ReInitRC_t reInit(int attempts) override;
    void do_command() override;

    int ack = -1;
    int retry_count = 0;
    int retry_max = 3;
    JobMgr* job_mgr;
    Step* step;
};

#endif
