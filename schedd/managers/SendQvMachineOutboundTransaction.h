// The job-queue daemon's machine record with its job counts (code 19), to
// the central manager's collector (whose reply is its fair-share interval)
// or to the resource manager (no reply). The record is coded once, when
// the transaction is built, and the same bytes go at every attempt; the
// first failed attempt drops it (the next timer tick sends a fresh one).
#ifndef QV_SCHEDD_SEND_QV_MACHINE_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_SEND_QV_MACHINE_OUTBOUND_TRANSACTION_H

#include "fwork/NetStream.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/RouteDaemon.h"

class QvMachine;

class SendQvMachineOutboundTransaction : public OutboundTransAction {
public:
    // `to` is QV_XactCM (the collector) or QV_XactResd.
    SendQvMachineOutboundTransaction(QvMachine* machine, QV_RouteDaemon to = QV_XactCM);
    ~SendQvMachineOutboundTransaction() override;

    void do_command() override;
    ReInitRC_t reInit(int) override { return DEQUEUE; }

    bool buffered() const { return coded; }

protected:
    // The collector's reply: the central manager's fair-share interval.
    void takeFairShareInterval();

    QvMachine* qv_machine;
    datum data;
    bool coded = false;
};

// The same record to the resource manager: no reply.
class SendQvMachineResMgrOutboundTransaction : public SendQvMachineOutboundTransaction {
public:
    explicit SendQvMachineResMgrOutboundTransaction(QvMachine* machine)
        : SendQvMachineOutboundTransaction(machine, QV_XactResd) {}
    void do_command() override;
};

#endif
