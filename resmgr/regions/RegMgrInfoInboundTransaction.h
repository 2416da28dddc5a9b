// A region manager's keep-alive (208, no body): renews the time of its
// last report, but only once its notice (189) has marked it up.
#ifndef QV_RESMGR_REG_MGR_INFO_INBOUND_TRANSACTION_H
#define QV_RESMGR_REG_MGR_INFO_INBOUND_TRANSACTION_H

#include "RegionManagerInboundTransaction.h"

class RegMgrInfoInboundTransaction : public RegionManagerInboundTransaction {
public:
    RegMgrInfoInboundTransaction(QvStream& stream, Machine* machine)
        : RegionManagerInboundTransaction(stream, machine) {}
    void do_command() override;
};

#endif
