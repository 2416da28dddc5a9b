// The central manager's request for every job of this daemon's own
// scheduler (code 25, from the current central manager only): what is
// queued to the central manager goes first, then the jobs, then an integer
// element with their count. The other clusters' form (181) comes with the
// multicluster work.
#ifndef QV_SCHEDD_SEND_ALL_JOBS_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SEND_ALL_JOBS_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"

class SendAllJobsInboundTransaction : public InboundCmTransAction {
public:
    SendAllJobsInboundTransaction(QvStream& stream, Machine* machine)
        : InboundCmTransAction(stream, machine) {}
    void log_trans_start() override;
    void do_command() override;
};

#endif
