// The base of the central manager's orders: an inbound transaction accepted
// only from the machine that is the current central manager, by name, as the
// process object knows it (TransactionProcess). Ownership as for every
// inbound transaction.
#ifndef QV_FWORK_INBOUND_CM_TRANS_ACTION_H
#define QV_FWORK_INBOUND_CM_TRANS_ACTION_H

#include "fwork/InboundTransAction.h"

class InboundCmTransAction : public InboundTransAction {
public:
    InboundCmTransAction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}

    // 0 when the sending machine's name equals the current central
    // manager's (Machine::nameCompare); 1 for any other sender, for a
    // transaction without a machine and while no central manager is known.
    int commandFilter() override;
};

#endif
