// The master's interval timers. Each is made stopped (interval 0) with the
// master and set by the configuration (init_params) or by the manager roles;
// what each tick does is the work of the part that owns it, and until that
// part exists a tick does nothing. The master owns them; stopTimers sets
// every interval to 0 before the daemons are stopped.
#ifndef QV_MASTER_MASTER_TIMERS_H
#define QV_MASTER_MASTER_TIMERS_H

#include "thread/IntervalTimer.h"

// Lowers each daemon's restart count by one (RestartInterval).
class RestartTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};
// The central manager role's check (cmrInterval seconds).
class CMRTimer : public IntervalTimer {};
// The resource manager role's check (resdrInterval seconds).
class RESDRTimer : public IntervalTimer {};
// The region manager role's check (regmgrrInterval seconds).
class RegMgrRTimer : public IntervalTimer {};
// Asks the resource manager for the active job-queue daemon hosts, while
// this master is the active resource manager (5000 ms).
class ScheddHostTimer : public IntervalTimer {};

#endif
