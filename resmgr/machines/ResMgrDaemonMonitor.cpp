// The machine monitor: daemons are marked down by their silence.
#include <vector>

#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvCluster.h"
#include "config/QvRegion.h"
#include "config/QvConfig.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {

// Silence must exceed the interval: with 300 seconds, an age of 300 is kept and 301 is stale. With
// regions configured, a start daemon alone does not make its machine stale; only a connected
// job-queue daemon does.
bool staleCandidate(ResMgrMachine& m, long now, int interval, bool regions) {
    if (now - m.timeStamp() <= interval) return false;
    unsigned flags = m.resdFlags();
    return (flags & RESD_SCHEDD_CONNECTED) || (!regions && (flags & RESD_STARTD_AVAILABLE));
}

// Measured on the region manager's own time stamp, so a host whose other daemons still report can
// have a silent region manager, and the other way round.
bool silentRegionManager(ResMgrMachine& m, long now, int interval) {
    return (m.resdFlags() & RESD_REGION_MANAGER) && now - m.regmgrTimeStamp() > interval;
}

}  // namespace

// The walk only classifies; the downs wait until it is over, because they need the Queues lock and
// the machine's lock for write. The locks are taken in the order configuration, Queues, machine.
void ResMgrDaemon::monitor_machines(int interval) {
    const char* label = "monitor_machines";
    // Read once, so that the whole scan measures against the same moment.
    long now = ResMgrClock::now();
    dprintfx(D_FULLDEBUG, "Entering Monitor Machines interval - %d secs \n", interval);
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr) {
        dprintfx(D_ALWAYS, "Fatal Error: %s(%d): the cluster region_list MUST NOT be NULL.\n", __PRETTY_FUNCTION__,
                 __LINE__);
        dprintfx(D_FULLDEBUG, "Leaving Monitor Machines\n");
        return;
    }
    bool regions = !cluster->get_region_list().empty();
    // Classified in one walk under shared locks; a machine may be on both
    // lists. Acted on after testing again.
    std::vector<ResMgrMachine*> stale, silent;
    std::vector<ResMgrMachine*> picked = pickMachines(
        [&](ResMgrMachine& machine) {
            if (!machine.isCurrent()) return false;
            dprintfx(D_FULLDEBUG, "DEBUG resd_machine %s current time - time_stamp %d, update %d \n",
                     machine.getName().c_str(), (int)(now - machine.timeStamp()), interval);
            bool isStale = staleCandidate(machine, now, interval, regions);
            bool isSilent = regions && silentRegionManager(machine, now, interval);
            if (isStale) stale.push_back(&machine);
            if (isSilent) silent.push_back(&machine);
            return isStale || isSilent;
        },
        false, label);
    if (!picked.empty()) {
        // The regions are read under the configuration lock, before Queues.
        if (!silent.empty()) SemaphoreConfig::lockConfigRead(label);
        lockQueues(label);
        for (ResMgrMachine* machine : stale) {
            machine->lockMachine(label);
            // A report may have arrived between the walk and this lock, so flag and age are tested
            // again before anything is marked down.
            if ((machine->resdFlags() & RESD_SCHEDD_CONNECTED) && now - machine->timeStamp() > interval)
                machine->schedd_down();
            // The stamp is read afresh, after a possible schedd_down. If that call renewed it, the
            // start daemon of the same machine stays available until a later scan finds it silent
            // for a full interval.
            if (!regions && (machine->resdFlags() & RESD_STARTD_AVAILABLE) && now - machine->timeStamp() > interval)
                machine->startd_down();
            machine->unlockMachine(label);
        }
        // Runs after the stale loop, so a machine on both lists loses its job-queue daemon before
        // its region manager.
        for (ResMgrMachine* manager : silent) downRegionManager(*manager);
        unlockQueues(label);
        if (!silent.empty()) {
            // Needs the regions, hence the configuration lock still held here, but no longer the
            // Queues lock.
            markAdaptersOfManagerlessRegions();
            SemaphoreConfig::unlockConfig(label);
        }
    }
    // pickMachines handed out a reference with each machine; it kept the pointers in both lists
    // valid through the downs.
    for (ResMgrMachine* machine : picked) machine->rel_ref(label);
    dprintfx(D_FULLDEBUG, "Leaving Monitor Machines\n");
}

// The caller must not hold the manager's lock: this_region_manager_down requires it free, and it
// is taken here afterwards for the flag.
void ResMgrDaemon::downRegionManager(ResMgrMachine& manager) {
    const char* label = "monitor_machines";
    manager.this_region_manager_down();
    manager.lockMachine(label);
    // With the flag gone, silentRegionManager no longer picks this machine, so the next scan does
    // not mark the same manager down again.
    manager.clearResdFlags(RESD_REGION_MANAGER);
    string region = manager.getMyRegion();
    manager.unlockMachine(label);
    QvRegion* r = QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->getRegion(region) : nullptr;
    if (r == nullptr) {
        dprintfx(D_ALWAYS, "%s: Cannot find region data for region '%s'. Ignored!\n", __PRETTY_FUNCTION__,
                 region.c_str());
        return;
    }
    // The same word is what markAdaptersOfManagerlessRegions compares with to find a region
    // without a manager.
    r->set_activeRegMgr("None");
    r->rel_ref(label);
}

// Goes by the region's recorded manager, not by who fell silent in this scan, so machines of a
// region that was already without a manager are marked and announced again.
void ResMgrDaemon::markAdaptersOfManagerlessRegions() {
    const char* label = "monitor_machines";
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr) return;
    int family = cluster->internalDaemonSocketFamily();
    std::vector<ResMgrMachine*> current = pickMachines([](ResMgrMachine& m) { return m.isCurrent(); }, false, label);
    std::vector<ResMgrMachine*> marked;
    for (ResMgrMachine* machine : current) {
        machine->shareLockMachine(label);
        string region = machine->getMyRegion();
        machine->unlockMachine(label);
        QvRegion* r = cluster->getRegion(region);
        if (r == nullptr) {
            // A machine outside every region has no manager to lose.
            if (!region.empty())
                dprintfx(D_ALWAYS, "%s: Cannot find region data for region '%s'. Ignored!\n", __PRETTY_FUNCTION__,
                         region.c_str());
            continue;
        }
        string active;
        r->get_activeRegMgr(active);
        r->rel_ref(label);
        if (strcmpx(active.c_str(), "None") != 0) continue;
        machine->lockMachine(label);
        machine->markAdaptersRegionDown(family);
        machine->unlockMachine(label);
        marked.push_back(machine);
    }
    // Announcing needs the machine's lock free, so it waits until the marking is done. The
    // references in current still cover these machines.
    for (ResMgrMachine* machine : marked) machine->announceAdapterUpdate();
    for (ResMgrMachine* machine : current) machine->rel_ref(label);
}
