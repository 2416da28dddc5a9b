// The purge of one machine's queued work.
#include "NotImplemented.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "util/Dprintf.h"

void WmDaemon::purgeCommand(const char* host) {
    Machine* found = Machine::find_machine(host, 1);
    if (found == nullptr) {
        dprintfx(D_ALWAYS, "PURGE: Machine %s not known. Purge complete.\n", host);
        return;
    }
    found->cancelTransactions();
    // The scan hands out each step without the machine's queue lock, so
    // the vacate orders may take step locks.
    if (ScheddMachine* m = dynamic_cast<ScheddMachine*>(found)) m->scanQueuedSteps(queueVacateOrder);
    dprintfx(D_ALWAYS, "PURGE: All transactions to machine %s are purged.\n", host);
    found->rel_ref("find_machine");
}

void WmDaemon::queueVacateOrder(ScheddStep*) {
    notImplemented("WmDaemon::queueVacateOrder (vacate order to a start daemon)");
}
