// The request for a step (88): to the start daemon for the step of -s,
// whose answer carries the hierarchical level and the job, or to the
// job-queue daemon for the full job, whose answer carries the job alone.
// The answer is decoded into `job`; a refusal (acknowledgement 0) sets
// Starter::cmd_status to RC_FAIL.
#ifndef QV_STARTER_SEND_JOB_STEP_OUTBOUND_TRANSACTION_H
#define QV_STARTER_SEND_JOB_STEP_OUTBOUND_TRANSACTION_H

#include "StarterOutboundTransaction.h"
#include "fwork/RouteDaemon.h"

class Job;

class SendJobStepOutboundTransaction : public StarterOutboundTransaction {
public:
    // `job` and `step_id` stay the caller's; `to` is QV_XactStartd or
    // QV_XactSchedd.
    SendJobStepOutboundTransaction(Job* job, string* step_id, QV_RouteDaemon to = QV_XactStartd);
    void do_command() override;

    Job* job;
    string* step_id;
};

#endif
