// The resource manager's one clock, in seconds since the epoch: every time
// stamp it sets and every age it measures reads it, so a test that sets it
// decides the monitor's boundaries exactly.
#ifndef QV_RESMGR_RES_MGR_CLOCK_H
#define QV_RESMGR_RES_MGR_CLOCK_H

namespace ResMgrClock {

long now();
// From now on the clock reads `seconds`; 0 goes back to the system clock.
void set(long seconds);

}  // namespace ResMgrClock

#endif
