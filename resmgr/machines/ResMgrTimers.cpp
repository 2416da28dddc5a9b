/*
 * Passes each timer's tick on to the one daemon object, and skips the daemon's work while
 * theResMgr is null.
 */
#include "ResMgrTimers.h"

#include "ResMgrDaemon.h"
#include "fwork/QvNetProcess.h"

namespace {
void checkOrphan() {
    if (QvNetProcess::theQvNetProcess != nullptr) QvNetProcess::theQvNetProcess->check_orphan();
}
}  // namespace

void MonitorMachines::IntervalAction() {
    checkOrphan();
    // The interval is in milliseconds and the division truncates: 2999 gives a limit of 2 seconds.
    if (ResMgrDaemon::theResMgr != nullptr) ResMgrDaemon::theResMgr->monitor_machines(getInterval() / 1000);
}

void ForwardStartdUpdateTimer::IntervalAction() {
    checkOrphan();
    if (ResMgrDaemon::theResMgr != nullptr) ResMgrDaemon::theResMgr->forwardTick();
}

void ENERGYTagTimer::IntervalAction() {
    if (ResMgrDaemon::theResMgr != nullptr) ResMgrDaemon::theResMgr->manage_stale_tag();
}
