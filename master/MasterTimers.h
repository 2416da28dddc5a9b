// The master's interval timers. Each is made stopped (interval 0) with the
// master and set by the configuration (init_params) or by the manager roles;
// what each tick does is the work of the part that owns it, and until that
// part exists a tick does nothing. The master owns them; stopTimers sets
// every interval to 0 before the daemons are stopped.
#ifndef QV_MASTER_MASTER_TIMERS_H
#define QV_MASTER_MASTER_TIMERS_H

#include <time.h>

#include "thread/IntervalTimer.h"

struct ManagerRole;

// Lowers each daemon's restart count by one (RestartInterval).
class RestartTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};
// A manager role's timer (roles/RoleTimers.cpp): on stand-by it checks the
// machine believed active once per silence limit, while active it sends
// heartbeats once per heartbeat interval. Its members are written by its own
// action only.
class RoleTimer : public IntervalTimer {
public:
    explicit RoleTimer(const ManagerRole& role) : role(role) {}
    // Stops the timer and waits for a running action, which uses the members.
    ~RoleTimer() override;
    void IntervalAction() override;

    int Last_heartbeat_sent = 0;
    int Last_heartbeat_check = 0;
    time_t LastTimeout = 0;

private:
    const ManagerRole& role;  // one of the three constants, never deleted
};
// The central manager role's (cmrInterval seconds).
class CMRTimer : public RoleTimer {
public:
    CMRTimer();
};
// The resource manager role's (resdrInterval seconds).
class RESDRTimer : public RoleTimer {
public:
    RESDRTimer();
};
// The region manager role's (regmgrrInterval seconds).
class RegMgrRTimer : public RoleTimer {
public:
    RegMgrRTimer();
};
// Asks the resource manager for the active job-queue daemon hosts, while
// this master is the active resource manager (5000 ms, doubled after each
// request up to ten minutes; notices/ActiveSchedds.cpp).
class ScheddHostTimer : public IntervalTimer {
public:
    int lock_needed() override;
    void IntervalAction() override;
};

#endif
