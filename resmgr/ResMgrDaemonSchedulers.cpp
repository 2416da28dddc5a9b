// What the resource manager tells the registered schedulers and the
// job-queue daemons about each other.
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "job/RmEvent.h"
#include "util/Dprintf.h"

void ResMgrDaemon::sendRegistrationsTo(ResMgrMachine* machine, RmEvent* up) {
    dprintfx(D_ALWAYS, "NOT IMPLEMENTED: the scheduler registrations for %s.\n",
             machine->getName().c_str());
    queueToSchedulers(up);
}

void ResMgrDaemon::queueToSchedulers(RmEvent* event) {
    if (event == nullptr) return;
    event->get_ref(__PRETTY_FUNCTION__);
    event->rel_ref(__PRETTY_FUNCTION__);
}
