/*
 * Applies a region manager's notice to the resource manager's own copy of the region. do_command
 * decodes the region object, checks the sender against that region's managers, stamps the sender's
 * machine record and then updates the configured region of the same name. It ends by handing the
 * region's current machines to restartHeartbeats, one at a time under each machine's lock. The
 * decoded object only carries values: it is discarded after use or refusal, and the configured
 * region is what stays.
 */
#include "RegMgrNotifyCommand.h"

#include <vector>

#include "ResMgrClock.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvAdapter.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvRegion.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const int DEFAULT_HEARTBEAT_INTERVAL = 30;
const int DEFAULT_HEARTBEAT_RETRIES = 2;

// Zero and negative values count as not given: orDefault(-1, 2) yields 2, orDefault(3, 2) yields
// 3.
int orDefault(int v, int fallback) { return v <= 0 ? fallback : v; }

// The adapters that can be heartbeated in `family` start over as unknown;
// an aggregate's members stand for it.
void restartHeartbeats(QvMachine& machine, SocketFamily family) {
    for (QvAdapter* a : machine.adapters()) {
        std::vector<QvAdapter*> heartbeated;
        if (a->isAggregate()) heartbeated = static_cast<QvAggregateAdapter*>(a)->memberAdapters();
        else heartbeated.push_back(a);
        for (QvAdapter* h : heartbeated) {
            // An adapter needs both an address and a netmask in this family; one lacking either
            // keeps its present status.
            if (h->interfaceAddress(family).empty() || h->interfaceNetmask(family).empty()) continue;
            // The status is set first, so that the connection status is evaluated from the new
            // value.
            h->setAdapterHeartbeatStatusValue(HB_UNKNOWN);
            h->evaluateAdapterConnectionStatus();
        }
    }
}

}  // namespace

void RegMgrNotifyCommand::do_command() {
    const char* label = "virtual void RegMgrNotifyCommand::do_command()";
    dprintfx(D_COMMAND, "@@@ RegMgrNotifyCommand\n");
    QvCluster* cluster = QvConfig::this_cluster;
    SocketFamily family = (SocketFamily)(cluster != nullptr ? cluster->internalDaemonSocketFamily() : AfInet);
    const string& sender = machine->getName();
    stream->decode();
    Element* got = nullptr;
    QvRegion* notice = nullptr;
    if (Element::route_decode(*stream, got) && got != nullptr) notice = dynamic_cast<QvRegion*>(got);
    if (notice == nullptr) {
        // An object of another type was still decoded: the cast left notice null, so it has to be
        // discarded through got.
        if (got != nullptr) Element::discard(got);
        dprintfx(D_ALWAYS, "REGION_MGR_NOTIFY: Failed to received region object from machine %s.\n", sender.c_str());
        status = 0;
        return;
    }
    string region;
    notice->get_name(region);
    dprintfx(D_ALWAYS, "REGION_MGR_NOTIFY: Received new region manager %s for region %s.\n", sender.c_str(),
             peerText(region).c_str());
    // Only a manager the region lists may take it over.
    if (!manages(regionsManagedBy(sender), region)) {
        // commandFilter let the sender in for managing some region, not necessarily this one. A
        // host listed only for west passes the filter, and its notice for east stops here before
        // any record changes.
        dprintfx(D_ALWAYS, "REGION_MGR_NOTIFY: %s is not a region manager of region %s; the notice is refused.\n",
                 sender.c_str(), peerText(region).c_str());
        Element::discard(notice);
        status = 0;
        return;
    }
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(machine);
    if (record != nullptr) {
        // Time and flag change under one lock, so another holder of the lock never sees the flag
        // with the old time.
        record->lockMachine(label);
        record->regmgrTimeStamp(ResMgrClock::now());
        record->setResdFlags(RESD_REGION_MANAGER);
        record->unlockMachine(label);
    }
    QvRegion* local = cluster != nullptr ? cluster->getRegion(region) : nullptr;
    if (local == nullptr) {
        dprintfx(D_ALWAYS,
                 "REGION_MGR_NOTIFY: bad state! Receive REGION_MGR_NOTIFY from machine %s, but there is no region "
                 "definition for %s on Resource Manager machine.\n",
                 sender.c_str(), peerText(region).c_str());
        Element::discard(notice);
        return;
    }
    int interval = notice->adapterHeartbeatInterval();
    int retries = notice->adapterHeartbeatRetries();
    dprintfx(D_ALWAYS,
             "REGION_MGR_NOTIFY: region %s : adapter_heartbeat_interval is %d, adapter_heartbeat_retries is %d.\n",
             region.c_str(), interval, retries);
    // The comparison uses the raw value, the store the defaulted one: with 45 configured, a notice
    // of 0 differs and stores 30, while a notice of 45 writes nothing.
    if (interval != local->adapterHeartbeatInterval())
        local->adapterHeartbeatInterval(orDefault(interval, DEFAULT_HEARTBEAT_INTERVAL));
    if (retries != local->adapterHeartbeatRetries())
        local->adapterHeartbeatRetries(orDefault(retries, DEFAULT_HEARTBEAT_RETRIES));
    local->set_activeRegMgr(sender);
    dprintfx(D_FULLDEBUG, "REGION_MGR_NOTIFY: region %s keeps adapter_heartbeat_interval %d and "
             "adapter_heartbeat_retries %d under region manager %s.\n",
             region.c_str(), local->adapterHeartbeatInterval(), local->adapterHeartbeatRetries(), sender.c_str());
    local->rel_ref(label);
    Element::discard(notice);

    // Runs even when the heartbeat values were unchanged. The list holds a reference for each
    // machine, given back only after the unlock, when the record is no longer touched.
    for (ResMgrMachine* m : ResMgrDaemon::theResMgr->currentMachinesOfRegion(region)) {
        m->lockMachine(label);
        restartHeartbeats(*m, family);
        m->unlockMachine(label);
        m->rel_ref(label);
    }
}
