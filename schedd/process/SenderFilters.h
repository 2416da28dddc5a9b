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

// Between clusters (with multicluster on; the sender class asks for the
// daemon credential). Only a machine of this cluster's configuration (a
// machine stanza), and no host of another cluster.
int thisClusterMachineOnly(Machine* sender);
// Only a job-queue daemon host (inbound or outbound) of this cluster or of
// a configured remote cluster; the stream's peerCluster() names which.
int clusterScheddOnly(Machine* sender);
// Only such a host of a configured remote cluster.
int remoteClusterScheddOnly(Machine* sender);
// Only a central manager host of this or a configured remote cluster.
int clusterCentralManagerOnly(Machine* sender);

#endif
