// A job of a recurring reservation announced again to the central manager
// for the reservation's next occurrence (171): the job under the stream's
// route word and the ending integer element 9; the central manager answers
// in one record with the binding id of the occurrence and an
// acknowledgement. The binding id rebuilds the reservation id of every step
// of the job. Retried five times, then the central manager is reset (it
// then asks for every job and so learns this one too).
#ifndef QV_SCHEDD_RECURRING_JOB_ARRIVED_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_RECURRING_JOB_ARRIVED_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class Job;
class ScheddJob;

class RecurringJobArrivedOutboundTransaction : public OutboundTransAction {
public:
    // Holds a job reference on `schedd_job` (the record of `job`, which it
    // keeps alive) until the transaction is destroyed.
    RecurringJobArrivedOutboundTransaction(Job* job, ScheddJob* schedd_job);
    ~RecurringJobArrivedOutboundTransaction() override;

    // Runs on the queue's sender thread.
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    // The reservation id of the occurrence `binding_id` of the reservation
    // `reservation_id` names: what comes before its last "r" (nothing when
    // that "r" is its first character or it has none), then "r." and the
    // binding id.
    static string occurrenceReservationId(const string& reservation_id, int binding_id);

private:
    // Gives each step of the job the new id and stores it, each under its
    // own step lock.
    void rebindSteps(const string& reservation_id);

    Job* job;               // not owned; alive through schedd_job
    ScheddJob* schedd_job;  // one job reference held
    int retry_count = 0;
    int retry_max = 5;
};

#endif
