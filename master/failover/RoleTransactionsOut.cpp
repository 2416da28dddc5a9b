/*
 * Sends bodiless master-to-master messages: the constructor addresses them, do_command ends the
 * record, and reInit decides what follows a failed heartbeat.
 */
#include "RoleTransactionsOut.h"

#include "config/QvMachine.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

RoleTransactionOut::RoleTransactionOut(int code, SocketType type, Machine* target)
    : OutboundTransAction(code, type), target(target) {
    origin = QV_XactMaster;
    destination = QV_XactMaster;
}

void RoleTransactionOut::do_command() {
    status = stream->endofrecord(TRUE);
    dprintfx(D_STREAM, "%s, fd = %d.\n", __PRETTY_FUNCTION__, stream->fileDesc() ? stream->fileDesc()->fd() : -1);
}

void RoleHeartbeatOut::do_command() {
    dprintfx(D_FULLDEBUG, "Sending heartbeat to %s.\n", target ? target->getName().c_str() : "");
    RoleTransactionOut::do_command();
}

// The failed datagram is dequeued and a new stream object replaces it. If that fails too,
// socket_type is no longer SockDgram, so nothing more is queued and the chain ends after two
// attempts.
OutboundTransAction::ReInitRC_t RoleHeartbeatOut::reInit(int) {
    QvMachine* machine = dynamic_cast<QvMachine*>(target);
    if (socket_type == SockDgram && machine != nullptr)
        machine->queueStreamMaster(new RoleHeartbeatOut(command, SockStream, target));
    return DEQUEUE;
}
