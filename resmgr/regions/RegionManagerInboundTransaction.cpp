/*
 * Decides which hosts may speak for which regions. regionsManagedBy builds the list of a host's
 * regions from the cluster configuration; commandFilter turns away a host whose list is empty, and
 * managedMachine uses such a list to admit or skip a single reported machine. The list is built
 * anew on each call, so nothing is cached here between transactions.
 */
#include "RegionManagerInboundTransaction.h"

#include "ResMgrMachine.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/Machine.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

// Without a cluster configuration the result is empty, which makes commandFilter refuse the
// sender.
std::vector<string> RegionManagerInboundTransaction::regionsManagedBy(const string& host) {
    std::vector<string> managed;
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr) return managed;
    for (const string& region : cluster->get_region_list())
        if (cluster->checkRegionManager(region, host)) managed.push_back(region);
    return managed;
}

bool RegionManagerInboundTransaction::manages(const std::vector<string>& regions, const string& region) {
    for (const string& r : regions)
        if (strcmpx(r.c_str(), region.c_str()) == 0) return true;
    return false;
}

ResMgrMachine* RegionManagerInboundTransaction::managedMachine(const string& name, const std::vector<string>& managed,
                                                               const char* who, const char* what,
                                                               const string& manager) {
    const char* label = "RegionManagerInboundTransaction::managedMachine";
    ResMgrMachine* target = dynamic_cast<ResMgrMachine*>(Machine::find_machine(name.c_str(), 1));
    bool applies = target != nullptr;
    if (applies) {
        // The region is only read, so a shared lock is enough; it is dropped before returning, and
        // the caller gets a reference but no lock.
        target->shareLockMachine(label);
        applies = manages(managed, target->getMyRegion());
        target->unlockMachine(label);
    }
    if (applies) return target;
    // Not this region manager's to report.
    dprintfx(D_ALWAYS, "%s: machine %s is %s; its %s from %s is skipped.\n", who, name.c_str(),
             target == nullptr ? "unknown" : "in no region of this region manager", what, manager.c_str());
    // The reference from the lookup passes to the caller only on success; a skipped machine gives
    // it back here.
    if (target != nullptr) target->rel_ref(label);
    return nullptr;
}

int RegionManagerInboundTransaction::commandFilter() {
    // A refusal by the base class stands as it is, without the region check or its log line. A
    // return of 1 refuses, 0 lets the command run.
    if (InboundColTransAction::commandFilter()) return 1;
    if (!regionsManagedBy(machine->getName()).empty()) return 0;
    dprintfx(D_ALWAYS,
             "Transaction %d from %s refused: no configured region names that host as a region manager.\n",
             routeCode(routeFlag()), machine->getName().c_str());
    status = 0;
    return 1;
}

void RegionManagerInboundTransaction::set_thread_control() { Thread::loseControl(); }
