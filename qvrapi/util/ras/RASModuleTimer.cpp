/*
 * Each tick holds a reference to the default module, so that it outlives its timerAction.
 */
#include "util/RASModuleTimer.h"

#include "util/RASModule.h"

RASModuleTimer::~RASModuleTimer() {
    update_interval(0);
    wait_till_inactive();
}

void RASModuleTimer::IntervalAction() {
    RASModule* module = RASModule::getDefRASModule();
    if (!module) return;
    module->timerAction();
    module->rel_ref();
}
