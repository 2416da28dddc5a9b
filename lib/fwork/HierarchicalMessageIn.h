// Code 103 (HierarchicalMessageCmd) at a destination of a hierarchical
// communique: the message is decoded (its data through the context
// factory, so a daemon's installed subclass is made), handed to this
// process's daemon with the data's deliver, passed on to this node's part
// of the tree (after a successful delivery when the flag is 1, before it
// when 0), and answered with the failures of that part once it is done or
// its time is up. A node that can no longer answer sends them to the
// originator as 102. Every wait has the deadline the message gives; the
// configuration lock is given up while waiting. Daemons only (the default
// sender class).
//
// `deliver(sem, status, communique)`: the daemon sets `status` to an error
// word (HierarchicalData::HIC_ERRORS_TYPES) when it cannot take the
// message, and posts `sem` exactly once, from any thread, once it is done
// with it; `status` and `sem` stay valid until then, `communique` only
// during the call.
#ifndef QV_FWORK_HIERARCHICAL_MESSAGE_IN_H
#define QV_FWORK_HIERARCHICAL_MESSAGE_IN_H

#include "fwork/InboundTransAction.h"

class HierarchicalMessageIn : public InboundTransAction {
public:
    HierarchicalMessageIn(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
};

#endif
