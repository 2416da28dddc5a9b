/*
 * Both timers do the same on each tick: they call check_orphan on the process object, or nothing
 * when there is none.
 */
#include "ResMgrTimers.h"

#include "fwork/QvNetProcess.h"

namespace {
void checkOrphan() {
    if (QvNetProcess::theQvNetProcess != nullptr) QvNetProcess::theQvNetProcess->check_orphan();
}
}  // namespace

void MonitorMachines::IntervalAction() { checkOrphan(); }

void ForwardStartdUpdateTimer::IntervalAction() { checkOrphan(); }
