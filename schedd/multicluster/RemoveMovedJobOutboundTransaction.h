// Tells the job-queue daemon that holds a moved job how the move ended
// (RemoveMovedJobCmd, 144): the job id and the return code (0: the target
// cluster took the job), then the daemon's acknowledgement, 1 when read.
// Retried up to RETRIES times, then given up with a log line.
#ifndef QV_SCHEDD_REMOVE_MOVED_JOB_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOVE_MOVED_JOB_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class RemoveMovedJobOutboundTransaction : public OutboundTransAction {
public:
    enum { RETRIES = 5 };
    RemoveMovedJobOutboundTransaction(const string& job_id, int return_code);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    string job_id;
    int return_code;
    int retry_count = 0;
};

#endif
