// May the records of a job move from a failed job-queue daemon to another
// (156)? The job id, the old and the new daemon's hosts; one integer
// answers: 1 yes (the old daemon fenced or without a machine record, the
// new one known and not fenced, the job cached), 2 the job is not cached,
// 3 the new host has no machine record, 4 the old daemon is not fenced,
// 5 the new one is. The move itself is the job-queue daemon's.
#ifndef QV_RESMGR_MOVE_SPOOL_JOBS_INBOUND_TRANSACTION_H
#define QV_RESMGR_MOVE_SPOOL_JOBS_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class MoveSpoolJobsInboundTransaction : public InboundTransAction {
public:
    enum { MOVE_OK = 1, NO_JOB = 2, NO_NEW_MACHINE = 3, OLD_NOT_FENCED = 4, NEW_FENCED = 5 };

    MoveSpoolJobsInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

    // The answer for the job and the two hosts.
    static int decide(const string& job_id, const string& old_host, const string& new_host);
};

#endif
