// The purge of one machine's queued work.
#include "StartdVacateOutboundTransaction.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "config/QvMachine.h"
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

void WmDaemon::queueVacateOrder(ScheddStep* ss) {
    const char* label = "WmDaemon::queueVacateOrder";
    ss->ShareLock(label);
    for (int i = 0; i < ss->machineCount(); i++) {
        QvMachine* m = ss->machineAt(i);
        if (m == nullptr) {
            string place;
            place.sprintf("index %d", i);
            dprintfx(D_ALWAYS, "REJECT_PROC: %s unable to queue vacate order to %s.\n", ss->ssid.c_str(),
                     place.c_str());
            continue;
        }
        m->queueStartd(new StartdVacateOutboundTransaction(ss, i, *theWmDaemon));
    }
    ss->UnLock(label);
}
