// The central manager's start order for one step (3, and 110 for a
// scale-across step), from the current central manager only. The body and
// the answer are the daemon's (WmDaemon::jobStartCommand).
#ifndef QV_SCHEDD_JOB_START_INBOUND_TRANSACTION_H
#define QV_SCHEDD_JOB_START_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"

class JobStartInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    // Routes the stream as from the central manager to this daemon,
    // keeping the command code, and hands it on.
    void do_command() override;
};

#endif
