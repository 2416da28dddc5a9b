/*
 * Sends a command's record to a remote cluster's inbound daemon and turns a refusal into a result
 * for the command. do_command handles one attempt on one stream; the base class gets the list of
 * daemons in the constructor, and giveUp supplies the error that ends the request when none could
 * be reached. The record is stamped once, at construction, and the same one is sent at each
 * attempt.
 */
#include "RemoteCmdOutboundTransaction.h"

#include "RemoteCmdResults.h"
#include "RemoteParmsOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "job/CmdParms.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "RemoteCmdOutboundTransaction";
}

RemoteCmdOutboundTransaction::RemoteCmdOutboundTransaction(CmdParms* parms, const std::vector<QvMachine*>& inbound)
    : RemoteReturnOutboundTransaction(ScheddRemoteCmd, inbound), cmdparms(parms) {
    cmdparms->get_ref(REF_LABEL);
    stampRemoteParms(ScheddRemoteCmd, cmdparms);
}

RemoteCmdOutboundTransaction::~RemoteCmdOutboundTransaction() { cmdparms->rel_ref(REF_LABEL); }

void RemoteCmdOutboundTransaction::do_command() {
    stream->encode();
    Element* record = cmdparms;
    if (!stream->route(record)) {
        dprintfx(D_ALWAYS, "(MUSTER)RemoteCmdOutbound::do_command: Cannot send CmdParms for RemoteCmd.\n");
        status = 0;
        return;
    }
    if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "(MUSTER)RemoteCmdOutbound: Error sending endofrecord.\n");
        status = 0;
        return;
    }
    stream->decode();
    int ack = -1;
    if (receive_ack(ack) <= 0) {
        dprintfx(D_ALWAYS, "(MUSTER)RemoteCmdOutbound: Cannot receive acknowledgement. Will retry.\n");
        status = 0;
        return;
    }
    // From here the record counts as delivered whatever the ack says: a refusal is answered with a
    // result, and status 0 is kept for failed exchanges.
    status = 1;
    if (ack == 0) return;
    string message;
    // Ack 2 gets 2512-258, which names this daemon; any other non-zero ack, such as -1, gets
    // 2539-851. Both go out with command code -9 and return code -2.
    if (ack == 2)
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 1, 135,
                     "%1$s: 2512-258 Remote Schedd %2$s is not configured as an inbound_hosts for this cluster.\n",
                     "RemoteCmd", NetProcess::theNetProcess ? NetProcess::theNetProcess->myName() : "");
    else
        dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 26,
                     "%s2539-851 An error occurred processing the remote command in this cluster.\n", "RemoteCmd: ");
    finishRemoteCmd(__PRETTY_FUNCTION__, cmdparms->remoteCmdParms(), CMD_FROM_LOCAL_SCHEDD, REMOTE_CMD_FAILED, -2,
                    message);
}

// Uses the same two codes as a refusal in do_command, so only the text tells the command which of
// them happened.
void RemoteCmdOutboundTransaction::giveUp() {
    RemoteCmdParms* route = cmdparms->remoteCmdParms();
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 27,
                 "%s2539-852 The local Schedd failed to connect to the remote inbound schedd in cluster %s.\n",
                 "RemoteCmd: ", route ? route->remote_cluster.c_str() : "");
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_LOCAL_SCHEDD, REMOTE_CMD_FAILED, -2, message);
}
