/*
 * Builds a small network of clusters out of `ip` commands and gives each cluster a configuration
 * that knows the others. add() and setLists() only record clusters and their settings; make() then
 * turns the record into namespaces, links and addresses, and publish() into a host map, stanzas
 * and segments. Addresses are not stored: they are computed from a cluster's number and a host's
 * position, so both must stay as add() fixed them. The made and linked flags record what exists,
 * and the destructor deletes by them.
 */
#include "ClusterSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "Waiting.h"
#include "WholeFile.h"
#include "support/PrivateNetwork.h"

namespace qvharness {

namespace {

const char* const SUBNETS = "10.213.";

// Appends to reasons already in *why, separated by "; ", and accepts a null pointer from callers
// who want no reason.
void note(std::string* why, const std::string& text) {
    if (why != nullptr) *why += (why->empty() ? "" : "; ") + text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// The test process's own namespace, made once: the bridge lives there, out
// of the machine's own network and its filters.
bool ownNetwork() {
    // The static is initialized once per process, so later sets share the first one's namespace,
    // and a failed attempt stays failed.
    static const bool made = privateNetwork();
    return made;
}

}  // namespace

struct ClusterSet::Cluster {
    Cluster(const std::string& name, int number, const std::vector<std::string>& hosts, const std::string& dir)
        : name(name), number(number), hosts(hosts), block(LoopbackBlock::currentTestName() + "." + name),
          config(block, dir, 0), segments(block, config) {
        config.setMachines(hosts);
    }

    std::string name;
    int number;  // the subnet's third byte
    std::vector<std::string> hosts;
    // Members are initialized in declaration order: the block must come before config, which is
    // built from it, and both before segments.
    LoopbackBlock block;  // the names' segment keys (its addresses are not used)
    TestConfiguration config;
    ConfigSegments segments;
    // Until setLists() sets this, publish() writes no stanza for the cluster in any configuration.
    bool has_lists = false;
    Lists lists;
    NetworkNamespace ns;
    bool linked = false;
};

ClusterSet::ClusterSet(const std::string& root)
    : root(root), bridge_name("qvb" + std::to_string(getpid())) {}

ClusterSet::~ClusterSet() {
    // Deleting one end deletes the pair.
    std::string pid = std::to_string(getpid());
    // Relies on linked being set as soon as a pair exists, so pairs of a make() that failed
    // halfway are deleted too.
    for (const auto& c : members)
        if (c->linked) runIp(ip_runs, "", {"link", "del", "qv" + pid + "h" + std::to_string(c->number)});
    if (bridge_made) runIp(ip_runs, "", {"link", "del", bridge_name});
}

ClusterSet::Cluster* ClusterSet::find(const std::string& cluster) const {
    for (const auto& c : members)
        if (c->name == cluster) return c.get();
    return nullptr;
}

void ClusterSet::add(const std::string& cluster, const std::vector<std::string>& hosts) {
    // The limits keep both computed address bytes within 1 to 250, clear of the subnet's .0 and
    // its broadcast .255.
    if (find(cluster) != nullptr || members.size() >= 250 || hosts.size() > 250)
        throw std::invalid_argument("ClusterSet: cluster " + cluster + " cannot be added");
    std::string dir = root + "/" + cluster;
    mkdir(dir.c_str(), 0755);
    // Numbers start at 1 and follow the order of adding: the second cluster gets 2, and so its
    // first host 10.213.2.1.
    members.emplace_back(new Cluster(cluster, (int)members.size() + 1, hosts, dir));
    names.push_back(cluster);
}

void ClusterSet::setLists(const std::string& cluster, const Lists& lists) {
    Cluster* c = find(cluster);
    if (c == nullptr) throw std::invalid_argument("ClusterSet: no cluster " + cluster);
    c->has_lists = true;
    c->lists = lists;
    // Only hosts of this cluster are marked as gateways; a listed host of another cluster is left
    // alone, and central managers are not marked by being listed.
    for (const std::vector<std::string>* list : {&lists.inbound, &lists.outbound})
        for (const std::string& host : *list)
            if (clusterOf(host) == cluster) c->config.setMachineLines(host, {"gateway = true"});
}

bool ClusterSet::make(std::string* why) {
    if (geteuid() != 0) {
        note(why, "clusters in network namespaces need root");
        return false;
    }
    if (!ownNetwork()) {
        note(why, "no network namespace could be made for the test");
        return false;
    }
    if (!bridge_made) {
        if (!runIp(ip_runs, "", {"link", "add", bridge_name, "type", "bridge"}, why)) return false;
        // Set before the bridge is brought up, so that the destructor deletes it even when the
        // next command fails.
        bridge_made = true;
        if (!runIp(ip_runs, "", {"link", "set", bridge_name, "up"}, why)) return false;
    }
    std::string pid = std::to_string(getpid());
    for (const auto& c : members) {
        if (c->linked) continue;
        if (!c->ns.make(why)) return false;
        std::string n = std::to_string(c->number);
        // Interface names may have at most 15 characters on Linux. With a seven-digit pid and
        // number 250, "qv4194304h250" has 13.
        std::string test_end = "qv" + pid + "h" + n, cluster_end = "qv" + pid + "c" + n;
        if (!runIp(ip_runs, "", {"link", "add", test_end, "type", "veth", "peer", "name", cluster_end}, why))
            return false;
        c->linked = true;
        // The move comes before any address is given, because an interface loses its addresses and
        // goes down when it changes namespace. The other end stays here as a port of the bridge.
        if (!runIp(ip_runs, "", {"link", "set", cluster_end, "netns", std::to_string(c->ns.holderPid())}, why) ||
            !runIp(ip_runs, "", {"link", "set", test_end, "master", bridge_name, "up"}, why))
            return false;
        for (const std::string& host : c->hosts)
            if (!runIp(ip_runs, c->ns.file(), {"addr", "add", address(host) + "/24", "dev", cluster_end}, why))
                return false;
        // The link must be up before the route can be added. The /24 addresses reach only the
        // cluster's own subnet; the /16 route has no gateway, so hosts of other clusters are
        // looked up directly on the link, across the bridge.
        if (!runIp(ip_runs, c->ns.file(), {"link", "set", cluster_end, "up"}, why) ||
            !runIp(ip_runs, c->ns.file(), {"route", "add", std::string(SUBNETS) + "0.0/16", "dev", cluster_end}, why))
            return false;
    }
    return true;
}

bool ClusterSet::publish(std::string* why) {
    std::string map;
    for (const auto& c : members)
        for (const std::string& host : c->hosts) map += address(host) + " " + host + "\n";
    if (!writeWhole(hostMapFile(), map, why)) return false;
    // Each cluster's settings are complete before its segments are published. The first failure
    // ends the loop, leaving later clusters unpublished.
    for (const auto& c : members) {
        c->config.set("HOST_MAP_FILE", hostMapFile());
        c->config.set("MULTICLUSTER_ENABLED", "true");
        c->config.set("CLUSTER_NAME", c->name);
        // Includes the cluster itself, so every configuration holds the same stanzas. Empty lists
        // leave their line out, and the lines of `more` come last.
        for (const auto& other : members) {
            if (!other->has_lists) continue;
            std::vector<std::string> lines = {"type = multicluster"};
            const Lists& l = other->lists;
            if (!l.inbound.empty()) lines.push_back("inbound_hosts = " + joined(l.inbound));
            if (!l.outbound.empty()) lines.push_back("outbound_hosts = " + joined(l.outbound));
            if (!l.central_managers.empty()) lines.push_back("central_manager_hosts = " + joined(l.central_managers));
            lines.insert(lines.end(), l.more.begin(), l.more.end());
            c->config.setStanza(other->name, lines);
        }
        if (!c->segments.publish(why)) return false;
    }
    return true;
}

const std::vector<std::string>& ClusterSet::hosts(const std::string& cluster) const {
    Cluster* c = find(cluster);
    if (c == nullptr) throw std::invalid_argument("ClusterSet: no cluster " + cluster);
    return c->hosts;
}

TestConfiguration& ClusterSet::config(const std::string& cluster) {
    Cluster* c = find(cluster);
    if (c == nullptr) throw std::invalid_argument("ClusterSet: no cluster " + cluster);
    return c->config;
}

ConfigSegments& ClusterSet::segments(const std::string& cluster) {
    Cluster* c = find(cluster);
    if (c == nullptr) throw std::invalid_argument("ClusterSet: no cluster " + cluster);
    return c->segments;
}

std::string ClusterSet::directory(const std::string& cluster) const { return root + "/" + cluster; }

std::string ClusterSet::address(const std::string& host) const {
    // The last byte is the position plus one: the host at index 1 of cluster 2 is 10.213.2.2. Were
    // a name used twice, the first match would win.
    for (const auto& c : members)
        for (size_t i = 0; i < c->hosts.size(); i++)
            if (c->hosts[i] == host) return SUBNETS + std::to_string(c->number) + "." + std::to_string(i + 1);
    return "";
}

std::string ClusterSet::clusterOf(const std::string& host) const {
    for (const auto& c : members)
        for (const std::string& h : c->hosts)
            if (h == host) return c->name;
    return "";
}

// Inverts address() by computing the address of each host in turn until one matches.
std::string ClusterSet::hostAt(const std::string& at) const {
    for (const auto& c : members)
        for (const std::string& h : c->hosts)
            if (address(h) == at) return h;
    return at;
}

std::string ClusterSet::hostMapFile() const { return root + "/clusters.hosts"; }

// An unknown host matches no cluster, so segments() throws instead of an environment being
// returned.
std::string ClusterSet::environment(const std::string& host) {
    return segments(clusterOf(host)).environment(host);
}

std::string ClusterSet::namespaceFile(const std::string& cluster) const {
    Cluster* c = find(cluster);
    return c != nullptr ? c->ns.file() : std::string();
}

// False for an unknown cluster as well, again without running fn.
bool ClusterSet::run(const std::string& cluster, const std::function<void()>& fn) const {
    Cluster* c = find(cluster);
    return c != nullptr && c->ns.inside(fn);
}

bool ClusterSet::waitForPort(const std::string& host, int port, int ms) const {
    Cluster* c = find(clusterOf(host));
    if (c == nullptr || c->ns.holderPid() <= 0) return false;
    // The holder's /proc entry lists the sockets of the holder's namespace, so the port can be
    // watched from outside without joining it or connecting.
    return waitForPortIn("/proc/" + std::to_string(c->ns.holderPid()) + "/net/tcp", address(host), port, ms);
}

}  // namespace qvharness
