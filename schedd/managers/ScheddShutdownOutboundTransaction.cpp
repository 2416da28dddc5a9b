/*
 * Sends a command whose record has no body and posts the caller's semaphore once the end of the
 * record has been written or has failed, so a shutdown waiting on it goes on either way.
 */
#include "ScheddShutdownOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Semaphore.h"

ScheddShutdownOutboundTransaction::ScheddShutdownOutboundTransaction(Semaphore* d,
                                                                     QV_RouteDaemon to)
    : OutboundTransAction(ScheddShutdownCmd, SockStream), done(d) {
    origin = QV_XactSchedd;
    destination = to;
}

void ScheddShutdownOutboundTransaction::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
    done->v();
}

OutboundTransAction::ReInitRC_t ScheddShutdownOutboundTransaction::reInit(int) {
    done->v();
    return DEQUEUE;
}
