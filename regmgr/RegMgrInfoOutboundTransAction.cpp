/*
 * The constructor names the command and both ends; do_command then writes nothing but the record's
 * end and keeps that call's result in status.
 */
#include "RegMgrInfoOutboundTransAction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"

RegMgrInfoOutboundTransAction::RegMgrInfoOutboundTransAction() : OutboundTransAction(RegmgrInfoTransaction, SockStream) {
    origin = QV_XactRegMgr;
    destination = QV_XactResd;
}

void RegMgrInfoOutboundTransAction::set_thread_control() { Thread::loseControl(); }

void RegMgrInfoOutboundTransAction::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
}
