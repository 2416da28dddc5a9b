// The subnet trackers: the region's interfaces counted per subnet by
// heartbeat status, kept current by the adapter status table under
// _mapSubnetsLock (the innermost lock).
#include <string>

#include "RegMgrDaemon.h"
#include "SubnetText.h"
#include "config/QvAdapter.h"
#include "util/Dprintf.h"

namespace {

// The pointer aims into `t` itself, so it is good only as long as that tracker is. A status
// outside the three cases gives nullptr: callers then count the interface in the total alone, and
// the three counters can add up to less than _totalInterfaces.
int* counterOf(RegMgrDaemon::SubnetTracker& t, HeartbeatStatus_t status) {
    switch (status) {
    case HB_UNKNOWN: return &t._unknownInterfaces;
    case HB_UP: return &t._upInterfaces;
    case HB_DOWN: return &t._downInterfaces;
    default: return nullptr;
    }
}

}  // namespace

void RegMgrDaemon::SubnetTracker::addInterfaceToSubnet(HeartbeatStatus_t status) {
    _totalInterfaces++;
    if (int* counter = counterOf(*this, status)) ++*counter;
}

void RegMgrDaemon::SubnetTracker::removeInterfaceFromSubnet(HeartbeatStatus_t status) {
    _totalInterfaces--;
    if (int* counter = counterOf(*this, status)) --*counter;
    // Left empty it is as a new tracker: were it kept down, a subnet that
    // nobody watches any more would be reported down on every tick.
    if (_totalInterfaces == 0) _subnetUP = true;
}

// With two interfaces up, the first going down makes 1 down of 2 and the subnet stays up; the
// second makes 2 of 2 and takes it down. A single HB_UP brings it back. One down and one unknown
// is still 1 of 2, so not down.
void RegMgrDaemon::SubnetTracker::interfaceStatusChange(HeartbeatStatus_t oldStatus, HeartbeatStatus_t newStatus) {
    if (int* counter = counterOf(*this, oldStatus)) --*counter;
    if (int* counter = counterOf(*this, newStatus)) ++*counter;
    if (newStatus == HB_UP) _subnetUP = true;
    // Compared only after both counters have moved, so that the interface now going down is itself
    // counted.
    if (newStatus == HB_DOWN && _downInterfaces == _totalInterfaces) _subnetUP = false;
}

// Adding, removing and status changes all apply this test, so an address skipped when added is
// skipped later too and upsets no count.
bool RegMgrDaemon::isValidAddress(const string& text) { return !text.empty() && !(text == "0.0.0.0"); }

void RegMgrDaemon::addInterfaceToSubnet(const unsigned char* in, HeartbeatStatus_t status, SocketFamily family) {
    string id = subnetText(in, family);
    if (!isValidAddress(id)) return;
    // Held from the lookup through the insert and the count, so that two threads adding the first
    // interfaces of one subnet share one tracker.
    _mapSubnetsLock.p();
    auto found = _mapSubnets.find(id);
    if (found == _mapSubnets.end()) {
        SubnetTracker made;
        made._subnetId = id;
        found = _mapSubnets.emplace(id, made).first;
    }
    found->second.addInterfaceToSubnet(status);
    _mapSubnetsLock.v();
}

void RegMgrDaemon::removeInterfaceFromSubnet(const unsigned char* in, HeartbeatStatus_t status, SocketFamily family) {
    string id = subnetText(in, family);
    if (!isValidAddress(id)) return;
    _mapSubnetsLock.p();
    auto found = _mapSubnets.find(id);
    // A tracker that reaches zero stays in the map, ready for the next interface. There is no
    // early return from here on, since the lock is released by hand below.
    if (found == _mapSubnets.end()) dprintfx(D_ALWAYS, "HB: Subnet %s was not found in subnet map\n", id.c_str());
    else found->second.removeInterfaceFromSubnet(status);
    _mapSubnetsLock.v();
}

void RegMgrDaemon::interfaceStatusChangeOnSubnet(const unsigned char* in, HeartbeatStatus_t oldStatus,
                                                 HeartbeatStatus_t newStatus, SocketFamily family) {
    string id = subnetText(in, family);
    if (!isValidAddress(id)) return;
    dprintfx(D_JOB, "%s Adapter Status Change subnet(%s); old=%s; new=%s\n", __PRETTY_FUNCTION__, id.c_str(),
             QvAdapter::heartbeatStatusName(oldStatus), QvAdapter::heartbeatStatusName(newStatus));
    _mapSubnetsLock.p();
    auto found = _mapSubnets.find(id);
    // No tracker is made here, unlike in adding: lowering the old status in a fresh one would give
    // a negative count.
    if (found == _mapSubnets.end())
        dprintfx(D_ALWAYS, "HB: interfaceStatusChangeOnSubnet(): Subnet %s was not found in subnet map\n", id.c_str());
    else found->second.interfaceStatusChange(oldStatus, newStatus);
    _mapSubnetsLock.v();
}

// Hands out a snapshot, so the caller can go through it without holding the lock; later changes
// don't show in it.
std::vector<RegMgrDaemon::SubnetTracker> RegMgrDaemon::subnetTrackers() {
    std::vector<SubnetTracker> copy;
    _mapSubnetsLock.pr();
    for (const auto& entry : _mapSubnets) copy.push_back(entry.second);
    _mapSubnetsLock.v();
    return copy;
}

void RegMgrDaemon::dumpSubnets() {
    const DebugFlags flags = D_JOB;
    if (!dprintf_enabled(flags)) return;
    const string rule58(std::string(58, '=').c_str());
    const string rule59(std::string(59, '=').c_str());
    dprintfx(flags, "HB:dump: %s\n", rule58.c_str());
    dprintfx(flags, "HB:dump:     SUBNET       | UNKNOWN |    UP   |  DOWN   |    TOTAL \n");
    dprintfx(flags, "HB:dump: %s\n", rule58.c_str());
    // One shared hold covers the table and the list of down subnets, so no tracker changes between
    // the rows.
    _mapSubnetsLock.pr();
    for (const auto& entry : _mapSubnets) {
        const SubnetTracker& t = entry.second;
        dprintfx(flags, "HB:dump: %15s    %6d    %6d    %6d    %6d\n", t._subnetId.c_str(), t._unknownInterfaces,
                 t._upInterfaces, t._downInterfaces, t._totalInterfaces);
    }
    dprintfx(flags, "HB:dump: %s\n", rule59.c_str());
    if (_regionDownSubnetList.size() > 0) {
        dprintfx(flags, "HB:dump: Following subnets of this region are DOWN:\n");
        for (int i = 0; i < _regionDownSubnetList.size(); i++)
            dprintfx(flags, "HB:dump: %s\n", _regionDownSubnetList[i].c_str());
    } else {
        dprintfx(flags, "HB:dump: All subnets of this region are UP\n");
    }
    _mapSubnetsLock.v();
}
