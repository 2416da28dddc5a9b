/*
 * Holds what is known of one registered scheduler and sends events to it through a queue of its
 * machine. queueEvent wraps an event in a delivery, has it coded for the version the machine is
 * known to run and hands it to the queue; drainEvents finds that same queue again by service name,
 * port and socket type. An event that cannot be sent is let go, not kept for later.
 */
#include "job/SchedulerRegistration.h"

#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "fwork/QvStream.h"
#include "fwork/SocketType.h"
#include "job/RmEvent.h"
#include "job/RmEventOutboundTransaction.h"
#include "sdo/Elements.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {
// The service name of the registrants' queues.
const char* const EVENT_SERVICE = "scheduler events";
}  // namespace


// The order of the fields is the message layout, so sender and receiver must agree on it; the
// first failure stops the rest.
int SchedulerRegistration::routeFastPath(QvStream& stream) {
    return stream.route(scheduler_id) && stream.route(scheduler_hostname) && stream.route(scheduler_port) &&
           stream.route(registration_time);
}

Element* SchedulerRegistration::key() { return Element::allocate_string(scheduler_id); }

int SchedulerRegistration::matches(Element* key) {
    if (key == nullptr || key->type() != QV_StringType) return 0;
    string name;
    key->to_string(name);
    return strcmpx(name.c_str(), scheduler_id.c_str()) == 0;
}

Machine* SchedulerRegistration::schedulerMachine() {
    // A failed lookup leaves the member null, so the next call tries again.
    if (scheduler_machine == nullptr && scheduler_hostname.length() > 0)
        scheduler_machine = Machine::get_machine(scheduler_hostname.c_str());
    return scheduler_machine;
}

void SchedulerRegistration::queueEvent(RmEvent* event, SchedulerRegistrationManager* manager) {
    EventCoding coding;
    queueEvent(event, manager, coding);
}

void SchedulerRegistration::queueEvent(RmEvent* event, SchedulerRegistrationManager* manager,
                                       EventCoding& coding) {
    const char* label = "void SchedulerRegistration::queueEvent(RmEvent*, SchedulerRegistrationManager*)";
    if (event == nullptr) return;
    // Held for the whole call: if no delivery takes the event, the release at the end lets it go.
    event->get_ref(label);
    // A disabled queue leaves target null and enters neither branch below, so the event is passed
    // over without a message.
    Machine* target = queue_enabled ? schedulerMachine() : nullptr;
    if (target != nullptr && scheduler_port > 0) {
        RmEventOutboundTransaction* delivery = new RmEventOutboundTransaction(event, this, manager);
        int version = target->getLastKnownVersion();
        // Only the latest coding is kept. Registrants at versions 5, 5, 7 cost two codings, at 5,
        // 7, 5 three; a failed coding is tried again for the next registrant.
        if (coding.version != version || !coding.words) {
            coding.words = delivery->code(version);
            coding.version = version;
        }
        if (coding.words) {
            delivery->body(coding.words);
            // The queue owns the delivery from here, queued or not.
            Machine::queueTransaction(target, EVENT_SERVICE, scheduler_port, delivery, SockStream, 0);
        } else {
            dprintfx(D_ALWAYS, "%s: Event %s for scheduler \"%s\" cannot be coded; not sent.\n", label,
                     event->type_name(), scheduler_id.c_str());
            // No queue has taken this delivery, so taking and releasing a reference is what
            // destroys it, and with it its references on event and registration.
            delivery->get_ref(label);
            delivery->rel_ref(label);
        }
    } else if (queue_enabled) {
        dprintfx(D_ALWAYS, "%s: Scheduler \"%s\" on \"%s\" port %d cannot be reached; event %s not sent.\n",
                 label, scheduler_id.c_str(), scheduler_hostname.c_str(), scheduler_port,
                 event->type_name());
    }
    event->rel_ref(label);
}

void SchedulerRegistration::drainEvents() {
    Machine* target = schedulerMachine();
    if (target == nullptr || scheduler_port <= 0) return;
    MachineQueue* queue = target->queues().queueFor(target, EVENT_SERVICE, scheduler_port, SockStream);
    if (queue != nullptr) queue->drain();
}

#define QV_FIELDS_CLASS SchedulerRegistration
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/SchedulerRegistrationFields.h"
#include "sdo/FieldTableDefinition.h"
