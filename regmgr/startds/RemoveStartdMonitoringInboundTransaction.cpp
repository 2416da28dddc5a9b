/*
 * Takes a machine out of monitoring in two steps, first its adapters and then its name, and
 * reports through status: 0 if the machine is no RegMgrMachine, otherwise 1.
 */
#include "RemoveStartdMonitoringInboundTransaction.h"

#include "RegMgrAdapter.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void RemoveStartdMonitoringInboundTransaction::do_command() {
    const char* label = "virtual void RemoveStartdMonitoringInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ RemoveStartdMonitoringInboundTransaction\n");
    RegMgrMachine* record = dynamic_cast<RegMgrMachine*>(machine);
    if (record == nullptr) {
        status = 0;
        return;
    }
    // The lock covers the adapter removal only; the name list is changed after it is released.
    record->lockMachine(label);
    RegMgrAdapter::removeAllAdaptersOfMachine(record);
    record->unlockMachine(label);
    RegMgrDaemon::theRegMgr->removeRegionMachine(record->getName());
    status = 1;
}

void RemoveStartdMonitoringInboundTransaction::set_thread_control() { Thread::loseControl(); }
