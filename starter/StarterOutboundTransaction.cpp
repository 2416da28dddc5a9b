/*
 * Counts the failed attempts of a transaction to the start daemon and decides between another try
 * and giving up. reInit hands its own counter and limit to starterRetry, which logs, returns RETRY
 * or DEQUEUE, and leaves the outcome in the Starter's cmdStatus. The counter is passed by
 * reference, so it lasts from one attempt to the next.
 */
#include "StarterOutboundTransaction.h"

#include "Starter.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineQueue.h"
#include "util/Dprintf.h"

StarterOutboundTransaction::StarterOutboundTransaction(int code, int max_retries)
    : OutboundTransAction(code, SockStream), retry_max(max_retries) {
    origin = QV_XactStarter;
    destination = QV_XactStartd;
}

OutboundTransAction::ReInitRC_t StarterOutboundTransaction::reInit(int) {
    return starterRetry(*this, retry_count, retry_max, transaction_name(getCommand()));
}

OutboundTransAction::ReInitRC_t starterRetry(OutboundTransAction& t, int& retry_count,
                                             int retry_max, const char* what) {
    const char* step = Starter::step_id.c_str();
    retry_count += 1;
    if (what)
        dprintfx(D_ALWAYS, "%s %s outbound transaction failed, retry_count=%d.\n", step, what,
                 retry_count);
    else
        dprintfx(D_ALWAYS, "%s Status outbound transaction failed, retry_count=%d.\n", step, retry_count);
    // With retry_max 2, the first and second failures return RETRY; the third makes the count 3
    // and goes on to give up.
    if (retry_count <= retry_max) return OutboundTransAction::RETRY;

    MachineQueue* queue = t.getQueue();
    bool internet = queue != nullptr && (queue->family() == AfInet || queue->family() == AfInet6);
    string where;
    if (internet) where.sprintf("port %d", queue->port());
    else where.sprintf("path %s", queue ? queue->path().c_str() : "");
    if (what)
        dprintfx(D_ALWAYS, "%s Failed to transmit %s outbound transaction to %s.\n", step, what,
                 where.c_str());
    else
        dprintfx(D_ALWAYS, "%s Failed to transmit status outbound transaction to %s.\n", step,
                 where.c_str());
    Starter* starter = Starter::theStarter;
    if (!internet) {
        // The count starts again from 0, so the next path gets a full budget.
        retry_count = 0;
        if (starter) starter->cmdStatus(Starter::RC_RETRY);
    } else if (starter) {
        starter->cmdStatus(Starter::RC_FAIL);
    }
    return OutboundTransAction::DEQUEUE;
}
