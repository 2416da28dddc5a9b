/*
 * Ends the record without adding a body and keeps the result in status.
 */
#include "XEventCommand.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"

XEventCommand::XEventCommand() : OutboundTransAction(XEventCmd, SockDgram) {}

void XEventCommand::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
}
