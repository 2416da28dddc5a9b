// A step's state to its interactive job's submitting program, on that
// program's API port (code 29): the job id, the step id, the step itself,
// then one int back that is read and not looked at. Two failed attempts
// are retried; the third drops the notice.
#ifndef QV_SCHEDD_ZOR_EVENT_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_ZOR_EVENT_OUTBOUND_TRANSACTION_H

#include "OutboundStepTransAction.h"
#include "util/String.h"

class ScheddJob;

class ZorEventOutboundTransaction : public OutboundStepTransAction {
public:
    // Holds a step reference and, when the step has its record, a job
    // reference.
    explicit ZorEventOutboundTransaction(ScheddStep* ss);
    ~ZorEventOutboundTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

protected:
    ScheddJob* schedd_job;  // one job reference held, or null
};

#endif
