// A job-queue daemon tells when a step became eligible to run (235): the
// step id and the time; no reply. Runs without the global control lock:
// the step's own lock guards the one field it sets.
#ifndef QV_RESMGR_JOB_ELIGIBLE_INBOUND_TRANSACTION_H
#define QV_RESMGR_JOB_ELIGIBLE_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class JobEligibleInboundTransaction : public InboundTransAction {
public:
    JobEligibleInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void set_thread_control() override;
    void do_command() override;
};

#endif
