// A job-queue daemon's own machine report (19): the record arrives as an
// opaque and is applied later on the sending machine's local queue
// (ScheddInfoLocalTransaction, ResMgrMachine::scheddInfo), one report of a
// machine at a time, in arrival order.
#ifndef QV_RESMGR_SCHEDD_INFO_INBOUND_TRANSACTION_H
#define QV_RESMGR_SCHEDD_INFO_INBOUND_TRANSACTION_H

#include "config/InboundColTransAction.h"
#include "fwork/LocalTransaction.h"

class ScheddInfoInboundTransaction : public InboundColTransAction {
public:
    ScheddInfoInboundTransaction(QvStream& stream, Machine* machine)
        : InboundColTransAction(stream, machine) {}
    void do_command() override;
};

class ScheddInfoLocalTransaction : public LocalTransaction {
public:
    ScheddInfoLocalTransaction(Machine* machine, datum* data);

protected:
    int apply(QvStream& record) override;
};

#endif
