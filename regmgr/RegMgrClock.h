// The region manager's one clock, in seconds since the epoch: every time
// stamp, heartbeat time and deadline of the daemon reads it, so a test of
// one process that sets it decides the boundaries exactly.
#ifndef QV_REGMGR_REG_MGR_CLOCK_H
#define QV_REGMGR_REG_MGR_CLOCK_H

namespace RegMgrClock {

long now();
// From now on the clock reads `seconds`; 0 goes back to the system clock.
void set(long seconds);

}  // namespace RegMgrClock

#endif
