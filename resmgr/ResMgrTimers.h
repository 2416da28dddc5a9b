// The resource manager's interval timers of the machine records: the
// machine monitor (MACHINE_UPDATE_INTERVAL) and the rate limiter of the
// start daemon forwarding (every second). init_params sets their intervals;
// the daemon owns them and stops them before its members go. Each tick first
// checks that the daemon's master is still there; what the ticks then do
// comes with the machine monitor and the forwarding.
#ifndef QV_RESMGR_RES_MGR_TIMERS_H
#define QV_RESMGR_RES_MGR_TIMERS_H

#include "thread/IntervalTimer.h"

class MonitorMachines : public IntervalTimer {
public:
    void IntervalAction() override;
};

class ForwardStartdUpdateTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

#endif
