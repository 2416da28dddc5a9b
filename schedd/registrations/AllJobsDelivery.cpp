/*
 * Delivers one all-jobs event to one registrant, putting off the costly coding until the
 * registrant's queue sends it. The static queue() checks that the registrant can be reached and
 * hands a new delivery to its machine's queue. That queue later runs do_command(), which turns the
 * event into words on the first run and leaves the sending to the base class. The outcome of that
 * coding stays in a flag which reInit() reads to decide on another attempt.
 */
#include "AllJobsDelivery.h"

#include "fwork/Machine.h"
#include "fwork/SocketType.h"
#include "job/SchedulerRegistration.h"
#include "util/Dprintf.h"

namespace {
// The name the registrant's event queue is made with (its port keys it).
const char* const EVENT_SERVICE = "scheduler events";
}  // namespace

// The version is kept because the coding happens later, when queue()'s target is no longer at
// hand.
AllJobsDelivery::AllJobsDelivery(AllJobsRmEvent* event, SchedulerRegistration* registration,
                                 SchedulerRegistrationManager* manager, int peer_version)
    : RmEventOutboundTransaction(event, registration, manager), version(peer_version) {}

// The reference taken here spans the whole call, so the event can still be named in the log line
// when no delivery was made.
void AllJobsDelivery::queue(AllJobsRmEvent* event, SchedulerRegistration* registration,
                            SchedulerRegistrationManager* manager) {
    const char* label = "static void AllJobsDelivery::queue(AllJobsRmEvent*, SchedulerRegistration*, SchedulerRegistrationManager*)";
    event->get_ref(label);
    Machine* target = registration->queueEnabled() ? registration->schedulerMachine() : nullptr;
    int port = registration->schedulerPort();
    if (target != nullptr && port > 0) {
        // The queue owns the delivery from here, queued or not.
        Machine::queueTransaction(target, EVENT_SERVICE, port,
                                  new AllJobsDelivery(event, registration, manager, target->getLastKnownVersion()),
                                  SockStream, 0);
    } else if (registration->queueEnabled()) {
        // A registrant whose queue is disabled is passed over without this line.
        dprintfx(D_ALWAYS, "%s: Scheduler \"%s\" on \"%s\" port %d cannot be reached; event %s not sent.\n",
                 label, registration->schedulerId().c_str(), registration->schedulerHostname().c_str(),
                 port, event->type_name());
    }
    event->rel_ref(label);
}

void AllJobsDelivery::do_command() {
    // On the queue's thread, which holds no lock here.
    if (!coded_once) {
        coded_once = true;
        Words words = code(version);
        uncodable = !words;
        if (uncodable) dprintfx(D_ALWAYS, "AllJobsDelivery: The all-jobs event cannot be coded; not sent.\n");
        body(words);
    }
    RmEventOutboundTransaction::do_command();
}

OutboundTransAction::ReInitRC_t AllJobsDelivery::reInit(int attempts) {
    if (uncodable) return DEQUEUE;
    return RmEventOutboundTransaction::reInit(attempts);
}
