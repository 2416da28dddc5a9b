/*
 * Tries the machines of a failover list in order until one takes the transaction. Each machine
 * gets its own round of attempts, after which the transaction moves itself to the next machine's
 * queue; giveUp() is called when the list ends.
 */
#include "fwork/RemoteReturnOutboundTransaction.h"

#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "util/Dprintf.h"

RemoteReturnOutboundTransaction::RemoteReturnOutboundTransaction(int code, const std::vector<QvMachine*>& machines)
    : OutboundTransAction(code, SockStream), failover(machines) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
}

QvMachine* RemoteReturnOutboundTransaction::currentMachine() const {
    return current < failover.size() ? failover[current] : nullptr;
}

int RemoteReturnOutboundTransaction::queueOnFirst() {
    QvMachine* first = currentMachine();
    if (first != nullptr) return first->queueMClusterSchedd(this);
    get_ref(__PRETTY_FUNCTION__);  // nowhere to go: released here
    rel_ref(__PRETTY_FUNCTION__);
    return 0;
}

OutboundTransAction::ReInitRC_t RemoteReturnOutboundTransaction::reInit(int) {
    // With RETRIES at 2, calls one and two return RETRY and the third moves on.
    if (++retry_count <= RETRIES) return RETRY;
    QvMachine* failed = currentMachine();
    dprintfx(D_ALWAYS, "(MUSTER) %s: Failed to send transaction to Schedd on %s, %d times.\n",
             transaction_name(command), failed ? failed->getName().c_str() : "", retry_count);
    retry_count = 0;
    if (++current < failover.size()) {
        failover[current]->queueMClusterSchedd(this);
        // The transaction already stands in the next queue here, hence REMOVE and not DEQUEUE.
        return REMOVE;
    }
    giveUp();
    return DEQUEUE;
}
