// A job number for a submission (code 30): the host text and the next
// number of the job store, or "Drained" and -1 while the daemon is drained
// or draining.
#ifndef QV_SCHEDD_GET_JOBID_INBOUND_TRANSACTION_H
#define QV_SCHEDD_GET_JOBID_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class GetJobidInboundTransaction : public InboundTransAction {
public:
    GetJobidInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    void do_command() override;
};

#endif
