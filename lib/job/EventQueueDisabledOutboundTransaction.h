// Tells the resource manager that this daemon gave up on a registered
// scheduler and disabled its event queue (225): the registration in its
// compact coding, no reply. The resource manager then asks the scheduler
// to register again. Holds its own copy of the registration, made when
// queued, so the queue's thread never reads the shared one.
#ifndef QV_JOB_EVENT_QUEUE_DISABLED_OUTBOUND_TRANSACTION_H
#define QV_JOB_EVENT_QUEUE_DISABLED_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class SchedulerRegistration;

class EventQueueDisabledOutboundTransaction : public OutboundTransAction {
public:
    // Copies `registration` (the caller holds the registrations' lock).
    explicit EventQueueDisabledOutboundTransaction(const SchedulerRegistration& registration);
    ~EventQueueDisabledOutboundTransaction() override;

    void do_command() override;

private:
    SchedulerRegistration* registration;  // owned: one reference
};

#endif
