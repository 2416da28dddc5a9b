// The central manager's request for every job of this daemon's own
// scheduler (code 25, from the current central manager only): what is
// queued to the central manager goes first, then the jobs, then an integer
// element with their count. Another cluster's central manager asks with
// 181 and its cluster's name for the scale-across jobs with a part there
// (schedd/remotequery): taken only from a central manager host of a
// configured remote cluster, and only for that cluster's own name.
#ifndef QV_SCHEDD_SEND_ALL_JOBS_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SEND_ALL_JOBS_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"

class SendAllJobsInboundTransaction : public InboundCmTransAction {
public:
    SendAllJobsInboundTransaction(QvStream& stream, Machine* machine)
        : InboundCmTransAction(stream, machine) {}
    int commandFilter() override;
    void log_trans_start() override;
    void do_command() override;

private:
    bool fromAnotherCluster();
    // The other cluster's request after its code: the jobs for the sender's
    // own cluster, or nothing for another name.
    void remoteSendAllJobs();
};

#endif
