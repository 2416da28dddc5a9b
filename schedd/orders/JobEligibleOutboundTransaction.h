// The step's eligibility time to the resource manager (code 235): the step
// id and the time as an int, then the end of the record; no reply. The
// time is read when the report is sent, so the latest one goes.
#ifndef QV_SCHEDD_JOB_ELIGIBLE_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_JOB_ELIGIBLE_OUTBOUND_TRANSACTION_H

#include "OutboundStepTransAction.h"

class JobEligibleOutboundTransaction : public OutboundStepTransAction {
public:
    explicit JobEligibleOutboundTransaction(ScheddStep* ss);
    void do_command() override;
};

#endif
