// A protocol reset (36) from another daemon: the framework applies it here,
// then the master passes it on to the daemons of its machine.
#ifndef QV_MASTER_ROLES_MASTER_PROTOCOL_RESET_COMMAND_H
#define QV_MASTER_ROLES_MASTER_PROTOCOL_RESET_COMMAND_H

#include "fwork/ProtocolResetCommand.h"

class MasterProtocolResetCommand : public InProtocolResetCommand {
public:
    MasterProtocolResetCommand(QvStream& stream, Machine* machine) : InProtocolResetCommand(stream, machine) {}
    ~MasterProtocolResetCommand() override;
    void do_command() override;
};

#endif
