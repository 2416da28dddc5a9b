// A checkpoint or migration process the master runs for a user; the master
// sends each SIGTERM when it stops its daemons.
#ifndef QV_MASTER_MASTER_USER_PROCESS_H
#define QV_MASTER_MASTER_USER_PROCESS_H

#include "util/Process.h"

class MasterUserProcess : public Process {};

#endif
