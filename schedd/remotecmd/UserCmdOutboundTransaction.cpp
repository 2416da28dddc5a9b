/*
 * Sends one remote command to the central manager and reports how it went. do_command sends the
 * record and waits for an acknowledgement; on failure it leaves status false and returns without
 * finishing the command. reInit counts the attempts and answers RETRY until the limit is passed,
 * then finishes the command as failed. Both outcomes are reported through finishRemoteCmd, with a
 * message that names the remote cluster.
 */
#include "UserCmdOutboundTransaction.h"

#include "RemoteCmdResults.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/CmdParms.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"

UserCmdOutboundTransaction::UserCmdOutboundTransaction(int code, CmdParms* parms)
    : RemoteParmsOutboundTransaction(code, SockStream, parms) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
}

void UserCmdOutboundTransaction::do_command() {
    transaction_rc = 0;
    stream->encode();
    Element* record = cmdparms;
    int ack = 0;
    if (!stream->route(record)) {
        dprintfx(D_ALWAYS, "(MUSTER)UserCmdOutbound: Cannot send parameters to CM.\n");
        transaction_rc = -1;
    } else if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "(MUSTER)UserCmdOutbound: Error sending endofrecord.\n");
        transaction_rc = -1;
    } else {
        // The same stream carried the record out in encode mode, so it has to be turned round
        // before the acknowledgement can be read.
        stream->decode();
        if (receive_ack(ack) <= 0) {
            dprintfx(D_ALWAYS,
                     "(MUSTER)UserCmdOutbound: Cannot receive acknowledgement from central manager.  Willretry. \n");
            transaction_rc = -1;
        }
    }
    status = transaction_rc == 0;
    // Nothing is reported here, because a later attempt may still succeed.
    if (!status) return;
    dprintfx(D_MULTICLUSTER, "(MUSTER) UserCmdOutboundTransaction::do_command: Received ack = %d.\n", ack);
    RemoteCmdParms* route = cmdparms->remoteCmdParms();
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 55, 13,
                 "The remote command has been sent to the central manager in cluster %s.\n",
                 route ? route->remote_cluster.c_str() : "");
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, 1, message);
}

OutboundTransAction::ReInitRC_t UserCmdOutboundTransaction::reInit(int) {
    // With retry_max at 3, the first three calls raise the count to 1, 2 and 3 and retry; the
    // fourth makes it 4 and gives up, so the log line says 4 times.
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "(MUSTER)UserCmdOutbound: Tried to send remote request to CM %d times. Giving up.\n",
             retry_count);
    RemoteCmdParms* route = cmdparms->remoteCmdParms();
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 24,
                 "%s2539-849 The Schedd failed to send the remote command to the central manager in cluster %s.\n",
                 "RemoteCmd: ", route ? route->remote_cluster.c_str() : "");
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, REMOTE_CMD_FAILED, message);
    return DEQUEUE;
}
