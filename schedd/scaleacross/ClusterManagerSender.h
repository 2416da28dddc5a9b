// Whether a sender speaks for a participating cluster: only a central
// manager host of that (remote, configured) cluster does.
#ifndef QV_SCHEDD_CLUSTER_MANAGER_SENDER_H
#define QV_SCHEDD_CLUSTER_MANAGER_SENDER_H

#include "util/String.h"

class Machine;

bool isCentralManagerOfCluster(Machine* sender, const string& cluster);

#endif
