// A machine's part in the regions: the machines a region manager reports,
// its down, and the adapters of a region left without a manager.
#include <vector>

#include "ResMgrDownRecord.h"
#include "ResMgrMachine.h"
#include "config/QvAdapter.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {
const char* const REGION_LIST_LOCK = "machine_list_of_this_region_lock";
}

// Called on the region manager's own record, with the reported machine as `member`. The list lock
// of that record covers the change, so it cannot interleave with the walk in
// this_region_manager_down.
void ResMgrMachine::add_to_machine_list_of_this_region(ResMgrMachine* member) {
    SEM_WRITE_LOCK(machine_list_of_this_region_lock, REGION_LIST_LOCK);
    machine_list_of_this_region.insert_last(member);
    dprintfx(D_ALWAYS, "%s: Adding machine %s to region manager %s\n", __PRETTY_FUNCTION__, member->getName().c_str(),
             getName().c_str());
    SEM_UNLOCK(machine_list_of_this_region_lock, REGION_LIST_LOCK);
}

void ResMgrMachine::remove_from_machine_list_of_this_region(ResMgrMachine* member) {
    SEM_WRITE_LOCK(machine_list_of_this_region_lock, REGION_LIST_LOCK);
    machine_list_of_this_region.delete_elem(member);
    dprintfx(D_ALWAYS, "%s: Removing machine %s from region manager %s\n", __PRETTY_FUNCTION__,
             member->getName().c_str(), getName().c_str());
    SEM_UNLOCK(machine_list_of_this_region_lock, REGION_LIST_LOCK);
}

void ResMgrMachine::this_region_manager_down() {
    const char* label = "void ResMgrMachine::this_region_manager_down()";
    dprintfx(D_ALWAYS, "Region manager %s is down, mark all the machines reported by this region manager as down.\n",
             getName().c_str());
    writeDownRecord(REGION_MANAGER_DOWN_RECORD, getName());
    // Held for the whole walk, so no add or remove can move the list under the cursor. Each
    // machine's lock is taken inside it: the order is list first, then machine, and the reverse
    // order elsewhere could deadlock. The machines stay in the list after being marked down.
    SEM_WRITE_LOCK(machine_list_of_this_region_lock, REGION_LIST_LOCK);
    UiLink<ResMgrMachine>* cursor = nullptr;
    for (ResMgrMachine* m = machine_list_of_this_region.next(cursor); m != nullptr;
         m = machine_list_of_this_region.next(cursor)) {
        m->lockMachine(label);
        m->startd_down();
        m->unlockMachine(label);
    }
    SEM_UNLOCK(machine_list_of_this_region_lock, REGION_LIST_LOCK);
}

// Marks the adapters that have an address in `family` as region down and leaves the others alone:
// an adapter with only an IPv4 address is untouched when `family` is AF_INET6.
void ResMgrMachine::markAdaptersRegionDown(int family) {
    for (QvAdapter* a : adapters()) {
        std::vector<QvAdapter*> heartbeated;
        // An aggregate is replaced by its members: their status is set, not that of the aggregate
        // itself.
        if (a->isAggregate()) heartbeated = static_cast<QvAggregateAdapter*>(a)->memberAdapters();
        else heartbeated.push_back(a);
        for (QvAdapter* h : heartbeated) {
            if (h->interfaceAddress((SocketFamily)family).empty()) continue;
            // An adapter already marked is passed over, so the connection status is evaluated
            // again only after a change, and after the new value is stored.
            if (h->adapterHeartbeatStatusValue() == HB_REGION_DOWN) continue;
            h->setAdapterHeartbeatStatusValue(HB_REGION_DOWN);
            h->evaluateAdapterConnectionStatus();
        }
    }
}
