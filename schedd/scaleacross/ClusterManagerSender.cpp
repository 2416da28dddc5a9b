/*
 * Checks a sender's configured host roles against the remote cluster it names.
 */
#include "ClusterManagerSender.h"

#include "config/MClusterLists.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/Machine.h"

bool isCentralManagerOfCluster(Machine* sender, const string& cluster) {
    if (sender == nullptr || cluster.empty()) return false;
    if (QvConfig::this_cluster != nullptr && QvConfig::this_cluster->isThisMyLocalCluster(cluster)) return false;
    string owner;
    // The lookup also yields the owning cluster, so south's central manager naming east fails the
    // comparison.
    int roles = mclusterHostRoles(sender->getName(), owner);
    return (roles & MCLUSTER_CENTRAL_MANAGER_HOST) != 0 && owner == cluster;
}
