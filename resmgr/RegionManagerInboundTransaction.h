// The base of what region managers send the resource manager (189, 206,
// 208, 228): a collector transaction served only from a host that the
// REGION_MGR_LIST of a configured region names. Anyone else is refused
// before the body is read: nothing changes and nothing is answered.
#ifndef QV_RESMGR_REGION_MANAGER_INBOUND_TRANSACTION_H
#define QV_RESMGR_REGION_MANAGER_INBOUND_TRANSACTION_H

#include <vector>

#include "InboundColTransAction.h"
#include "util/String.h"

class RegionManagerInboundTransaction : public InboundColTransAction {
public:
    RegionManagerInboundTransaction(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}

    int commandFilter() override;
    void set_thread_control() override;

    // The configured regions whose REGION_MGR_LIST names `host`, in
    // configuration order.
    static std::vector<string> regionsManagedBy(const string& host);
    static bool manages(const std::vector<string>& regions, const string& region);
};

#endif
