#include "RemoveStartdMonitoringInboundTransaction.h"

#include "RegMgrDaemon.h"
#include "config/QvMachine.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"

void RemoveStartdMonitoringInboundTransaction::do_command() {
    const char* label = "virtual void RemoveStartdMonitoringInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ RemoveStartdMonitoringInboundTransaction\n");
    QvMachine* record = dynamic_cast<QvMachine*>(machine);
    if (record == nullptr) {
        status = 0;
        return;
    }
    record->lockMachine(label);
    notImplemented("removeAllAdaptersOfMachine: the machine's adapters out of the adapter status table");
    record->unlockMachine(label);
    RegMgrDaemon::theRegMgr->removeRegionMachine(record->getName());
    status = 1;
}

void RemoveStartdMonitoringInboundTransaction::set_thread_control() { Thread::loseControl(); }
