// The heartbeat map of a start daemon (190): each of its valid interfaces
// paired with every valid own interface on the same subnet, sent with the
// heartbeat port and interval in force.
#include "AdapterHeartbeatMap.h"
#include "MachineInterfaces.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "SubnetText.h"
#include "config/QvAdapterHeartbeat.h"
#include "util/Dprintf.h"

namespace {

// Address and netmask must both be valid in family `f`, since a subnet can only be worked out from
// the two together.
bool validInterface(const QvAdapter& a, SocketFamily f) {
    return RegMgrDaemon::isValidAddress(a.interfaceAddress(f)) && RegMgrDaemon::isValidAddress(a.interfaceNetmask(f));
}

}  // namespace

// Goes through the interfaces `sendMachine` reported, lets insertMatchedHeartbeatPairs add the
// pairs for each, and queues the finished map to that machine. The result is -1 if the subnet of
// any interface could not be determined; the map is sent all the same with the pairs of the
// others.
int RegMgrDaemon::generateHeartbeatMap(RegMgrMachine* sendMachine) {
    const char* label = "int RegMgrDaemon::generateHeartbeatMap(RegMgrMachine*)";
    SocketFamily f = socketFamily();
    QvAdapterHeartbeat* map = new QvAdapterHeartbeat;
    // Holds the map under this method's label until the message has been built from it and queued;
    // the matching rel_ref is at the end.
    map->get_ref(label);
    int result = 0;
    for (QvAdapter* a : machineInterfaces(*sendMachine)) {
        if (!validInterface(*a, f)) continue;
        string address = a->interfaceAddress(f);
        unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
        if (QvAdapterHeartbeat::getSubnet(address.c_str(), a->interfaceNetmask(f).c_str(), in, f) < 1) {
            result = -1;
            dprintfx(D_HEARTBEAT, "HB: getSubnet() failed. Unable to determine subnet id for %s.\n", address.c_str());
            continue;
        }
        // A positive result says that the own interfaces were gone through, not that one matched,
        // so the machine's name is also added without a pair.
        if (insertMatchedHeartbeatPairs(map, address, in) > 0) addRegionMachine(sendMachine->getName());
    }
    int port = adapterHeartbeatPort();
    int interval = adapterHeartbeatInterval();
    dprintfx(D_FULLDEBUG, "HB: Setting adapter heartbeat port to %d\n", port);
    dprintfx(D_FULLDEBUG, "HB: Setting adapter heartbeat interval to %d\n", interval);
    map->setAdapterHeartbeatPort(port);
    map->setAdapterHeartbeatInterval(interval);
    map->dump(D_JOB);
    // Sent also without a pair: the start daemon learns the port and the
    // interval either way.
    sendMachine->queueStartd(new AdapterHeartbeatMap(map));
    map->rel_ref(label);
    return result;
}

// Compares the given subnet with that of each valid own interface and adds a pair for each match,
// so one reported address can get several pairs. Returns 1 when the walk is finished, also without
// a match or without an own machine record. Returns -1 at the first own interface whose subnet
// cannot be determined; pairs added before that stay in the map.
int RegMgrDaemon::insertMatchedHeartbeatPairs(QvAdapterHeartbeat* hb, const string& sendIpAddress,
                                              const unsigned char* sendAdpSubnet) {
    const char* label = "int RegMgrDaemon::insertMatchedHeartbeatPairs(QvAdapterHeartbeat*, string&, in6_addr*)";
    SocketFamily f = socketFamily();
    QvMachine* recvMachine = getmyQvMachine();
    if (recvMachine == nullptr) return 1;
    dprintfx(D_JOB, "%s for recvMachine %s. Adapter list size=%d\n", label, recvMachine->getName().c_str(),
             (int)recvMachine->adapters().size());
    for (QvAdapter* own : machineInterfaces(*recvMachine)) {
        if (!validInterface(*own, f)) continue;
        string address = own->interfaceAddress(f);
        string netmask = own->interfaceNetmask(f);
        unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
        if (QvAdapterHeartbeat::getSubnet(address.c_str(), netmask.c_str(), in, f) < 0) {
            dprintfx(D_ALWAYS, "HB: %s: getSubnet() failed. Unable to evaluate subnet for %s; netmask %s\n", label,
                     address.c_str(), netmask.c_str());
            return -1;
        }
        if (QvAdapterHeartbeat::matchSubnet(sendAdpSubnet, in, f) > 0) {
            dprintfx(D_HEARTBEAT, "HB: %s: matchSubnet(%s, %s) success. inserting %s and %s.\n", label,
                     subnetText(sendAdpSubnet, f).c_str(), subnetText(in, f).c_str(), sendIpAddress.c_str(),
                     address.c_str());
            // The order matters: the reported interface's address comes first, the own address
            // second.
            hb->insertHeartbeatPair(sendIpAddress, address);
        }
    }
    return 1;
}
