// A job-queue daemon ends (24): it is no longer connected and, when it was
// up, it is marked down. Nothing is answered. Runs under the global
// control lock.
#ifndef QV_RESMGR_SCHEDD_SHUTDOWN_COMMAND_H
#define QV_RESMGR_SCHEDD_SHUTDOWN_COMMAND_H

#include "config/InboundColTransAction.h"

class ScheddShutdownCommand : public InboundColTransAction {
public:
    ScheddShutdownCommand(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void do_command() override;
};

#endif
