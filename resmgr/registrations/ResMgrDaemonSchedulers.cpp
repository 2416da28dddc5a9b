// What the resource manager tells a job-queue daemon that comes up: the
// scheduler registrations, its own first.
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SchedulerRegistrationOutboundTransaction.h"
#include "job/RmEvent.h"
#include "job/SchedulerRegistration.h"

// Builds one REPLACE order, with the manager's own registration first and the held ones after it
// in list order, then announces the up event to the schedulers and queues the order on the
// machine.
void ResMgrDaemon::sendRegistrationsTo(ResMgrMachine* machine, RmEvent* up) {
    const char* label = "void ResMgrDaemon::sendRegistrationsTo(ResMgrMachine*, RmEvent*)";
    SchedulerRegistrationOutboundTransaction* order =
        new SchedulerRegistrationOutboundTransaction(SCHEDULER_REGISTRATION_REPLACE);
    SchedulerRegistration* mine = getMySchedulerRegistration();
    order->addSchedulerRegistration(mine);
    mine->rel_ref(label);
    // Held for the whole walk so that the list cannot change under the cursor, and released before
    // the announcement and the queueing.
    _scheduler_registrations.lock(label);
    SchedulerRegistrationManager::cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = _scheduler_registrations.getFirstSchedulerRegistration(cursor); r != nullptr;
         r = _scheduler_registrations.getNextSchedulerRegistration(cursor))
        order->addSchedulerRegistration(r);
    _scheduler_registrations.unlock(label);
    announceToSchedulers(up, "Send QVR_JOB_MGR_UP_EVENT to all registered processes.\n");
    machine->queueSchedd(order);
}
