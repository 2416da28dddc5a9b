// A job-queue daemon's event (203): the event's type, then the event in
// its compact coding; answered with 0 before the event is applied to the
// job cache. Kinds that do not concern the cache (the machine kinds, the
// manager up and down events, unknown kinds) are acknowledged and logged
// only.
#ifndef QV_RESMGR_RMD_EVENT_INBOUND_TRANSACTION_H
#define QV_RESMGR_RMD_EVENT_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class ResMgrDaemon;
class RmEvent;

class RmdEventInboundTransaction : public InboundTransAction {
public:
    RmdEventInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

    // Applies `event` to the cache of `daemon`.
    static void apply(ResMgrDaemon& daemon, RmEvent& event);
};

#endif
