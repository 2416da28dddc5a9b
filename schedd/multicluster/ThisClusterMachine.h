// The machine a host name names when it is a machine of this cluster's
// configuration (a machine stanza, no host of another cluster), for what
// another cluster asks this one to reach.
#ifndef QV_SCHEDD_THIS_CLUSTER_MACHINE_H
#define QV_SCHEDD_THIS_CLUSTER_MACHINE_H

#include "util/String.h"

class QvMachine;

// The machine of `host`, with a job-queue daemon (SCHEDD_RUNS_HERE) when
// `schedd`; null for an empty name or any other host. No reference is
// taken for the caller (the registry keeps its machines).
QvMachine* thisClusterMachine(const string& host, bool schedd);

#endif
