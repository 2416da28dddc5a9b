// The daemons' RAS timer (their `_ras_timer`, 10000 ms): each tick does the
// periodic work of the process's default RAS module (RASModule::
// timerAction: a RAS log that could not be opened is tried again). The
// daemon owns the timer and stops it before the module family goes away;
// the tick takes its own reference on the module it serves.
#ifndef QV_UTIL_RAS_MODULE_TIMER_H
#define QV_UTIL_RAS_MODULE_TIMER_H

#include "thread/IntervalTimer.h"

class RASModuleTimer : public IntervalTimer {
public:
    RASModuleTimer() {}
    ~RASModuleTimer() override;

    void IntervalAction() override;
};

#endif
