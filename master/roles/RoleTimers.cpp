// The manager roles' timers: a stand-by master checks the machine it
// believes active once the silence limit has passed since its last check;
// an active master (also one the check has just made active) queues its
// heartbeats once per heartbeat interval.
#include "ManagerRole.h"
#include "MasterTimers.h"
#include "thread/Env.h"
#include "util/Dprintf.h"

CMRTimer::CMRTimer() : RoleTimer(CM_ROLE) {}
RESDRTimer::RESDRTimer() : RoleTimer(RESD_ROLE) {}
RegMgrRTimer::RegMgrRTimer() : RoleTimer(REGMGR_ROLE) {}

RoleTimer::~RoleTimer() {
    update_interval(0);
    wait_till_inactive();
}

void RoleTimer::IntervalAction() {
    if (Master::theMaster != nullptr) Master::theMaster->roleTimerAction(role, *this);
}

void Master::roleTimerAction(const ManagerRole& role, RoleTimer& timer) {
    time_t now = Env::current().wallSeconds();
    timer.LastTimeout = now;
    dprintfx(D_FULLDEBUG, "Entering %s at %d.\n", role.timer_function, (int)now);
    if (this->*role.state == 1) {
        dprintfx(D_FULLDEBUG, "In stand-by state, Last heartbeat check was at %d.\n", timer.Last_heartbeat_check);
        if (now - timer.Last_heartbeat_check >= this->*role.timeout) {
            dprintfx(D_FULLDEBUG, "%s", role.checking);
            timer.Last_heartbeat_check = (int)now;
            (this->*role.check)(now);
        }
    }
    // Read again: the check may have made this master active.
    if (this->*role.state == 2) {
        dprintfx(D_FULLDEBUG, "In active state, Last heartbeat was sent at %d.\n", timer.Last_heartbeat_sent);
        if (now - timer.Last_heartbeat_sent >= this->*role.heartbeat) {
            dprintfx(D_FULLDEBUG, "Queuing heartbeats.\n");
            timer.Last_heartbeat_sent = (int)now;
            (this->*role.send_heartbeats)();
        }
    }
}
