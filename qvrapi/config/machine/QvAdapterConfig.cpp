/*
 * Reads this host's network interfaces, builds the local machine's adapter list from them, and
 * later tells which of the listed adapters are down. Both jobs get the interfaces through
 * readInterfaces, which prefers an installed source to the system, and both keep to the cluster's
 * address family. A failed read gives -1 and leaves the machine's list or the caller's as it was.
 */
#include "config/QvAdapterConfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

#include "config/QvAdapter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "fwork/NetProcess.h"

namespace {

std::mutex source_mtx;  // guards installed
QvAdapterConfig::Source installed;

// A null address or one of another family gives empty text.
string addressText(const struct sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa == nullptr) return string("");
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return string(text);
}

}  // namespace

bool QvAdapterConfig::systemInterfaces(std::vector<Interface>& out) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    // The system lists one entry for each address, so an interface with an IPv4 and an IPv6
    // address comes up twice.
    for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface with no address is listed with a null pointer here.
        if (i->ifa_addr == nullptr) continue;
        int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        Interface one;
        one.name = i->ifa_name;
        one.flags = i->ifa_flags;
        one.family = family;
        one.address = addressText(i->ifa_addr);
        one.netmask = addressText(i->ifa_netmask);
        out.push_back(one);
    }
    freeifaddrs(list);
    return true;
}

void QvAdapterConfig::installSource(Source source) {
    std::lock_guard<std::mutex> hold(source_mtx);
    installed = std::move(source);
}

namespace {
bool readInterfaces(std::vector<QvAdapterConfig::Interface>& interfaces) {
    QvAdapterConfig::Source source;
    {
        std::lock_guard<std::mutex> hold(source_mtx);
        // Copied out so that the source runs without the mutex held, and may itself call
        // installSource.
        source = installed;
    }
    return source ? source(interfaces) : QvAdapterConfig::systemInterfaces(interfaces);
}
int clusterFamily() {
    QvCluster* cluster = QvConfig::this_cluster;
    // Without a cluster, IPv4 is assumed.
    return cluster != nullptr ? cluster->internalDaemonSocketFamily() : AF_INET;
}
}  // namespace

int QvAdapterConfig::getListOfDownInterfaces(std::vector<DownInterface>& list) {
    const char* label = "static int QvAdapterConfig::getListOfDownInterfaces(std::vector<DownInterface>&)";
    QvMachine* me = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    std::vector<Interface> interfaces;
    // The interfaces are read before the machine is locked, so others do not wait on the system
    // for the lock.
    if (me == nullptr || !readInterfaces(interfaces)) return -1;
    int family = clusterFamily();
    std::vector<DownInterface> down;
    me->shareLockMachine(label);
    for (QvAdapter* a : me->adapters()) {
        if (a == nullptr) continue;
        bool present = false, running = false;
        for (const Interface& i : interfaces) {
            if (i.name == a->interfaceName() && i.family == family) {
                present = true;
                // Both flags are needed: an interface whose cable is pulled can stay IFF_UP but
                // loses IFF_RUNNING. One good entry among several of the same name is enough.
                running = running || ((i.flags & IFF_UP) && (i.flags & IFF_RUNNING));
            }
        }
        if (present && running) continue;
        down.push_back(DownInterface(a->interfaceName(),
                                     std::make_pair(a->interfaceAddress((SocketFamily)family),
                                                    a->interfaceNetmask((SocketFamily)family))));
    }
    me->unlockMachine(label);
    // Assigned last, so that the -1 return above leaves the caller's list alone.
    list = down;
    return (int)list.size();
}

int QvAdapterConfig::buildLocalAdapters(QvConfig*, int) {
    // Every interface is read from the system whether or not a start daemon
    // runs here.
    const char* label = "static int QvAdapterConfig::buildLocalAdapters(QvConfig*, int)";
    QvMachine* me = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    if (me == nullptr) return -1;
    std::vector<Interface> interfaces;
    if (!readInterfaces(interfaces)) return -1;
    int family = clusterFamily();

    std::vector<QvAdapter*> adapters;
    for (const Interface& i : interfaces) {
        // Whether the link is up does not matter here; an interface that is set down is still
        // listed, and getListOfDownInterfaces then reports it.
        if ((i.flags & IFF_LOOPBACK) != 0 || i.family != family) continue;
        bool listed = false;
        for (QvAdapter* a : adapters) listed = listed || a->adapterName() == i.name;
        if (listed) continue;  // the interface's first address of the family
        QvAdapter* a = new QvAdapter;
        a->adapterName(i.name);
        a->interfaceName(i.name);
        a->interfaceAddress((SocketFamily)family, i.address, i.netmask);
        // This function's own reference, held until the list has been handed over and given back
        // after the unlock.
        a->get_ref(label);
        adapters.push_back(a);
    }
    me->lockMachine(label);
    me->replaceAdapters(adapters);
    me->unlockMachine(label);
    for (QvAdapter* a : adapters) a->rel_ref(label);
    return 0;
}
