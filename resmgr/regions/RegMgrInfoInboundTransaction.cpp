/*
 * Records the time at which a region manager last reported, provided its machine is currently
 * flagged as a region manager.
 */
#include "RegMgrInfoInboundTransaction.h"

#include "ResMgrClock.h"
#include "ResMgrMachine.h"
#include "util/Dprintf.h"

void RegMgrInfoInboundTransaction::do_command() {
    const char* label = "virtual void RegMgrInfoInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ RegMgrInfo machine %s\n", machine->getName().c_str());
    // A sender whose record is of another machine type is ignored without a log line.
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(machine);
    if (record == nullptr) return;
    record->lockMachine(label);
    // The flag is tested and the time stamped under one hold of the lock; a machine without the
    // flag keeps its old stamp.
    if ((record->resdFlags() & RESD_REGION_MANAGER) == 0) {
        dprintfx(D_ALWAYS, "REGION_MGR_UPDATE: bad state! the machine %s is in REGMGR_DOWN now.\n",
                 record->getName().c_str());
    } else {
        dprintfx(D_FULLDEBUG, "REGION_MGR_UPDATE: update timestamp for region manager machine %s\n",
                 record->getName().c_str());
        record->regmgrTimeStamp(ResMgrClock::now());
    }
    record->unlockMachine(label);
}
