/*
 * Takes in a report that a scheduler's event queue was disabled and brings the stored registration
 * into line. do_command decodes the registration into a temporary object and, if that succeeds,
 * passes it to apply, which finds the stored one by scheduler id and changes it under the
 * manager's lock. The received object serves only for comparison and is never stored.
 */
#include "EventQueueDisabledInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/ResourceManagerUpRmEvent.h"
#include "job/SchedulerRegistration.h"
#include "util/Dprintf.h"

void EventQueueDisabledInboundTransaction::do_command() {
    const char* label = "virtual void EventQueueDisabledInboundTransaction::do_command()";
    dprintfx(D_FULLDEBUG, "@@@ EventQueueDisabledInboundTransaction transaction received from %s\n",
             machine != nullptr ? machine->getName().c_str() : "an unknown host");
    SchedulerRegistration* received = SchedulerRegistration::createNew();
    // Held for the whole command and released at the end, whether or not the decoding succeeded.
    received->get_ref(label);
    stream->decode();
    status = received->routeFastPath(*stream);
    if (status) stream->skiprecord();
    if (!status)
        dprintfx(D_ALWAYS, "%s: unable to receive scheduler_registration data\n", label);
    else
        apply(ResMgrDaemon::theResMgr->_scheduler_registrations, *received);
    received->rel_ref(label);
}

void EventQueueDisabledInboundTransaction::apply(rmdSchedulerRegistrationManager& manager,
                                                 const SchedulerRegistration& received) {
    const char* label = "static void EventQueueDisabledInboundTransaction::apply()";
    const string& id = received.schedulerId();
    // Held from the lookup to the last use of stored, so the checks and the changes are one step
    // for others who take this lock.
    manager.lock(label);
    SchedulerRegistration* stored = manager.getSchedulerRegistration(id);
    if (stored == nullptr) {
        // An empty id that matches nothing is passed over without a log line.
        if (id.length() > 0)
            dprintfx(D_ALWAYS,
                     "ERROR: EventQueueDisabledInboundTransaction::do_command(): Scheduler registration "
                     "\"%s\" is not found in RMD. Possibly, RMD spool is not on NFS.\n",
                     id.c_str());
    } else if (received.registrationTime() >= stored->registrationTime() && stored->queueEnabled()) {
        // A registration stored with time 200 is newer than a report carrying 100, so that report
        // changes nothing; equal times pass. A repeated report finds the queue already disabled
        // and adds no second event.
        dprintfx(D_ALWAYS, "EventQueueDisabledInboundTransaction::do_command(): Starting "
                           "ResourceMananagerUpRmEvent to re-establish contact.\n");
        ResourceManagerUpRmEvent* up = ResourceManagerUpRmEvent::createNew();
        up->schedulerId(id);
        stored->queueEvent(up, &manager);
        stored->queueEnabled(0);
        dprintfx(D_ALWAYS,
                 "EventQueueDisabledInboundTransaction::do_command(): Event queue for scheduler %s on "
                 "%s has been disabled.\n",
                 id.c_str(), stored->schedulerHostname().c_str());
    }
    manager.unlock(label);
}
