// A start daemon's report (20) to its region manager: the record arrives as
// an opaque and is applied later on the sending machine's local queue
// (StartdInfoLocalTransaction, RegMgrMachine::startdInfo), one report of a
// machine at a time, in arrival order; the machine then belongs to this
// region manager's region. Both run without the global control lock.
#ifndef QV_REGMGR_STARTD_INFO_INBOUND_TRANSACTION_H
#define QV_REGMGR_STARTD_INFO_INBOUND_TRANSACTION_H

#include "config/InboundColTransAction.h"
#include "fwork/LocalTransaction.h"

class StartdInfoInboundTransaction : public InboundColTransAction {
public:
    StartdInfoInboundTransaction(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

class StartdInfoLocalTransaction : public LocalTransaction {
public:
    StartdInfoLocalTransaction(Machine* machine, datum* data);
    void set_thread_control() override;

protected:
    int apply(QvStream& record) override;
};

#endif
