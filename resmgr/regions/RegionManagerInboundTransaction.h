// The base of what region managers send the resource manager (189, 206,
// 208, 228): a collector transaction served only from a host that the
// REGION_MGR_LIST of a configured region names. Anyone else is refused
// before the body is read: nothing changes and nothing is answered.
#ifndef QV_RESMGR_REGION_MANAGER_INBOUND_TRANSACTION_H
#define QV_RESMGR_REGION_MANAGER_INBOUND_TRANSACTION_H

#include <vector>

#include "config/InboundColTransAction.h"
#include "util/String.h"

class ResMgrMachine;

class RegionManagerInboundTransaction : public InboundColTransAction {
public:
    RegionManagerInboundTransaction(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}

    int commandFilter() override;
    void set_thread_control() override;

    // The configured regions whose REGION_MGR_LIST names `host`, in
    // configuration order.
    static std::vector<string> regionsManagedBy(const string& host);
    static bool manages(const std::vector<string>& regions, const string& region);
    // The machine of `name` when its region is one of `managed`, with a
    // reference for the caller; else null, logged "<who>: machine <name> is
    // unknown|in no region of this region manager; its <what> from
    // <manager> is skipped." (the caller reads the record past).
    static ResMgrMachine* managedMachine(const string& name, const std::vector<string>& managed, const char* who,
                                         const char* what, const string& manager);
};

#endif
