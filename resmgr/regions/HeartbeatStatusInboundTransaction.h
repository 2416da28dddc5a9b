// A region manager's adapter heartbeat report (206): an opaque holding a
// machine count, then each machine's name and record (its adapters' status
// among its fields). Read and acknowledged with an int 1 at once, applied
// later on the sender's local queue: only to machines of the regions whose
// REGION_MGR_LIST names the sender; an unknown machine, or one of another
// region, is read past and logged.
#ifndef QV_RESMGR_HEARTBEAT_STATUS_INBOUND_TRANSACTION_H
#define QV_RESMGR_HEARTBEAT_STATUS_INBOUND_TRANSACTION_H

#include "RegionManagerInboundTransaction.h"
#include "fwork/LocalTransaction.h"

class HeartbeatStatusInboundTransaction : public RegionManagerInboundTransaction {
public:
    HeartbeatStatusInboundTransaction(QvStream& stream, Machine* machine)
        : RegionManagerInboundTransaction(stream, machine) {}
    void do_command() override;
};

// A machine that is up gets an adapter update event; one whose report
// says "Down" is marked down instead.
class HeartbeatStatusLocalTransaction : public LocalTransaction {
public:
    HeartbeatStatusLocalTransaction(Machine* machine, datum* data);
    void set_thread_control() override;

protected:
    int apply(QvStream& record) override;

private:
    int applyLocked(QvStream& record);
};

#endif
