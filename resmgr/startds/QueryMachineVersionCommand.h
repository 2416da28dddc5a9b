// A job-queue daemon asks for every available start daemon's version
// (234, empty): the answer is a 228 to that daemon alone.
#ifndef QV_RESMGR_QUERY_MACHINE_VERSION_COMMAND_H
#define QV_RESMGR_QUERY_MACHINE_VERSION_COMMAND_H

#include "fwork/InboundTransAction.h"

class QueryMachineVersionCommand : public InboundTransAction {
public:
    QueryMachineVersionCommand(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

#endif
