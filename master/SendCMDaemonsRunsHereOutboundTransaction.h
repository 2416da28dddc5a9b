// A machine that runs neither a start daemon nor a job-queue daemon tells
// the central manager so (code 169): two XDR ints, the start daemon flag
// and the job-queue daemon flag, the record ended and flushed, no answer
// read. Retried as any outbound transaction.
#ifndef QV_MASTER_SEND_CM_DAEMONS_RUNS_HERE_OUTBOUND_TRANSACTION_H
#define QV_MASTER_SEND_CM_DAEMONS_RUNS_HERE_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class SendCMDaemonsRunsHereOutboundTransaction : public OutboundTransAction {
public:
    SendCMDaemonsRunsHereOutboundTransaction(int startd_runs, int schedd_runs);
    void do_command() override;

private:
    int startd_runs;
    int schedd_runs;
};

#endif
