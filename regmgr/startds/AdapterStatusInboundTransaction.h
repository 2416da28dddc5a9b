// A start daemon's adapter status (191): its machine object, decoded into
// the machine's record under the machine's lock; nothing is answered. A
// record that cannot be decoded leaves the machine as far as it was read.
// Runs without the global control lock.
#ifndef QV_REGMGR_ADAPTER_STATUS_INBOUND_TRANSACTION_H
#define QV_REGMGR_ADAPTER_STATUS_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class AdapterStatusInboundTransaction : public InboundTransAction {
public:
    AdapterStatusInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

#endif
