// A start daemon's adapter list (120): its machine record as an opaque,
// decoded later on the sender's local queue into the machine (the adapters
// among its fields). Either way the registered schedulers get an adapter
// update event; a forwarded record that carries full adapter information
// queues the local transaction without a record, for the event alone.
#ifndef QV_RESMGR_SEND_ALL_ADAPTERS_INBOUND_TRANSACTION_H
#define QV_RESMGR_SEND_ALL_ADAPTERS_INBOUND_TRANSACTION_H

#include "config/InboundColTransAction.h"
#include "fwork/LocalTransaction.h"

class SendAllAdaptersInboundTransaction : public InboundColTransAction {
public:
    SendAllAdaptersInboundTransaction(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

class SendAllAdaptersLocalTransaction : public LocalTransaction {
public:
    // `data` null: no record to decode, only the event.
    SendAllAdaptersLocalTransaction(Machine* machine, datum* data);
    void do_command() override;
    void set_thread_control() override;

protected:
    int apply(QvStream& record) override;
};

#endif
