// The resource manager's interval timers of the machine records: the
// machine monitor (MACHINE_UPDATE_INTERVAL) and the rate limiter of the
// start daemon forwarding (every second). init_params sets their intervals;
// the daemon owns them and stops them before its members go. Each tick first
// checks that the daemon's master is still there; what the forwarding tick
// then does comes with the forwarding.
#ifndef QV_RESMGR_RES_MGR_TIMERS_H
#define QV_RESMGR_RES_MGR_TIMERS_H

#include "thread/IntervalTimer.h"

// Each tick runs the daemon's scan of its machines with the interval in
// whole seconds; the scan takes the locks it needs (no timer lock).
class MonitorMachines : public IntervalTimer {
public:
    void IntervalAction() override;
    int lock_needed() override { return 0; }
};

class ForwardStartdUpdateTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

// Each tick deletes the energy policy tags unused for the cluster's stale
// tag age.
class ENERGYTagTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

#endif
