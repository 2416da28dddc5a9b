// The announcement of a newly arrived job to the central manager (JobNew,
// code 7): the job under the stream's route word, the ending integer
// element 9, then the central manager's one-int acknowledgement (read and
// not looked at). Five failed attempts are retried; the sixth gives up and
// resets the central manager, which then asks for every job (25) and so
// learns this one too.
#ifndef QV_SCHEDD_JOB_ARRIVED_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_JOB_ARRIVED_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class Job;
class ScheddJob;

class JobArrivedOutboundTransaction : public OutboundTransAction {
public:
    // Holds a job reference on `schedd_job` (the record of `job`, which it
    // keeps alive) until the transaction is destroyed.
    JobArrivedOutboundTransaction(Job* job, ScheddJob* schedd_job);
    ~JobArrivedOutboundTransaction() override;

    // Runs on the queue's sender thread; codes the job under the job's
    // shared lock.
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    // A distributing scale-across job leaves nothing in the spool once the
    // central manager has it.
    void cleanDistributedSpool();

    Job* job;               // not owned; alive through schedd_job
    ScheddJob* schedd_job;  // one job reference held
    int retry_count = 0;
    int retry_max = 5;
};

#endif
