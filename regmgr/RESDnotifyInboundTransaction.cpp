/*
 * Takes the name of a new resource manager from the master of this machine and moves the daemon
 * over to it. commandFilter turns other senders away; do_command reads the name, changes the
 * daemon, queues two announcements and resets the heartbeat status of the adapters.
 */
#include "RESDnotifyInboundTransaction.h"

#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "RegMgrInfoOutboundTransAction.h"
#include "RegMgrnotifyRESDOutboundTransaction.h"
#include "fwork/ConfigLockSwitch.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SenderFilters.h"
#include "util/Dprintf.h"

int RESDnotifyInboundTransaction::commandFilter() {
    if (ownMachineOnly(machine) == 0) return 0;
    dprintfx(D_ALWAYS, "RESD_NOTIFY: refused from %s: only the master of this machine names the resource manager.\n",
             machine != nullptr ? machine->getName().c_str() : "an unknown host");
    status = 0;
    return 1;
}

void RESDnotifyInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ RESDnotifyInboundTransaction\n");
    stream->decode();
    status = stream->route(resource_manager);
    if (!status) {
        dprintfx(D_ALWAYS, "RESD_NOTIFY: Can't receive RESD name from master.\n");
        return;
    }
    dprintfx(D_ALWAYS, "RESDnotifyStartd resmgr %s\n", resource_manager.c_str());
    RegMgrDaemon* daemon = RegMgrDaemon::theRegMgr;
    // Write access is held for the change alone; a name that could not be read has already
    // returned above.
    switchConfigToWrite(__PRETTY_FUNCTION__, __LINE__);
    daemon->resdChange(resource_manager);
    switchConfigToRead(__PRETTY_FUNCTION__, __LINE__);
    // Queued after the change, so that both go to the new resource manager, in this order.
    daemon->queueResourceManager(new RegMgrnotifyRESDOutboundTransaction());
    daemon->queueResourceManager(new RegMgrInfoOutboundTransAction());
    RegMgrAdapter::resetAllAdaptersHeartbeatStatus();
}
