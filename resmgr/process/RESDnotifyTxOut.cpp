/*
 * Builds the notice from its code, origin and destination alone; the result of ending the record
 * becomes the transaction's status.
 */
#include "RESDnotifyTxOut.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"

RESDnotifyTxOut::RESDnotifyTxOut() : OutboundTransAction(RESDnotifyCmd, SockStream) {
    origin = QV_XactResd;
    destination = QV_XactMaster;
}

void RESDnotifyTxOut::set_thread_control() { Thread::loseControl(); }

void RESDnotifyTxOut::do_command() {
    stream->encode();
    status = stream->endofrecord(TRUE);
}
