#include "RegMgrTimers.h"

#include "RegMgrDaemon.h"
#include "util/NotImplemented.h"

void MonitorMachines::IntervalAction() {
    RegMgrDaemon::theRegMgr->check_orphan();
    notImplemented("monitor_machines: the start daemon monitor");
}

void ForwardStartdUpdateTimer::IntervalAction() {
    // Nothing is due until start daemon reports are applied.
    if (!RegMgrDaemon::theRegMgr->forwardDue()) return;
    notImplemented("forwardStartdUpdateInfo: the forwarding of start daemon information");
}

void RegionUpdateTimer::IntervalAction() {
    RegMgrDaemon::theRegMgr->check_orphan();
    RegMgrDaemon::theRegMgr->updateRegionInfo();
}
