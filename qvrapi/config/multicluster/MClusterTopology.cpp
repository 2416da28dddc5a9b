/*
 * Turns the multicluster stanzas into the topology kept by the local cluster's object. The build
 * collects the clusters, finds the owner of each host, removes hosts named by more than one
 * cluster, and stores the remaining lists. Flags, gateway checks and links to the remotes come
 * after that, because they read the stored lists. Faults are logged and do not stop the build.
 */
#include "config/MClusterTopology.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "config/QvStanza.h"
#include "util/Dprintf.h"

namespace {

const char* const LIST_KEYWORDS[] = {"INBOUND_HOSTS", "OUTBOUND_HOSTS", "CENTRAL_MANAGER_HOSTS"};

// `hosts` in order, each once, without the hosts in `shared`.
std::vector<string> kept(const std::vector<string>& hosts, const std::set<std::string>& shared) {
    std::vector<string> out;
    for (const string& h : hosts) {
        if (shared.count(h.c_str()) != 0) continue;
        if (std::find(out.begin(), out.end(), h) != out.end()) continue;
        out.push_back(h);
    }
    return out;
}

// A host without a machine stanza counts as no gateway, just like one whose GATEWAY is off.
bool isGateway(const string& host) {
    QvStanza* machine = QvConfig::find_stanza(host.c_str(), QV_MachineType);
    if (machine == nullptr) return false;
    bool gateway = machine->boolean("GATEWAY");
    machine->rel_ref(__PRETTY_FUNCTION__);
    return gateway;
}

// Only logs; the host stays on its list and is still handed out.
void checkGateways(const QvMCluster& local, const std::vector<string>& hosts, const char* role) {
    for (const string& h : hosts)
        if (!isGateway(h))
            dprintfx(D_ALWAYS, "Multicluster: the %s host %s of cluster %s is no gateway machine of this cluster.\n",
                     role, h.c_str(), local.getName().c_str());
}

}  // namespace

void buildMClusterTopology(QvCluster* cluster) {
    if (cluster == nullptr || !cluster->boolean("MULTICLUSTER_ENABLED")) return;
    QvMCluster* local = cluster->getMCluster();
    if (local == nullptr) return;

    std::vector<QvMCluster*> clusters;
    for (const string& name : QvConfig::stanza_names(QV_MClusterType)) {
        if (name == QV_DEFAULT_STANZA) continue;
        QvStanza* s = QvConfig::find_stanza(name.c_str(), QV_MClusterType);
        // Each cluster found keeps its reference until the end of the build; a stanza of another
        // class is released at once.
        QvMCluster* c = dynamic_cast<QvMCluster*>(s);
        if (c != nullptr)
            clusters.push_back(c);
        else if (s != nullptr)
            s->rel_ref(__PRETTY_FUNCTION__);
    }

    // Which clusters name each host, in the order the hosts come.
    std::map<std::string, std::vector<std::string>> owners;
    // The map sorts by name, so this list keeps the order of first mention for the log.
    std::vector<std::string> host_order;
    for (QvMCluster* c : clusters)
        for (const char* keyword : LIST_KEYWORDS)
            for (const string& h : c->list(keyword)) {
                std::vector<std::string>& named = owners[h.c_str()];
                if (named.empty()) host_order.push_back(h.c_str());
                // A cluster that names a host in two of its lists counts once. Otherwise a host
                // that is both inbound and outbound for north would pass for a shared one.
                if (std::find(named.begin(), named.end(), c->getName().c_str()) == named.end())
                    named.push_back(c->getName().c_str());
            }
    std::set<std::string> shared;
    std::map<std::string, std::string> host_clusters;
    for (const std::string& h : host_order) {
        const std::vector<std::string>& named = owners[h];
        // nin, named by north alone, gets north as its owner. shared, named by north and south,
        // has two names and goes to the shared set.
        if (named.size() == 1) {
            host_clusters[h] = named[0];
            continue;
        }
        shared.insert(h);
        // With three or more clusters the message names the first two, but the host is dropped
        // from all of them.
        dprintfx(D_ALWAYS, "Multicluster: host %s is named by clusters %s and %s; it belongs to neither.\n",
                 h.c_str(), named[0].c_str(), named[1].c_str());
    }

    for (QvMCluster* c : clusters)
        c->setHostLists(kept(c->list("INBOUND_HOSTS"), shared), kept(c->list("OUTBOUND_HOSTS"), shared),
                        kept(c->list("CENTRAL_MANAGER_HOSTS"), shared));
    string main = cluster->text("SCALE_ACROSS_MAIN_CLUSTER");
    for (QvMCluster* c : clusters) {
        // Uses the lists just stored, so a cluster whose only inbound hosts were shared ones is
        // not reachable.
        c->setFlag(QvMCluster::MCLUSTER_FLAG_REACHABLE, !c->inboundHosts().empty() && !c->centralManagerHosts().empty());
        c->setFlag(QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_LOCAL, c->boolean("ALLOW_SCALE_ACROSS_JOBS"));
        c->setFlag(QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN, !main.empty() && c->getName() == main);
    }
    checkGateways(*local, local->inboundHosts(), "inbound");
    checkGateways(*local, local->outboundHosts(), "outbound");
    for (QvMCluster* c : clusters) {
        if (c == local) continue;
        std::vector<string> inbound = c->inboundHosts();
        // The cluster is still added as a remote, so a query about it can answer that it has no
        // hosts instead of that it is unknown.
        if (inbound.empty())
            dprintfx(D_ALWAYS, "Multicluster: remote cluster %s has no inbound hosts.\n", c->getName().c_str());
        local->addRemoteCluster(*c, new QvMClusterUsage(inbound));
    }
    local->setHostClusters(host_clusters);

    for (QvMCluster* c : clusters) c->rel_ref(__PRETTY_FUNCTION__);
    local->rel_ref(__PRETTY_FUNCTION__);
}
