/*
 * Passes each timer's expiry on to the region manager daemon: every action calls check_orphan
 * first, then its own periodic work.
 */
#include "RegMgrTimers.h"

#include "RegMgrDaemon.h"

void MonitorMachines::IntervalAction() {
    RegMgrDaemon::theRegMgr->check_orphan();
    // The interval is divided by 1000: 60000 is passed on as 60.
    RegMgrDaemon::theRegMgr->monitor_machines(getInterval() / 1000);
}

void ForwardStartdUpdateTimer::IntervalAction() {
    RegMgrDaemon::theRegMgr->check_orphan();
    RegMgrDaemon::theRegMgr->forwardTick();
}

void RegionUpdateTimer::IntervalAction() {
    RegMgrDaemon::theRegMgr->check_orphan();
    RegMgrDaemon::theRegMgr->updateRegionInfo();
}

void StatusManagementTimer::IntervalAction() {
    RegMgrDaemon::theRegMgr->check_orphan();
    RegMgrDaemon::theRegMgr->statusTick();
}
