/*
 * Admits a transaction only when the sending machine's name is a region manager of at least one
 * configured region. commandFilter asks regionsManagedBy for the sender's regions and refuses on
 * an empty list; manages tests one region name against such a list.
 */
#include "RegionManagerInboundTransaction.h"

#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/Machine.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

std::vector<string> RegionManagerInboundTransaction::regionsManagedBy(const string& host) {
    std::vector<string> managed;
    QvCluster* cluster = QvConfig::this_cluster;
    // Without a cluster the list stays empty, so commandFilter then refuses every host.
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

int RegionManagerInboundTransaction::commandFilter() {
    // The base filter goes first and its refusal stands; a return of 1 refuses the transaction, 0
    // lets it go on.
    if (InboundColTransAction::commandFilter()) return 1;
    if (!regionsManagedBy(machine->getName()).empty()) return 0;
    dprintfx(D_ALWAYS,
             "Transaction %d from %s refused: no configured region names that host as a region manager.\n",
             routeCode(routeFlag()), machine->getName().c_str());
    status = 0;
    return 1;
}

void RegionManagerInboundTransaction::set_thread_control() { Thread::loseControl(); }
