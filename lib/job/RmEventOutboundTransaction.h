// One event's delivery to one registered scheduler (203): the event's
// object type as an int, the event in its compact coding, then the
// scheduler's int reply. Retried by the queue; after the third retry the
// event is dropped for this scheduler with one log line, and the
// registrations' manager hears of it (eventGivenUp). Holds one reference on
// the event and one on the registration while it lives.
#ifndef QV_JOB_RM_EVENT_OUTBOUND_TRANSACTION_H
#define QV_JOB_RM_EVENT_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class RmEvent;
class SchedulerRegistration;
class SchedulerRegistrationManager;

class RmEventOutboundTransaction : public OutboundTransAction {
public:
    // Retries after the first attempt before the event is given up.
    enum { RETRIES = 3 };

    RmEventOutboundTransaction(RmEvent* event, SchedulerRegistration* registration,
                               SchedulerRegistrationManager* manager);
    ~RmEventOutboundTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    RmEvent* event;
    SchedulerRegistration* registration;
    SchedulerRegistrationManager* manager;  // not owned
};

#endif
