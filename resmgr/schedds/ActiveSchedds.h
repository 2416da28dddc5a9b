// The hosts whose job-queue daemons are active, in name order, walked under
// Machine::MachineSync (read) and each machine's shared lock. Mode 0 (what
// the master hands out): machines of the configuration in force whose
// daemon is public and reports running. Any other mode: every daemon
// marked up. No reference is taken: machines live as long as the process.
#ifndef QV_RESMGR_ACTIVE_SCHEDDS_H
#define QV_RESMGR_ACTIVE_SCHEDDS_H

#include "fwork/Vector.h"

class ResMgrMachine;

void get_active_schedds(Vector<ResMgrMachine*>& out, int mode);

#endif
