// The region manager's interval timers: the start daemon monitor
// (MACHINE_UPDATE_INTERVAL), the one-second forwarding tick, the region
// information timer (the keep-alive to the resource manager, every
// SCHEDD_INTERVAL) and the heartbeat status tick (every
// ADAPTER_HEARTBEAT_INTERVAL, set once by startThreads). init_params sets their intervals; the daemon owns them
// and stops them before its members go.
#ifndef QV_REGMGR_REG_MGR_TIMERS_H
#define QV_REGMGR_REG_MGR_TIMERS_H

#include "thread/IntervalTimer.h"

class MonitorMachines : public IntervalTimer {
public:
    void IntervalAction() override;
};

class ForwardStartdUpdateTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

class RegionUpdateTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

class StatusManagementTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

#endif
