// A machine's part in the regions: the start daemon information its region
// manager forwards, the machines a region manager reports, its down, and the
// adapters of a region left without a manager.
#include <vector>

#include "config/DownRecord.h"
#include "fwork/LocalTransaction.h"
#include "ResMgrMachine.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "config/QvAdapter.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "thread/LockTrace.h"
#include "thread/Mutex.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

const char* const REGION_LIST_LOCK = "machine_list_of_this_region_lock";

// The region manager whose forward (228) the thread is applying, or null
// when the thread applies none.
ResMgrMachine* forwardingRegionManager() {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    if (running == nullptr || routeCode(running->routeFlag()) != ForwardStartdInfoTransaction) return nullptr;
    LocalTransaction* forward = dynamic_cast<LocalTransaction*>(running);
    return forward != nullptr ? dynamic_cast<ResMgrMachine*>(forward->sendingMachine()) : nullptr;
}

}  // namespace

int ResMgrMachine::verify_content() {
    const char* label = "virtual int ResMgrMachine::verify_content()";
    int result = QvMachine::verify_content();
    ResMgrMachine* manager = result ? forwardingRegionManager() : nullptr;
    if (manager == nullptr) return result;
    lockMachine(label);
    bool full_adapters = refreshAdapterList() != 0;
    if (full_adapters) {
        dprintfx(D_ALWAYS, "Receive forward startd transaction with full adapter info for startd %s.\n",
                 getName().c_str());
        refreshAdapterList(0);
        changeBits().set(QV_VarRefreshAdapterList);
    }
    dprintfx(D_FULLDEBUG, "Receive forward startd transaction from %s for startd %s.\n", manager->getName().c_str(),
             getName().c_str());
    setResdFlags(RESD_ACTIVE);
    const char* line = nullptr;
    // The record was decoded already: the configuration time before it is
    // not known, so only a start daemon newly available counts as a
    // configuration event.
    MachineRmEvent* event = applyStartdReport(get_startd_configtime(), line);
    unlockMachine(label);
    if (full_adapters) queueLocalTransaction(new SendAllAdaptersLocalTransaction(this, nullptr));
    moveToRegionManager(manager);
    announceReport(event, line);
    return result;
}

void ResMgrMachine::moveToRegionManager(ResMgrMachine* manager) {
    const char* label = "void ResMgrMachine::moveToRegionManager(ResMgrMachine*)";
    // Two managers' forwards of one machine run on their own queues: the
    // move is one step, or the machine could stay on both lists. A region
    // manager's down takes its list's lock and then machine locks, so the
    // lists are changed without this machine's lock.
    static Mutex moves;
    MutexLock hold(moves);
    lockMachine(label);
    ResMgrMachine* previous = my_region_manager;
    my_region_manager = manager;
    unlockMachine(label);
    if (previous == manager) return;
    if (previous != nullptr) previous->remove_from_machine_list_of_this_region(this);
    dprintfx(D_ALWAYS, "Machine %s is now under region manager %s.\n", getName().c_str(), manager->getName().c_str());
    manager->add_to_machine_list_of_this_region(this);
}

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
    writeDownRecord(REGION_MANAGER_DOWN_RECORD, getName(), "Quivr_resource_mgr");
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

void ResMgrMachine::markAdaptersRegionDown(int family) {
    for (QvAdapter* a : adapters()) {
        std::vector<QvAdapter*> heartbeated;
        if (a->isAggregate()) heartbeated = static_cast<QvAggregateAdapter*>(a)->memberAdapters();
        else heartbeated.push_back(a);
        for (QvAdapter* h : heartbeated) {
            if (h->interfaceAddress((SocketFamily)family).empty()) continue;
            if (h->adapterHeartbeatStatusValue() == HB_REGION_DOWN) continue;
            h->setAdapterHeartbeatStatusValue(HB_REGION_DOWN);
            h->evaluateAdapterConnectionStatus();
        }
    }
}
