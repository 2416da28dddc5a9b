// A start daemon's report (20): the record arrives as an opaque and is
// applied later on the sending machine's local queue
// (StartdInfoLocalTransaction, ResMgrMachine::startdInfo), one report of a
// machine at a time, in arrival order. Where this daemon's own machine has
// a region, the region managers forward the reports instead and a direct
// one is ignored. Both run without the global control lock.
#ifndef QV_RESMGR_STARTD_INFO_INBOUND_TRANSACTION_H
#define QV_RESMGR_STARTD_INFO_INBOUND_TRANSACTION_H

#include "config/InboundColTransAction.h"
#include "fwork/LocalTransaction.h"

class StartdInfoInboundTransaction : public InboundColTransAction {
public:
    StartdInfoInboundTransaction(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

// Applies the report to the sending machine; with QV_SIMULATOR "1" first
// to every other member of its machine group (one start daemon standing
// for them all). Then, when the central manager takes start daemon
// information (its last known version above 219), the forwarding timer is
// asked to send it.
class StartdInfoLocalTransaction : public LocalTransaction {
public:
    StartdInfoLocalTransaction(Machine* machine, datum* data);
    void set_thread_control() override;

protected:
    int apply(QvStream& record) override;
};

#endif
