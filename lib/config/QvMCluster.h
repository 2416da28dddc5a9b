// One cluster of the multicluster configuration (a multicluster stanza), and
// the process's registry of them by name. The registry holds one reference
// on each filed cluster; locate() hands the caller a reference of its own.
// The flag word is guarded by whatever guards the configuration the
// cluster belongs to. The cluster holds one reference on its central
// manager queue (cluster_cm_queue), released when it goes or is replaced;
// the queue may be used from any thread.
#ifndef QV_CONFIG_QV_MCLUSTER_H
#define QV_CONFIG_QV_MCLUSTER_H

#include "config/ChangeBits.h"
#include "config/QvMClusterUsage.h"
#include "config/QvStanza.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "sdo/FieldTable.h"
#include "util/AttributedSetX.h"
#include "util/String.h"

#include <map>
#include <vector>

class MachineQueue;
class OutboundTransAction;
class QvMCluster;
typedef AttributedSetX<QvMCluster, QvMClusterUsage> RemoteClusterSet;

class QvMCluster : public QvStanza {
public:
    // Flag word bits. Up: the cluster's central manager is reachable.
    // Scale-across main: this cluster is the main cluster of scale-across
    // jobs (read on the local cluster's object).
    enum { MCLUSTER_FLAG_UP = 0x4, MCLUSTER_FLAG_SCALE_ACROSS_MAIN = 0x20 };
    // Scale-across jobs allowed (ALLOW_SCALE_ACROSS_JOBS); the stanza names
    // inbound hosts and a central manager, so reports can reach the cluster.
    enum { MCLUSTER_FLAG_SCALE_ACROSS_LOCAL = 0x2, MCLUSTER_FLAG_REACHABLE = 0x8 };

    QvMCluster();
    ~QvMCluster() override;

    const char* type_name() const override { return "QvMCluster"; }

    // The filed cluster named by `key` (a string element), with one
    // reference taken for the caller; null when none is filed.
    static QvMCluster* locate(Element& key);
    // Files `cluster` under its name, taking the registry's reference; a
    // cluster filed before under that name is released. 0 for a null or
    // unnamed cluster.
    static int file(QvMCluster* cluster);
    // Releases every filed cluster (before a new configuration files its own).
    static void clearRegistry();

    bool flagIsSet(int flag) const { return (cluster_flags & flag) != 0; }
    bool isScaleAcrossMain() const { return flagIsSet(MCLUSTER_FLAG_SCALE_ACROSS_MAIN); }
    bool isScaleAcrossLocal() const { return flagIsSet(MCLUSTER_FLAG_SCALE_ACROSS_LOCAL); }
    // Sets or clears `flag` under "cluster_cm_lock" (the configuration's
    // flags, when a configuration is put in force).
    void setFlag(int flag, bool on);
    // Sets or clears the up flag under "cluster_cm_lock" and marks the
    // flags changed whether or not they changed.
    void set_cluster_up(int up);
    ChangeBits& changeBits() { return change_bits; }

    // The queue to the cluster's central manager: null until one is set.
    // The setter takes a reference on `queue` and releases the one before.
    MachineQueue* clusterCmQueue();
    void setClusterCmQueue(MachineQueue* queue);
    // Queues `t` on the queue to the cluster's central manager, made toward
    // the first of its central manager hosts at the negotiator port when
    // there is none yet; without such a host `t` is logged and released.
    // The queue owns `t` from here. 1 when queued.
    int queueCM(OutboundTransAction* t);
    // Makes the central manager queue, or points it at the first central
    // manager host again (the port: the negotiator's). 0 without a host.
    int requestRemoteCMContact(int port);
    // Delivers what waits on the central manager queue (MachineQueue::drain);
    // a cluster without one logs the configuration fault and does nothing.
    void drainNegotiator();

    // ---- Where the clusters meet (set when a configuration is put in
    // force, config/MClusterTopology.h; read from any thread) ------------
    // The stanza's host lists less the hosts another cluster names too.
    std::vector<string> inboundHosts() const;
    std::vector<string> outboundHosts() const;
    std::vector<string> centralManagerHosts() const;
    void setHostLists(const std::vector<string>& inbound, const std::vector<string>& outbound,
                      const std::vector<string>& managers);
    // On this cluster's object: the remote cluster of `name` with a
    // reference for the caller, or null when it is not configured.
    QvMCluster* remoteCluster(const string& name);
    // Its usage (the remote cluster's inbound hosts); empty when unknown.
    std::vector<string> remoteInboundHosts(const string& name);
    // The remote clusters' names, in configuration order.
    std::vector<string> remoteClusterNames();
    // Adds a remote cluster with its usage (the set takes references).
    void addRemoteCluster(QvMCluster& remote, QvMClusterUsage* usage);
    // On this cluster's object: the cluster whose lists name `host` (this
    // cluster's name for its own), "" when none or more than one does.
    string clusterOfHost(const string& host) const;
    void setHostClusters(const std::map<std::string, std::string>& clusters);
    // The hosts of the remote clusters, each with its cluster's name.
    std::map<std::string, std::string> remoteClusterHosts() const;

#define QV_FIELDS_FILE "sdo/fields/MClusterFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    // The remote cluster of `name` and its usage; the caller holds topology_lock.
    QvMCluster* findRemote(const string& name, QvMClusterUsage** usage);
    mutable Mutex topology_lock;  // guards the lists, the remote set and the host map
    std::vector<string> inbound_hosts, outbound_hosts, manager_hosts;
    RemoteClusterSet remote_clusters;
    std::map<std::string, std::string> host_clusters;
    Semaphore cluster_cm_lock;  // "cluster_cm_lock": the up flag and its change bit
    ChangeBits change_bits;
    Mutex queue_lock;  // guards cluster_cm_queue
    MachineQueue* cluster_cm_queue = nullptr;
};

#endif
