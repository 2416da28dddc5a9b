// The end-of-job notice to an interactive job's submitting program: a
// ZorEventOutboundTransaction whose end, delivered or dropped, hands the
// step over: when the machine it went to is one of the step's machines,
// the job is marked as having received its completion, its heartbeat
// timer is stopped, and the step is removed on that machine.
#ifndef QV_SCHEDD_API_NOTIFY_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_API_NOTIFY_OUTBOUND_TRANSACTION_H

#include <atomic>

#include "ZorEventOutboundTransaction.h"

class Machine;

class APINotifyOutboundTransaction : public ZorEventOutboundTransaction {
public:
    using ZorEventOutboundTransaction::ZorEventOutboundTransaction;
    // The hand-over, then the notice's own end.
    ~APINotifyOutboundTransaction() override;

    void enqueued(MachineQueue* queue) override;

private:
    std::atomic<Machine*> carrier{nullptr};  // the machine of the queue that took it
};

#endif
