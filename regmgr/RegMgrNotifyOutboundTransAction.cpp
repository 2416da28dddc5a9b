/*
 * Tells the master by command code alone: the constructor sets the route, and do_command ends an
 * empty record, whose result becomes the status.
 */
#include "RegMgrNotifyOutboundTransAction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"

RegMgrNotifyOutboundTransAction::RegMgrNotifyOutboundTransAction() : OutboundTransAction(RegMgrNotifyCmd, SockStream) {
    origin = QV_XactRegMgr;
    destination = QV_XactMaster;
}

void RegMgrNotifyOutboundTransAction::set_thread_control() { Thread::loseControl(); }

void RegMgrNotifyOutboundTransAction::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
}
