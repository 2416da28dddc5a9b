// A region manager announces that it manages its region (189, a QvRegion
// object): the sender is marked as running a region manager, the region
// takes the notice's adapter heartbeat values and the sender as its active
// manager, and the adapters of the region's machines start over as
// unknown. Served only for a region whose REGION_MGR_LIST names the
// sender.
#ifndef QV_RESMGR_REG_MGR_NOTIFY_COMMAND_H
#define QV_RESMGR_REG_MGR_NOTIFY_COMMAND_H

#include "RegionManagerInboundTransaction.h"

class RegMgrNotifyCommand : public RegionManagerInboundTransaction {
public:
    RegMgrNotifyCommand(QvStream& stream, Machine* machine) : RegionManagerInboundTransaction(stream, machine) {}
    void do_command() override;
};

#endif
