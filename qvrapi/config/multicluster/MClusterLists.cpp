/*
 * Answers questions from the multicluster topology: which Schedd machines serve a cluster, which
 * roles a host has, and whether a user, group or class is admitted. Each query starts at
 * configuredMCluster(), which gives null when multicluster is off, and must release the cluster
 * object it gets. Lists and names needed after the release are copied first. The list calls append
 * to the caller's machines and tell their failures apart by return code.
 */
#include "config/MClusterLists.h"

#include <algorithm>
#include <vector>

#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "config/QvStanza.h"

namespace {

bool named(const std::vector<string>& hosts, const string& host) {
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// `cluster` is this cluster or one of its remote clusters.
bool knows(QvMCluster& local, const string& cluster) {
    // Asked first because remoteCluster() covers only the other clusters.
    if (cluster == local.getName()) return true;
    QvMCluster* remote = local.remoteCluster(cluster);
    if (remote == nullptr) return false;
    // Only the existence matters here, so the reference that came with the lookup is given back at
    // once.
    remote->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

// Appends the registry machines of `hosts`; how many.
int appendMachines(const std::vector<string>& hosts, SimpleVector<QvMachine*>& machines, bool configured_only) {
    int added = 0;
    for (const string& h : hosts) {
        // The registry can give a machine for a host that has no stanza, so this extra test keeps
        // such hosts out. For nout, nout2 and ghost, where ghost has no stanza, two machines are
        // added.
        if (configured_only) {
            QvStanza* stanza = QvConfig::find_stanza(h.c_str(), QV_MachineType);
            if (stanza == nullptr) continue;
            stanza->rel_ref(__PRETTY_FUNCTION__);
        }
        QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(h.c_str()));
        // A host without a machine is skipped, not a failure; callers look at the count and object
        // only to 0.
        if (m == nullptr) continue;
        machines.insert(m);
        added++;
    }
    return added;
}

// this_one says whether this cluster may be asked about itself. On north, a query for north gives
// its own inbound hosts when it is true and MCLUSTER_UNKNOWN_CLUSTER when it is false. A null
// message just drops the text.
int inboundList(const string& cluster, SimpleVector<QvMachine*>& machines, string* message, bool this_one) {
    QvMCluster* local = configuredMCluster();
    if (local == nullptr) {
        if (message) message->sprintf("Multicluster is not configured: no daemons of cluster %s.\n", cluster.c_str());
        return MCLUSTER_NOT_CONFIGURED;
    }
    std::vector<string> hosts;
    bool known = false;
    if (cluster == local->getName()) {
        known = this_one;
        hosts = local->inboundHosts();
    } else if (QvMCluster* remote = local->remoteCluster(cluster)) {
        known = true;
        hosts = local->remoteInboundHosts(cluster);
        remote->rel_ref(__PRETTY_FUNCTION__);
    }
    // hosts is a copy and the remote is already released, so the returns below have nothing left
    // to give back.
    local->rel_ref(__PRETTY_FUNCTION__);
    if (!known) {
        if (message) message->sprintf("Cluster %s is not configured in the multicluster configuration.\n", cluster.c_str());
        return MCLUSTER_UNKNOWN_CLUSTER;
    }
    if (hosts.empty()) {
        if (message) message->sprintf("No inbound Schedd is configured for cluster %s.\n", cluster.c_str());
        return MCLUSTER_NO_HOSTS;
    }
    // Passing false accepts hosts without a machine stanza here, as the hosts of a remote cluster
    // usually have none.
    if (appendMachines(hosts, machines, false) == 0) {
        if (message) message->sprintf("No inbound Schedd of cluster %s is a valid host.\n", cluster.c_str());
        return MCLUSTER_NO_MACHINES;
    }
    return MCLUSTER_LIST_OK;
}

// kind names the list's subject in the message: "User", "Group", "Class".
int checkExcludeInclude(const char* include, const char* exclude, const char* kind, const string& value,
                        string& message) {
    QvMCluster* local = configuredMCluster();
    // With multicluster off everyone is admitted and the message stays as it was.
    if (local == nullptr) return 0;
    std::vector<string> in = local->list(include), out = local->list(exclude);
    string cluster = local->getName();
    local->rel_ref(__PRETTY_FUNCTION__);
    // An empty include list admits everyone, and the exclude list is applied on top. With alice
    // and bob included and bob excluded, alice gets 0, bob gets 1 for the exclusion, and carol
    // gets 1 for not being included.
    if ((in.empty() || named(in, value)) && !named(out, value)) return 0;
    message.sprintf("%s %s is not permitted on cluster %s.\n", kind, value.c_str(), cluster.c_str());
    return 1;
}

}  // namespace

// A null argument stands for this process's cluster, which may itself be unset. A non-null result
// carries a reference that the caller must release.
QvMCluster* configuredMCluster(const QvCluster* cluster) {
    if (cluster == nullptr) cluster = QvConfig::this_cluster;
    if (cluster == nullptr || !cluster->boolean("MULTICLUSTER_ENABLED")) return nullptr;
    return cluster->getMCluster();
}

int getRemoteInboundScheddList(const string& cluster, SimpleVector<QvMachine*>& machines, string& message) {
    return inboundList(cluster, machines, &message, true);
}

int getRemoteScheddList(const string& cluster, SimpleVector<QvMachine*>& machines, string* message) {
    return inboundList(cluster, machines, message, false);
}

// The hosts are this cluster's own outbound ones, the same for each known cluster; the argument
// decides only between an answer and MCLUSTER_UNKNOWN_CLUSTER.
int getLocalOutboundScheddList(const string& cluster, SimpleVector<QvMachine*>& machines) {
    QvMCluster* local = configuredMCluster();
    if (local == nullptr) return MCLUSTER_NOT_CONFIGURED;
    bool known = knows(*local, cluster);
    std::vector<string> hosts = local->outboundHosts();
    local->rel_ref(__PRETTY_FUNCTION__);
    if (!known) return MCLUSTER_UNKNOWN_CLUSTER;
    if (hosts.empty()) return MCLUSTER_NO_HOSTS;
    if (appendMachines(hosts, machines, true) == 0) return MCLUSTER_NO_MACHINES;
    return MCLUSTER_LIST_OK;
}

// The result is a bit mask, so a host on two lists of its owner has both bits set. cluster is
// cleared on entry and filled only with a nonzero result, so no owner from an earlier call
// survives.
int mclusterHostRoles(const string& host, string& cluster) {
    cluster = string();
    QvMCluster* local = configuredMCluster();
    if (local == nullptr) return 0;
    string owner = local->clusterOfHost(host);
    QvMCluster* c = owner.empty() ? nullptr : owner == local->getName() ? local : local->remoteCluster(owner);
    // local and c are released separately below. When they are the same object it needs a second
    // reference, while a remote cluster brings its own.
    if (c == local) local->get_ref(__PRETTY_FUNCTION__);
    local->rel_ref(__PRETTY_FUNCTION__);
    if (c == nullptr) return 0;
    int roles = (named(c->inboundHosts(), host) ? MCLUSTER_INBOUND_HOST : 0) |
                (named(c->outboundHosts(), host) ? MCLUSTER_OUTBOUND_HOST : 0) |
                (named(c->centralManagerHosts(), host) ? MCLUSTER_CENTRAL_MANAGER_HOST : 0);
    c->rel_ref(__PRETTY_FUNCTION__);
    if (roles != 0) cluster = owner;
    return roles;
}

int checkClusterUserExcludeInclude(const string& user, string& message) {
    return checkExcludeInclude("INCLUDE_USERS", "EXCLUDE_USERS", "User", user, message);
}

int checkClusterGroupExcludeInclude(const string& group, string& message) {
    return checkExcludeInclude("INCLUDE_GROUPS", "EXCLUDE_GROUPS", "Group", group, message);
}

int checkClusterClassExcludeInclude(const string& job_class, string& message) {
    return checkExcludeInclude("INCLUDE_CLASSES", "EXCLUDE_CLASSES", "Class", job_class, message);
}

// ---- The members of QvCluster and QvMachine that ask the topology --------

QvMCluster* QvCluster::getRemoteCluster(const string& name) const {
    // Passes this cluster rather than null, so the answer follows the object asked and not
    // this_cluster. The remote cluster is returned with its reference, which the caller releases.
    QvMCluster* local = configuredMCluster(this);
    if (local == nullptr) return nullptr;
    QvMCluster* remote = local->remoteCluster(name);
    local->rel_ref(__PRETTY_FUNCTION__);
    return remote;
}

bool QvCluster::isThisMyLocalCluster(const string& name) const {
    QvMCluster* local = configuredMCluster(this);
    if (local == nullptr) return false;
    bool mine = name == local->getName();
    local->rel_ref(__PRETTY_FUNCTION__);
    return mine;
}

int QvMachine::amIInboundMachine(const string& cluster) {
    QvMCluster* local = configuredMCluster();
    if (local == nullptr) return 0;
    // An unknown cluster gives 0 even when the machine is on the inbound list.
    int on = knows(*local, cluster) && named(local->inboundHosts(), getName()) ? 1 : 0;
    local->rel_ref(__PRETTY_FUNCTION__);
    return on;
}

int QvMachine::amIOutboundMachine(const string& cluster) {
    QvMCluster* local = configuredMCluster();
    if (local == nullptr) return 0;
    int on = knows(*local, cluster) && named(local->outboundHosts(), getName()) ? 1 : 0;
    local->rel_ref(__PRETTY_FUNCTION__);
    return on;
}

// Reads the machine's own setting, so the answer does not depend on multicluster being enabled.
int QvMachine::amIGatewayMachine() { return settings().boolean("GATEWAY") ? 1 : 0; }
