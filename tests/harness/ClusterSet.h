// Clusters that know each other, each in a network namespace of its own (a
// test tool, as root). The test process first gets a network namespace of
// its own (support/PrivateNetwork.h), where a bridge joins one pair of
// linked interfaces per cluster; each cluster's end, in the cluster's
// namespace, holds the addresses of its hosts on a subnet of the cluster's
// own (10.213.<n>.0/24, the n-th cluster added; its hosts .1, .2, ... in the
// order named) and reaches the other subnets through the bridge. One host
// map names every host of every cluster; each cluster has a
// TestConfiguration folder (<root>/<cluster>) whose stanzas hold the
// multicluster stanzas of all clusters, and segment keys of its own.
//
// Programs run in a cluster through ChildPrograms::startIn(namespaceFile(c),
// ...); run(c, fn) runs fn on a thread that joined the cluster's namespace,
// so that fake peers, fake managers and fake submitters listen and connect
// there.
//
// Everything goes when the test ends, whatever happens: the destructor
// deletes the bridge and the links and ends the namespaces' holders; a
// namespace goes with its last process, a pair of linked interfaces with
// either of its namespaces, and the bridge with the test process's own
// namespace. Interface names carry the test process's id. One thread sets
// the set up; addresses and names may be read from any thread after.
#ifndef QV_TESTS_HARNESS_CLUSTER_SET_H
#define QV_TESTS_HARNESS_CLUSTER_SET_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "NetworkNamespace.h"
#include "TestConfiguration.h"

namespace qvharness {

class ClusterSet {
public:
    // A cluster's multicluster stanza (host names, first choice first) and
    // lines of its own ("include_users = nobody").
    struct Lists {
        std::vector<std::string> inbound;
        std::vector<std::string> outbound;
        std::vector<std::string> central_managers;
        std::vector<std::string> more;
    };

    // `root`: an existing folder (a TestTree's root).
    explicit ClusterSet(const std::string& root);
    // Deletes the bridge and the links, ends the namespaces.
    ~ClusterSet();
    ClusterSet(const ClusterSet&) = delete;
    ClusterSet& operator=(const ClusterSet&) = delete;

    // A cluster of `hosts` (its machines; names unique in the set), before
    // make(). At most 250 clusters of at most 250 hosts.
    void add(const std::string& cluster, const std::vector<std::string>& hosts);
    // The cluster's multicluster stanza, in every cluster's configuration;
    // its own inbound and outbound hosts are gateway machines of its own.
    void setLists(const std::string& cluster, const Lists& lists);

    // The namespaces, the bridge, the links and the addresses. False, with
    // the reason in *why, when they cannot be had (a test skips then).
    bool make(std::string* why = nullptr);
    // Writes the host map and every cluster's configuration (multicluster
    // on, CLUSTER_NAME its name, the stanzas) and publishes every machine's
    // segment. Run again after a change, it republishes.
    bool publish(std::string* why = nullptr);

    const std::vector<std::string>& clusters() const { return names; }
    const std::vector<std::string>& hosts(const std::string& cluster) const;
    TestConfiguration& config(const std::string& cluster);
    ConfigSegments& segments(const std::string& cluster);
    // <root>/<cluster>.
    std::string directory(const std::string& cluster) const;
    // The host's address and cluster; "" for a host of no cluster.
    std::string address(const std::string& host) const;
    std::string clusterOf(const std::string& host) const;
    // The host of an address of the set; the address itself when none.
    std::string hostAt(const std::string& address) const;
    // The host map naming every host (<root>/clusters.hosts).
    std::string hostMapFile() const;
    // "QUIVR_CONFIG=<master file>" of a host of a cluster.
    std::string environment(const std::string& host);

    // The cluster's namespace file (/proc/<pid>/ns/net); "" before make().
    std::string namespaceFile(const std::string& cluster) const;
    // Runs `fn` on a thread that joined the cluster's namespace and returns
    // once it has; false when it could not join (`fn` not run).
    bool run(const std::string& cluster, const std::function<void()>& fn) const;
    // Waits at most `ms` until a TCP socket listens on the host's address
    // and `port` in its cluster's namespace (the listener sees nothing).
    bool waitForPort(const std::string& host, int port, int ms = 10000) const;

    // The bridge's name in the test's namespace.
    const std::string& bridge() const { return bridge_name; }

private:
    struct Cluster;
    Cluster* find(const std::string& cluster) const;

    std::string root;
    std::string bridge_name;
    bool bridge_made = false;
    ChildPrograms ip_runs;  // `ip`, in the test's namespace or a cluster's
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Cluster>> members;
};

}  // namespace qvharness

#endif
