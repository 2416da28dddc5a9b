// The control command (71, "Control"): an administrator's order to this
// machine's master, a CtlParms. The sender is checked on the connection's
// verified identity (an administrator on QUIVR_ADMIN or a daemon), never on
// the name the parameters carry, and the check is made in the body so that
// a refused sender still reads its -1. After the reply (0 or -1) the master
// acts itself (shutdown, recycle, reread) or relays the order to its daemons
// and the managers. Parameters that do not decode get no reply.
#ifndef QV_MASTER_CONTROL_COMMAND_IN_H
#define QV_MASTER_CONTROL_COMMAND_IN_H

#include "fwork/InboundTransAction.h"

class CtlParms;

class ControlCommandIn : public InboundTransAction {
public:
    ControlCommandIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    ~ControlCommandIn() override;
    void do_command() override;

private:
    // The sender may give control orders; a refusal is logged.
    bool senderIsAdministrator();
    // Logs "Got <word> command from ..." and runs the action of the type.
    void act();

    CtlParms* parms = nullptr;  // one reference once decoded
};

#endif
