// The interfaces of a machine record as the heartbeats see them: its plain
// adapters in list order, each aggregate replaced by its members in their
// order (an aggregate has no interface of its own). The caller holds the
// machine's lock for as long as it uses the pointers (for write to change
// them).
#ifndef QV_REGMGR_MACHINE_INTERFACES_H
#define QV_REGMGR_MACHINE_INTERFACES_H

#include <vector>

#include "config/QvAdapter.h"
#include "fwork/SocketFamily.h"
#include "config/QvMachine.h"

inline std::vector<QvAdapter*> machineInterfaces(const QvMachine& m) {
    std::vector<QvAdapter*> out;
    for (QvAdapter* a : m.adapters()) {
        if (a == nullptr) continue;
        if (!a->isAggregate()) {
            out.push_back(a);
            continue;
        }
        for (QvAdapter* member : static_cast<QvAggregateAdapter*>(a)->memberAdapters())
            if (member != nullptr) out.push_back(member);
    }
    return out;
}

// The interfaces of `m` at `address` (in `f`) set to `status`.
inline void setInterfacesOfAddress(const QvMachine& m, const string& address, SocketFamily f, HeartbeatStatus_t status) {
    for (QvAdapter* a : machineInterfaces(m))
        if (a->interfaceAddress(f) == address) a->setAdapterHeartbeatStatusValue(status);
}

#endif
