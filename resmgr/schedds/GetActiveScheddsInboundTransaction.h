// The master asks which job-queue daemons it may hand out (14): the names
// of the public, running daemons of the configuration in force, each a
// string element, then the ending integer.
#ifndef QV_RESMGR_GET_ACTIVE_SCHEDDS_INBOUND_TRANSACTION_H
#define QV_RESMGR_GET_ACTIVE_SCHEDDS_INBOUND_TRANSACTION_H

#include "UserCommand.h"

class GetActiveScheddsInboundTransaction : public UserCommand {
public:
    GetActiveScheddsInboundTransaction(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}
    void do_command() override;
};

#endif
