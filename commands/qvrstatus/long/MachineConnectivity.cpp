/*
 * Gathers a machine's switch adapters, folds them into one record per network and writes the
 * records out as text. The first pass fills a list of borrowed adapter pointers; the second looks
 * up each adapter's network among the records made so far; the last prints each record and frees
 * it.
 */
#include "MachineConnectivity.h"

#include <cstdlib>

#include "MachineAdapters.h"
#include "config/QvMachine.h"
#include "fwork/Vector.h"

namespace {

void selectSwitchAdapter(QvAdapter* adapter, SimpleVector<QvAdapter*>& selected) {
    // Null entries are dropped here, so callers may pass list slots unchecked, and whatever is
    // selected can later be cast to QvSwitchAdapter.
    if (adapter != nullptr && adapter->isKindOf(QV_SwitchAdapterType) && !adapter->isKindOf(QV_StripedAdapterType))
        selected[selected.size()] = adapter;
}

}  // namespace

void MachineConnectivityInfo(QvMachine* machine, string& out) {
    if (machine == nullptr) return;
    SimpleVector<QvAdapter*>* selected = new SimpleVector<QvAdapter*>(0, 5);
    if (MachineHasAggregateAdapter(machine)) {
        for (QvAdapter* adapter : machine->adapters()) {
            if (adapter == nullptr || !adapter->isKindOf(QV_AggregateAdapterType)) continue;
            for (QvAdapter* managed : static_cast<QvAggregateAdapter*>(adapter)->memberAdapters())
                selectSwitchAdapter(managed, *selected);
        }
    } else {
        for (QvAdapter* adapter : machine->adapters()) selectSwitchAdapter(adapter, *selected);
    }

    SimpleVector<QVSTATUS_MACH_CONN*> networks(0, 5);
    for (int i = 0; i < selected->size(); i++) {
        QvSwitchAdapter* adapter = static_cast<QvSwitchAdapter*>((*selected)[i]);
        QVSTATUS_MACH_CONN* entry = static_cast<QVSTATUS_MACH_CONN*>(malloc(sizeof *entry));
        entry->network_id = adapter->networkId();
        entry->connect_status = adapter->connectedToFabric();
        QVSTATUS_MACH_CONN* known = nullptr;
        for (int n = 0; n < networks.size() && known == nullptr; n++)
            if (networks[n]->network_id == entry->network_id) known = networks[n];
        if (known == nullptr) {
            networks[networks.size()] = entry;
            continue;
        }
        // The status can rise but not fall: three adapters on network 7 with statuses 0, 1 and 0
        // leave one record, printed as 7:1.
        if (entry->connect_status == 1) known->connect_status = 1;
        free(entry);
    }

    string text;
    for (int n = 0; n < networks.size(); n++) {
        string piece;
        piece.sprintf("%llu:%d", networks[n]->network_id, networks[n]->connect_status);
        if (n > 0) text += ",";
        text += piece;
        free(networks[n]);
    }
    out = text;
    selected->clear();  // it only borrowed the adapters
    delete selected;
}
