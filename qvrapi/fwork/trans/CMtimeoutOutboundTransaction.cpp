/*
 * Sends one string, central_manager, as the body of a CMtimeoutCmd transaction addressed to
 * QV_XactMaster.
 */
#include "fwork/CMtimeoutOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"

CMtimeoutOutboundTransaction::CMtimeoutOutboundTransaction(const string& central_manager)
    : OutboundTransAction(CMtimeoutCmd, SockStream), central_manager(central_manager) {
    destination = QV_XactMaster;
}

void CMtimeoutOutboundTransaction::do_command() {
    stream->encode();
    status = stream->route(central_manager);
    // A failed route keeps its 0 status and the record is not ended.
    if (status) status = stream->endofrecord(TRUE);
}
