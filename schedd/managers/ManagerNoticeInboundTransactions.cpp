/*
 * Handles the master's notices of a new manager host. The transaction's start and end hooks
 * bracket the run with the configuration lock in write mode, and both commands read the name
 * through readName before they touch the daemon.
 */
#include "ManagerNoticeInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/ConfigLockSwitch.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

void ManagerNoticeInboundTransaction::log_trans_start() {
    switchConfigToWrite(__PRETTY_FUNCTION__, __LINE__);
    InboundTransAction::log_trans_start();
}

void ManagerNoticeInboundTransaction::log_trans_end() {
    switchConfigToRead(__PRETTY_FUNCTION__, __LINE__);
    InboundTransAction::log_trans_end();
}

bool ManagerNoticeInboundTransaction::readName(string& name, const char* failure) {
    stream->decode();
    // The rest of the record is skipped only once the name has been read; if either step fails,
    // the caller returns and the current manager stays.
    status = stream->route(name);
    if (status) status = stream->skiprecord();
    if (!status) dprintfx(D_ALWAYS, "%s", failure);
    return status != 0;
}

void CMnotifyInboundTransaction::do_command() {
    if (!readName(central_manager, "CM_NOTIFY: Cannot receive CM name from master.\n")) return;
    dprintfx(D_COMMAND, "@@@ CM_Notify\n");
    dprintfx(D_JOB, "CM_NOTIFY: Received new central manager %s.\n",
             central_manager.c_str());
    // The change comes before the update, so that the machine record goes to the new manager.
    WmDaemon::theWmDaemon->cmChange(central_manager);
    WmDaemon::theWmDaemon->updateCentralManager();
}

void RESDnotifyInboundTransaction::do_command() {
    if (!readName(resource_manager,
                  "RESD_NOTIFY: Cannot receive Resource Manager name from master.\n"))
        return;
    dprintfx(D_COMMAND, "@@@ RESD_Notify\n");
    dprintfx(D_JOB, "RESD_NOTIFY: Received new resource manager %s.\n",
             resource_manager.c_str());
    WmDaemon::theWmDaemon->resdChange(resource_manager);
    WmDaemon::theWmDaemon->updateResourceManager();
}
