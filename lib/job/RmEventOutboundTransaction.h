// One event's delivery to one registered scheduler (203): the event's
// object type as an int, the event in its compact coding, then the
// scheduler's int reply. The event is coded when it is queued, in the
// queueing thread and under its locks, so that the queue's thread never
// reads the records an event names while the daemon changes them; the
// words are shared by the deliveries of one event. Retried by the queue;
// after the third retry the event is dropped for this scheduler with one
// log line, and the registrations' manager hears of it (eventGivenUp).
// A delivery still waiting when its registration's waiting events are
// dropped is not sent: it is given up at its next attempt, silently.
// Holds one reference on the event and one on the registration.
#ifndef QV_JOB_RM_EVENT_OUTBOUND_TRANSACTION_H
#define QV_JOB_RM_EVENT_OUTBOUND_TRANSACTION_H

#include <memory>
#include <vector>

#include "fwork/OutboundTransAction.h"

class RmEvent;
class SchedulerRegistration;
class SchedulerRegistrationManager;

class RmEventOutboundTransaction : public OutboundTransAction {
public:
    // Retries after the first attempt before the event is given up.
    enum { RETRIES = 3 };
    typedef std::shared_ptr<const std::vector<int>> Words;

    RmEventOutboundTransaction(RmEvent* event, SchedulerRegistration* registration,
                               SchedulerRegistrationManager* manager);
    ~RmEventOutboundTransaction() override;

    // Codes the body for a peer of `version`, as this transaction would
    // send it; null when the event cannot be coded.
    Words code(int version);
    // The body to send (from code, possibly another delivery's).
    void body(const Words& words) { coded = words; }

    // Whether the registration dropped its waiting events since this one
    // was made.
    bool dropped() const;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    RmEvent* event;
    SchedulerRegistration* registration;
    SchedulerRegistrationManager* manager;  // not owned
    int generation;  // the registration's delivery generation when queued
    Words coded;
};

#endif
