/*
 * Sends a central manager a bare end of record under the command code chosen at construction; the
 * flush's result becomes the transaction's status.
 */
#include "ResetCMOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"

ResetCMOutboundTransaction::ResetCMOutboundTransaction() : ResetCMOutboundTransaction(ScheddResetCmd) {}

ResetCMOutboundTransaction::ResetCMOutboundTransaction(int code) : OutboundTransAction(code, SockStream) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
}

void ResetCMOutboundTransaction::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
}
