#include "MachineAdapters.h"

#include "config/QvMachine.h"

namespace {

// 1 when an adapter before the list's first empty entry is of one of the
// kinds.
int hasAdapterOfKind(const QvMachine* machine, int kind, int otherKind) {
    if (machine == nullptr) return 0;
    for (const QvAdapter* adapter : machine->adapters()) {
        if (adapter == nullptr) return 0;
        if (adapter->isKindOf(kind) == 1 || adapter->isKindOf(otherKind) == 1) return 1;
    }
    return 0;
}

}  // namespace

int MachineHasAggregateAdapter(const QvMachine* machine) {
    return hasAdapterOfKind(machine, QV_AggregateAdapterType, QV_AggregateAdapterType);
}

int isMachineHasIBswitchAdapters(const QvMachine* machine) {
    return hasAdapterOfKind(machine, QV_InfiniBandAdapterType, QV_InfiniBandAdapterPortType);
}
