/*
 * Decides which machine a connection's source address stands for and whether it may take part. The
 * machine list, the authentication switch and the hosts of other clusters sit in one process-wide
 * record under one lock; peerMachine copies what it needs from there, then asks the machine
 * registry. An address turned away with CREDENTIAL_FIRST can be admitted later by admitVerified,
 * which builds the same name from it. A hook stored at start-up lets a stream ask for its peer's
 * cluster.
 */
#include "fwork/SecurityMachinePolicy.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "config/HostIdentity.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/NetRecordStream.h"
#include "fwork/QvSocket.h"
#include "fwork/SecurityCredentials.h"
#include "thread/Mutex.h"
#include "thread/Thread.h"

namespace {
struct Policy {
    Mutex lock;  // guards the members below
    bool installed = false;
    bool authenticate = true;
    std::set<string> machines;
    std::map<std::string, std::string> cluster_hosts;  // host of another cluster -> its cluster
};
Policy& policy() {
    static Policy* p = new Policy;  // never destroyed: listeners may outlive main
    return *p;
}

// A stream's peer cluster is the cluster of the machine its thread serves.
string runningThreadPeerCluster() {
    Thread* thread = Thread::getThread();
    Machine* machine = thread ? thread->remoteMachine() : nullptr;
    // Empty stands alike for no Thread object, no remote machine, and a machine that clusterOf
    // places in no other cluster.
    return machine ? SecurityMachinePolicy::clusterOf(machine->getName()) : string();
}

struct InstallPeerClusterHook {
    InstallPeerClusterHook() { NetRecordStream::peerClusterHook.store(runningThreadPeerCluster); }
} installPeerClusterHook;

}  // namespace

void SecurityMachinePolicy::install(const std::vector<string>& machines, bool authenticate) {
    Policy& p = policy();
    // List, switch and flag change under one hold, so peerMachine cannot pair a new list with an
    // old switch. The cluster hosts are left as they were.
    MutexLock hold(p.lock);
    p.machines = std::set<string>(machines.begin(), machines.end());
    p.authenticate = authenticate;
    p.installed = true;
}

void SecurityMachinePolicy::installClusterHosts(const std::map<std::string, std::string>& hosts) {
    Policy& p = policy();
    MutexLock hold(p.lock);
    p.cluster_hosts = hosts;
}

string SecurityMachinePolicy::clusterOf(const string& host) {
    Policy& p = policy();
    MutexLock hold(p.lock);
    // The machine list wins: a host on both lists, say hostB mapped to "south", yields the empty
    // string and stays a machine of this cluster.
    if (p.machines.count(host) != 0) return string();
    auto found = p.cluster_hosts.find(host.c_str());
    return found == p.cluster_hosts.end() ? string() : string(found->second.c_str());
}

void SecurityMachinePolicy::install(const HostIdentity& host) {
    install(host.machineList(), host.machineAuthentication());
}

void SecurityMachinePolicy::clear() {
    Policy& p = policy();
    MutexLock hold(p.lock);
    p.machines.clear();
    p.cluster_hosts.clear();
    p.authenticate = true;
    p.installed = false;
}

string SecurityMachinePolicy::addressName(const struct sockaddr* address) {
    std::string name(QvSocket::addressText(address).c_str());
    // An IPv4 address mapped into IPv6 is the IPv4 address, as in the host map.
    const char* mapped = "::ffff:";
    if (name.compare(0, strlen(mapped), mapped) == 0 && name.find('.') != std::string::npos)
        name = name.substr(strlen(mapped));
    // Colons give way to underscores to form a valid machine name: "fd00::17" becomes "fd00__17".
    for (char& c : name)
        if (c == ':') c = '_';
    return string(name.c_str());
}

Machine* SecurityMachinePolicy::peerMachine(const struct sockaddr* address, socklen_t length,
                                            Verdict* verdict) {
    Verdict dummy;
    Verdict& v = verdict ? *verdict : dummy;
    v = ADMITTED;
    string host;
    bool known = address && HostMap::theHostMap().hostName(address, length, host);
    bool installed, authenticate, listed = false;
    {
        // The answers are copied out so that the registry calls below run without the policy lock.
        Policy& p = policy();
        MutexLock hold(p.lock);
        installed = p.installed;
        authenticate = p.authenticate;
        if (known) listed = p.machines.count(host) != 0 || p.cluster_hosts.count(host.c_str()) != 0;
    }
    // Until install has run, an unmapped address is refused as with authentication on, but a
    // mapped host needs no list entry.
    if (!installed || authenticate) {
        if (!known) {
            v = UNKNOWN_ADDRESS;
            return nullptr;
        }
        if (installed && !listed) {
            v = NOT_LISTED;
            return nullptr;
        }
        return Machine::get_machine(host.c_str());
    }
    // Machine authentication off: every peer takes part.
    if (known) return Machine::get_machine(host.c_str());
    if (address == nullptr) {
        v = UNKNOWN_ADDRESS;
        return nullptr;
    }
    string name = addressName(address);
    // Looks up without creating, so a peer that already has a machine under this name passes
    // without the credential step below.
    Machine* m = Machine::find_machine(name.c_str());
    if (m != nullptr) return m;
    // Machines live as long as the process: one is made for an address
    // outside the configuration only once a credential shows a real peer
    // there, so that no stream of new addresses can grow the registry.
    if (SecurityCredentials::enabled()) {
        v = CREDENTIAL_FIRST;
        return nullptr;
    }
    m = Machine::get_machine(name.c_str());
    if (m == nullptr) v = UNKNOWN_ADDRESS;
    return m;
}

// Creates the machine without checking a credential itself; the caller must have verified one
// first. Afterwards peerMachine finds it by the same address name.
Machine* SecurityMachinePolicy::admitVerified(const struct sockaddr* address) {
    return address ? Machine::get_machine(addressName(address).c_str()) : nullptr;
}

const char* SecurityMachinePolicy::refusalText(Verdict verdict) {
    switch (verdict) {
        case ADMITTED: return "admitted";
        case UNKNOWN_ADDRESS: return "the host map does not know that address";
        case NOT_LISTED: return "that address is no machine of this cluster";
        case CREDENTIAL_FIRST: return "a peer outside the configuration needs a verified credential";
        case TLS_ONLY: return "a host of another cluster is served over TLS only";
        case NOT_REMOTE_CLUSTER: return "that address is no host of a configured remote cluster";
    }
    return "refused";
}
