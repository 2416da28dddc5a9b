// The senders some orders of the job-queue daemon are taken from, as
// command filters answer: 0 accepts, 1 refuses. A missing sender, or a
// manager not known yet, is refused. The own-machine filter is the
// framework's.
#ifndef QV_SCHEDD_SENDER_FILTERS_H
#define QV_SCHEDD_SENDER_FILTERS_H

#include "fwork/SenderFilters.h"

class Machine;

// Only the current resource manager (QvNetProcess::resourceManager()).
int resourceManagerOnly(Machine* sender);

#endif
