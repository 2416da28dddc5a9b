/*
 * Reads the new central manager's name from the stream and, when that succeeds, hands it to the
 * daemon with the configuration lock held for write, then goes back to the read lock before the
 * energy information is queued.
 */
#include "CMnotifyCommand.h"

#include "ResMgrDaemon.h"
#include "fwork/ConfigLockSwitch.h"
#include "fwork/QvStream.h"
#include "fwork/SenderFilters.h"
#include "util/Dprintf.h"

int CMnotifyCommand::commandFilter() {
    // The base filter refuses a null machine, so getName below has one to work on.
    if (InboundColTransAction::commandFilter() != 0) return 1;
    if (ownMachineOnly(machine) == 0) return 0;
    dprintfx(D_ALWAYS, "CM_NOTIFY: refused from %s: only the master of this machine names the central manager.\n",
             machine->getName().c_str());
    return 1;
}

void CMnotifyCommand::do_command() {
    stream->decode();
    status = stream->route(central_manager);
    // The name counts only when its record could be finished too.
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "CM_NOTIFY: Can't receive CM name from master.\n");
    } else {
        dprintfx(D_COMMAND, "@@@ CMnotifyResd cm %s\n", central_manager.c_str());
        dprintfx(D_ALWAYS, "CM_NOTIFY: Received new central manager %s.\n", central_manager.c_str());
        switchConfigToWrite(__PRETTY_FUNCTION__, __LINE__);
        ResMgrDaemon::theResMgr->cmChange(central_manager);
        switchConfigToRead(__PRETTY_FUNCTION__, __LINE__);
    }
    ResMgrDaemon::theResMgr->forwardEnergyAwareInfo();
}
