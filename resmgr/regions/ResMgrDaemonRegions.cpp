// The resource manager's regions: the machines of a region and the region
// managers heard from.
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "thread/LockTrace.h"
#include "util/TextFunctions.h"

// The machines come with a reference each, which the caller must release, as RegMgrNotifyCommand
// does after its work on each one.
std::vector<ResMgrMachine*> ResMgrDaemon::currentMachinesOfRegion(const string& region) {
    return pickMachines(
        [&](ResMgrMachine& m) {
            // Records that are not current are left out even when their region matches.
            return m.isCurrent() && strcmpx(m.getMyRegion().c_str(), region.c_str()) == 0;
        },
        false, "currentMachinesOfRegion");
}

void ResMgrDaemon::region_manager_update(ResMgrMachine* manager) {
    // One write lock covers both the search and the insert; otherwise two threads could each miss
    // the manager and list it twice.
    SEM_WRITE_LOCK(active_region_manager_list_lock, "active_region_manager_list_lock");
    bool listed = false;
    UiLink<ResMgrMachine>* cursor = nullptr;
    for (ResMgrMachine* m = active_region_manager_list.next(cursor); m != nullptr;
         m = active_region_manager_list.next(cursor))
        if (m == manager) listed = true;
    if (!listed) active_region_manager_list.insert_last(manager);
    SEM_UNLOCK(active_region_manager_list_lock, "active_region_manager_list_lock");
}
