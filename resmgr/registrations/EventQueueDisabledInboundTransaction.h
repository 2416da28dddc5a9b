// A job-queue daemon gave up on a registered scheduler and disabled its
// event queue (225): the registration in its compact coding, no reply.
// When the stored registration is the one the daemon gave up on (not
// registered again since) and still enabled, one up event is queued on it
// and then its queue is disabled, so the scheduler learns to register
// again and gets nothing more until it does.
#ifndef QV_RESMGR_EVENT_QUEUE_DISABLED_INBOUND_TRANSACTION_H
#define QV_RESMGR_EVENT_QUEUE_DISABLED_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class rmdSchedulerRegistrationManager;
class SchedulerRegistration;

class EventQueueDisabledInboundTransaction : public InboundTransAction {
public:
    EventQueueDisabledInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    void do_command() override;

    // The step taken on `manager` for `received` (the caller holds nothing).
    static void apply(rmdSchedulerRegistrationManager& manager, const SchedulerRegistration& received);
};

#endif
