// The report of a silent central manager to the master of this machine,
// which decides about a take-over.
#include "WmDaemon.h"
#include "config/QvMachine.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "util/Dprintf.h"

void WmDaemon::cmRecovery(string central_manager, int timeout) {
    if (timeout <= cmSilenceLimit()) return;
    dprintfx(D_ALWAYS, "cmRecovery: CM \"%s\" timed out after %d seconds.\n", central_manager.c_str(), timeout);
    QvMachine* me = ownMachine();
    if (me == nullptr) {
        dprintfx(D_ALWAYS, "cmRecovery: Unable to queue CMtimeout to %s.\n", central_manager.c_str());
        return;
    }
    me->queueStreamMaster(new CMtimeoutOutboundTransaction(central_manager));
}
