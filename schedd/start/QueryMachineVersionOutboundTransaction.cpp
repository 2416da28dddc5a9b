/*
 * Sends a request without a body: ending the empty record is all do_command does, and status tells
 * whether that worked, not whether versions will follow.
 */
#include "QueryMachineVersionOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"

QueryMachineVersionOutboundTransaction::QueryMachineVersionOutboundTransaction()
    : OutboundTransAction(QueryMachineVersionCmd, SockStream) {
    origin = QV_XactSchedd;
    destination = QV_XactResd;
}

void QueryMachineVersionOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void QueryMachineVersionOutboundTransaction::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
}
