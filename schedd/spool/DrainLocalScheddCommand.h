// The job-queue daemon's order to itself that drains the daemon (a spool failure): queued on its own
// machine's local queue, run there, never sent. It trades the worker's
// shared hold on the configuration lock for the write lock around its body.
#ifndef QV_SCHEDD_DRAIN_LOCAL_SCHEDD_COMMAND_H
#define QV_SCHEDD_DRAIN_LOCAL_SCHEDD_COMMAND_H

#include "fwork/OutboundTransAction.h"

class DrainLocalScheddCommand : public OutboundTransAction {
public:
    DrainLocalScheddCommand();
    void log_trans_start() override;
    void do_command() override;
    void log_trans_end() override;
};

#endif
