/*
 * Decides by a sender's host name and the cluster configuration whether an order is taken, with 0
 * to accept and 1 to refuse. The three multicluster filters differ only in the role mask and
 * remote flag they hand to clusterHostOnly.
 */
#include "SenderFilters.h"

#include "config/MClusterLists.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvStanza.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/SecurityMachinePolicy.h"

namespace {

// 0 when `sender` is a host with one of `roles`; `remote_only` asks for a
// cluster other than this one.
int clusterHostOnly(Machine* sender, int roles, bool remote_only) {
    if (sender == nullptr) return 1;
    string cluster;
    // One shared role bit is enough: an inbound-only host passes a mask of inbound and outbound.
    if ((mclusterHostRoles(sender->getName(), cluster) & roles) == 0) return 1;
    if (remote_only && QvConfig::this_cluster != nullptr && QvConfig::this_cluster->isThisMyLocalCluster(cluster))
        return 1;
    return 0;
}

}  // namespace

int resourceManagerOnly(Machine* sender) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    return sameMachineOnly(sender, process ? process->resourceManager() : nullptr);
}

int thisClusterMachineOnly(Machine* sender) {
    // A host that belongs to a named cluster is refused here, even if it also has a machine
    // stanza.
    if (sender == nullptr || !SecurityMachinePolicy::clusterOf(sender->getName()).empty()) return 1;
    QvStanza* stanza = QvConfig::find_stanza(sender->getName().c_str(), QV_MachineType);
    if (stanza == nullptr) return 1;
    // Only the stanza's existence matters, so the reference from the lookup is given back at once.
    stanza->rel_ref(__PRETTY_FUNCTION__);
    return 0;
}

int clusterScheddOnly(Machine* sender) {
    return clusterHostOnly(sender, MCLUSTER_INBOUND_HOST | MCLUSTER_OUTBOUND_HOST, false);
}

int remoteClusterScheddOnly(Machine* sender) {
    return clusterHostOnly(sender, MCLUSTER_INBOUND_HOST | MCLUSTER_OUTBOUND_HOST, true);
}

int clusterCentralManagerOnly(Machine* sender) { return clusterHostOnly(sender, MCLUSTER_CENTRAL_MANAGER_HOST, false); }
