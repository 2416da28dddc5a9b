// A start daemon's adapter list (120): its machine record with the adapter
// list as an opaque, applied later on the sender's local queue, in order
// with its reports. A report that carries the full adapter list queues the
// local transaction without a record: the list is then in the machine
// record already. Applying it rebuilds the machine's records of the
// adapter status table from the list and sends the start daemon its
// heartbeat map (190); a record that cannot be read changes nothing. Both
// run without the global control lock.
#ifndef QV_REGMGR_SEND_ALL_ADAPTERS_INBOUND_TRANSACTION_H
#define QV_REGMGR_SEND_ALL_ADAPTERS_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "fwork/LocalTransaction.h"

class SendAllAdaptersInboundTransaction : public InboundTransAction {
public:
    SendAllAdaptersInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

class SendAllAdaptersLocalTransaction : public LocalTransaction {
public:
    // `data` null: the adapter list is in the machine record already.
    SendAllAdaptersLocalTransaction(Machine* machine, datum* data);
    void do_command() override;
    void set_thread_control() override;

protected:
    int apply(QvStream& record) override;

private:
    // `record` null: the list is in the machine record already. 1 when
    // applied.
    int rebuild(QvStream* record);
};

#endif
