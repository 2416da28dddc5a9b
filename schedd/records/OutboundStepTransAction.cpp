/*
 * Ties an outbound transaction to the step it is about. The step reference taken in the
 * constructor lasts until the destructor, so the step outlives the transaction. Between enqueued
 * and dequeued the step also lists the transaction, and holding_queue tells purge which queue must
 * cancel it.
 */
#include "OutboundStepTransAction.h"

#include "ScheddStep.h"
#include "WmStep.h"
#include "fwork/MachineQueue.h"
#include "thread/Thread.h"

namespace {
const char* const REF_LABEL =
    "OutboundStepTransAction::OutboundStepTransAction(int, SocketType, ScheddStep*, Requeue)";
}

OutboundStepTransAction::OutboundStepTransAction(int code, SocketType type, ScheddStep* step,
                                                 Requeue requeue)
    : OutboundTransAction(code, type), ss(step), requeue_flag(requeue) {
    if (ss != nullptr) ss->get_stepRef(REF_LABEL);
}

OutboundStepTransAction::~OutboundStepTransAction() {
    if (ss != nullptr) ss->rel_stepRef(REF_LABEL);
}

void OutboundStepTransAction::enqueued(MachineQueue* q) {
    OutboundTransAction::enqueued(q);
    holding_queue.store(q);
    if (ss != nullptr) ss->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
    if (ss != nullptr) ss->dequeued(this);
    holding_queue.store(nullptr);
    OutboundTransAction::dequeued();
}

void OutboundStepTransAction::purge() {
    // Does nothing when no queue holds the transaction.
    if (MachineQueue* q = holding_queue.load()) q->cancelTransaction(this);
}

void OutboundStepTransAction::cancel() {
    const char* label = "virtual void OutboundStepTransAction::cancel()";
    // The decision is kept in take, so UnLock releases only a lock taken here and a purging thread
    // keeps its own.
    bool take = ss != nullptr && ss->step != nullptr &&
                !ss->step->holdsStepLock(Thread::currentThreadId());
    if (take) ss->Lock(label);
    cancel_requeue();
    if (take) ss->UnLock(label);
}
