// The base of the job-queue daemon's outbound transactions about one step:
// it holds a step reference while it exists (none for a report built from
// a step id alone) and is listed among the step's transactions in flight
// while a queue holds it, so that purging the step (purgeTransActions)
// takes it off its queue. A cancelled order runs cancel_requeue, the
// order's own way of recording that it will never be delivered.
//
// Locks: a cancel that comes through purge() runs with the step lock held
// by the purging thread; one that comes from a machine's
// cancelTransactions (the purge of a machine) holds none. cancel() takes
// the step lock for cancel_requeue unless the calling thread holds it
// already, so every cancel_requeue runs under the step lock.
#ifndef QV_SCHEDD_OUTBOUND_STEP_TRANS_ACTION_H
#define QV_SCHEDD_OUTBOUND_STEP_TRANS_ACTION_H

#include <atomic>

#include "fwork/OutboundTransAction.h"

class ScheddStep;

class OutboundStepTransAction : public OutboundTransAction {
public:
    // `ss` may be null; otherwise a step reference is taken.
    OutboundStepTransAction(int code, SocketType type, ScheddStep* ss, Requeue requeue);
    ~OutboundStepTransAction() override;

    void enqueued(MachineQueue* queue) override;
    void dequeued() override;
    // Takes the transaction off its queue, which gives it cancel() and
    // dequeued() (the step purge's call).
    void purge() override;
    // cancel_requeue under the step lock.
    void cancel() override;
    // Nothing here; an order that must record its loss overrides it. Runs
    // with the step lock held.
    virtual void cancel_requeue() {}

    ScheddStep* step() const { return ss; }

protected:
    ScheddStep* ss;  // one step reference held, or null
    int retry_count = 0;
    int retry_max = 0;
    Requeue requeue_flag;

private:
    // The queue that holds the transaction, for purge() on another thread
    // than the queue's sender.
    std::atomic<MachineQueue*> holding_queue{nullptr};
};

#endif
