/*
 * Keeps a registry of clusters by name and, for each cluster, its flags, host lists, remote
 * clusters and the queue to its central manager. In a cluster, cluster_cm_lock guards the flags,
 * queue_lock the queue pointer, and topology_lock the host lists, remote clusters and host map.
 * Clusters and queues are reference counted, so code that goes on using one after unlocking takes
 * a reference under the lock first. queueCM makes the queue on first need and hands it the
 * transaction; drainNegotiator drains a queue that exists.
 */
#include "config/QvMCluster.h"

#include <map>
#include <mutex>
#include <string>

#include "fwork/MachineQueue.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvNetProcess.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"
#include "util/ReplaceCounted.h"
#include "util/TextFunctions.h"

#define QV_FIELDS_CLASS QvMCluster
#define QV_FIELDS_BASE &QvStanza::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/MClusterFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// The registry: never destroyed, as threads may look clusters up at exit.
std::mutex& registryLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::string, QvMCluster*>& registry() {
    static auto* clusters = new std::map<std::string, QvMCluster*>;
    return *clusters;
}

}  // namespace

// The caller gets a reference of its own and has to release it. A key that is not a string finds
// nothing.
QvMCluster* QvMCluster::locate(Element& key) {
    if (key.type() != QV_StringType) return nullptr;
    string text;
    key.to_string(text);
    std::lock_guard<std::mutex> hold(registryLock());
    auto found = registry().find(text.c_str());
    if (found == registry().end()) return nullptr;
    // Taken while the registry is locked: after that, file or clearRegistry may drop the
    // registry's reference and delete the cluster.
    found->second->get_ref(__PRETTY_FUNCTION__);
    return found->second;
}

// The registry holds one reference for each entry, and a cluster already filed under the name is
// replaced. A null or unnamed cluster is refused with 0.
int QvMCluster::file(QvMCluster* cluster) {
    if (cluster == nullptr || cluster->name.empty()) return 0;
    // Taken before the old entry is released, so filing the same cluster again cannot bring its
    // count to zero.
    cluster->get_ref(__PRETTY_FUNCTION__);
    QvMCluster* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        // A new name gets a null slot here, which leaves old null and nothing to release.
        QvMCluster*& slot = registry()[cluster->name.c_str()];
        old = slot;
        slot = cluster;
    }
    // Released outside the registry lock: the release may delete it.
    if (old != nullptr) old->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

void QvMCluster::clearRegistry() {
    std::map<std::string, QvMCluster*> dropped;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        // Emptied in one step under the lock; the releases follow outside it, for the same reason
        // as in file.
        dropped.swap(registry());
    }
    for (auto& entry : dropped) entry.second->rel_ref(__PRETTY_FUNCTION__);
}


QvMCluster::QvMCluster()
    : QvStanza(StanzaMultiCluster), cluster_cm_lock(1, 0), change_bits(QV_VarMClusterORIGIN, QV_VarClusterFlags) {}

void QvMCluster::set_cluster_up(int up) {
    cluster_cm_lock.p();
    if (up)
        cluster_flags |= MCLUSTER_FLAG_UP;
    else
        cluster_flags &= ~MCLUSTER_FLAG_UP;
    // Marked even when the flag already had this value.
    change_bits.set(QV_VarClusterFlags);
    cluster_cm_lock.v();
}

// Works like set_cluster_up for any flag, but marks nothing in change_bits.
void QvMCluster::setFlag(int flag, bool on) {
    cluster_cm_lock.p();
    if (on)
        cluster_flags |= flag;
    else
        cluster_flags &= ~flag;
    cluster_cm_lock.v();
}

QvMCluster::~QvMCluster() {
    if (cluster_cm_queue != nullptr) cluster_cm_queue->rel_ref(__PRETTY_FUNCTION__);
}

MachineQueue* QvMCluster::clusterCmQueue() {
    MutexLock hold(queue_lock);
    return cluster_cm_queue;
}

void QvMCluster::setClusterCmQueue(MachineQueue* queue) {
    replaceCounted(queue_lock, cluster_cm_queue, queue, __PRETTY_FUNCTION__);
}

// Points the queue at the first central manager listed, making the queue if there is none. Returns
// 0, with the queue untouched, when no manager is listed or its machine is not found.
int QvMCluster::requestRemoteCMContact(int port) {
    // This call takes and releases topology_lock before queue_lock is taken below, so the two are
    // not held together.
    std::vector<string> managers = centralManagerHosts();
    Machine* cm = managers.empty() ? nullptr : Machine::get_machine(managers[0].c_str());
    if (cm == nullptr) return 0;
    MutexLock hold(queue_lock);
    // Tested under the lock, since another thread may have made the queue meanwhile. An existing
    // queue keeps the port it was made with; only its machine is set again.
    if (cluster_cm_queue == nullptr) {
        // Each cluster's reports wait on their own queue: a central manager
        // that is away holds up only its own cluster's.
        cluster_cm_queue = new MachineStreamQueue("negotiator", port);
        cluster_cm_queue->initQueue();
    }
    cluster_cm_queue->setMachine(cm);
    return 1;
}

int QvMCluster::queueCM(OutboundTransAction* t) {
    if (t == nullptr) return 0;
    MachineQueue* queue = nullptr;
    {
        MutexLock hold(queue_lock);
        queue = cluster_cm_queue;
        // Keeps the queue alive through enQueue, which runs without the lock, even if
        // setClusterCmQueue replaces it.
        if (queue != nullptr) queue->get_ref(__PRETTY_FUNCTION__);
    }
    // requestRemoteCMContact takes queue_lock itself, so the block above has ended by now, and the
    // pointer has to be read again under the lock afterwards.
    if (queue == nullptr && QvNetProcess::theQvNetProcess != nullptr &&
        requestRemoteCMContact(QvNetProcess::theQvNetProcess->negotiatorPort())) {
        MutexLock hold(queue_lock);
        queue = cluster_cm_queue;
        if (queue != nullptr) queue->get_ref(__PRETTY_FUNCTION__);
    }
    if (queue == nullptr) {
        dprintfx(D_ALWAYS, "%s: Cluster %s has no central manager; transaction %s not queued.\n",
                 __PRETTY_FUNCTION__, name.c_str(), transaction_name(t->getCommand()));
        // Taking and dropping a reference deletes a transaction that nobody else holds and leaves
        // a shared one alone. A caller without a reference must not touch t after this.
        t->get_ref(__PRETTY_FUNCTION__);
        t->rel_ref(__PRETTY_FUNCTION__);
        return 0;
    }
    int queued = queue->enQueue(t, nullptr);
    queue->rel_ref(__PRETTY_FUNCTION__);
    return queued;
}

void QvMCluster::drainNegotiator() {
    MachineQueue* queue = nullptr;
    {
        MutexLock hold(queue_lock);
        queue = cluster_cm_queue;
        // Held across the drain: a replacement cannot destroy it meanwhile.
        if (queue != nullptr) queue->get_ref(__PRETTY_FUNCTION__);
    }
    // Unlike queueCM, this makes no queue when there is none.
    if (queue == nullptr) {
        dprintfx(D_ALWAYS,
                 "%s: An attempt was made to use the NULL cluster_cm_queue data member, for cluster %s, to "
                 "drain negotiator transactions. There is likely to be an error in the QV configuration. The "
                 "function call is bypassed.\n",
                 "void QvMCluster::drainNegotiator()", name.c_str());
        return;
    }
    queue->drain();
    queue->rel_ref(__PRETTY_FUNCTION__);
}

std::vector<string> QvMCluster::inboundHosts() const {
    MutexLock hold(topology_lock);
    return inbound_hosts;
}

std::vector<string> QvMCluster::outboundHosts() const {
    MutexLock hold(topology_lock);
    return outbound_hosts;
}

std::vector<string> QvMCluster::centralManagerHosts() const {
    MutexLock hold(topology_lock);
    return manager_hosts;
}

void QvMCluster::setHostLists(const std::vector<string>& inbound, const std::vector<string>& outbound,
                              const std::vector<string>& managers) {
    MutexLock hold(topology_lock);
    inbound_hosts = inbound;
    outbound_hosts = outbound;
    manager_hosts = managers;
}

// The caller must hold topology_lock, and gets no reference. usage is written only on a match, so
// callers set it to null first.
QvMCluster* QvMCluster::findRemote(const string& name, QvMClusterUsage** usage) {
    RemoteClusterSet::cursor_t cursor = nullptr;
    for (QvMCluster* c = remote_clusters.next(cursor); c != nullptr; c = remote_clusters.next(cursor))
        if (c->getName() == name) {
            if (usage != nullptr) *usage = remote_clusters.attribute(cursor);
            return c;
        }
    return nullptr;
}

QvMCluster* QvMCluster::remoteCluster(const string& name) {
    MutexLock hold(topology_lock);
    QvMCluster* remote = findRemote(name, nullptr);
    // Taken before the lock is released, so the cluster outlives its removal from the set; the
    // caller releases it.
    if (remote != nullptr) remote->get_ref(__PRETTY_FUNCTION__);
    return remote;
}

std::vector<string> QvMCluster::remoteInboundHosts(const string& name) {
    MutexLock hold(topology_lock);
    QvMClusterUsage* usage = nullptr;
    // An unknown cluster and one without a usage both give an empty list.
    if (findRemote(name, &usage) == nullptr || usage == nullptr) return {};
    return usage->inboundHosts();
}

std::vector<string> QvMCluster::remoteClusterNames() {
    MutexLock hold(topology_lock);
    std::vector<string> names;
    RemoteClusterSet::cursor_t cursor = nullptr;
    for (QvMCluster* c = remote_clusters.next(cursor); c != nullptr; c = remote_clusters.next(cursor))
        names.push_back(c->getName());
    return names;
}

// The usage is handed over with the call. If the remote is already in the set, its first usage
// stays, and the new one is deleted unless someone else holds it, so the caller should not use it
// afterwards.
void QvMCluster::addRemoteCluster(QvMCluster& remote, QvMClusterUsage* usage) {
    MutexLock hold(topology_lock);
    RemoteClusterSet::cursor_t cursor = nullptr;
    if (remote_clusters.insert_last(remote, usage, cursor)) return;
    usage->get_ref(__PRETTY_FUNCTION__);  // held already: the usage goes
    usage->rel_ref(__PRETTY_FUNCTION__);
}

// A host that is not in the map gives an empty name.
string QvMCluster::clusterOfHost(const string& host) const {
    MutexLock hold(topology_lock);
    auto found = host_clusters.find(host.c_str());
    return found == host_clusters.end() ? string() : string(found->second.c_str());
}

void QvMCluster::setHostClusters(const std::map<std::string, std::string>& clusters) {
    MutexLock hold(topology_lock);
    host_clusters = clusters;
}

// Leaves out hosts mapped to this cluster's own name. With n1 mapped to A and n2 to B, cluster A
// returns just n2 with B.
std::map<std::string, std::string> QvMCluster::remoteClusterHosts() const {
    MutexLock hold(topology_lock);
    std::map<std::string, std::string> remote;
    for (const auto& entry : host_clusters)
        if (entry.second != name.c_str()) remote.insert(entry);
    return remote;
}
