/*
 * Sends one job-queue daemon the outcome of a move and waits for its answer. do_command makes a
 * single attempt and leaves the result in status, while reInit counts the attempts and decides
 * when to stop.
 */
#include "RemoveMovedJobOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
string peerName() {
    Thread* thread = Thread::getThread();
    Machine* machine = thread ? thread->remoteMachine() : nullptr;
    return machine ? machine->getName() : string();
}
}  // namespace

RemoveMovedJobOutboundTransaction::RemoveMovedJobOutboundTransaction(const string& id, int rc)
    : OutboundTransAction(RemoveMovedJobCmd, SockStream), job_id(id), return_code(rc) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
}

void RemoveMovedJobOutboundTransaction::do_command() {
    const char* label = __PRETTY_FUNCTION__;
    stream->encode();
    stream->routeFlag(routeFlag());
    // RemoveMovedJobInboundTransaction reads the id first and then the code, so this order must
    // stay.
    if (!stream->route(job_id) || !stream->route(return_code) || !stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "%s: Cannot send data to schedd on %s\n", label, peerName().c_str());
        status = 0;
        return;
    }
    stream->decode();
    int ack = -1;
    if (receive_ack(ack) <= 0) {
        dprintfx(D_ALWAYS, "%s: Error receiving ack from %s\n", label, peerName().c_str());
        status = 0;
        return;
    }
    status = ack == 1 ? 1 : 0;
}

OutboundTransAction::ReInitRC_t RemoveMovedJobOutboundTransaction::reInit(int) {
    // The count rises before the test: calls one to five return RETRY, and the sixth logs the
    // failure and drops the transaction.
    if (++retry_count <= RETRIES) return RETRY;
    dprintfx(D_ALWAYS, "%s: Could not send cancel order for job %s to schedd on %s.\n", __PRETTY_FUNCTION__,
             job_id.c_str(), peerName().c_str());
    return DEQUEUE;
}
