/*
 * Passes a job modification to the central manager and carries the verdict back to the remote
 * command. do_command sends the record and reads the ack; a non-zero ack makes it read the error
 * record from the same stream through readErrorRecord, and answer then addresses and sends the
 * reply. Failed exchanges leave status 0 and are counted by reInit, whose final result is plain
 * text through finishRemoteCmd, while the replies of do_command need a ModifyReturnData to hold
 * the lists.
 */
#include "ModifyCmdOutboundTransaction.h"

#include "RemoteCmdResults.h"
#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/ModifyReturnData.h"
#include "job/QvModifyParms.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "ModifyCmdOutboundTransaction";
// The first version whose central manager sends the error texts.
const int FIRST_VERSION_WITH_ERROR_TEXTS = 150;
}  // namespace

ModifyCmdOutboundTransaction::ModifyCmdOutboundTransaction(QvModifyParms* parms)
    : OutboundTransAction(JobModifyCmd, SockStream), modifyparms(parms) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    modifyparms->get_ref(REF_LABEL);
}

ModifyCmdOutboundTransaction::~ModifyCmdOutboundTransaction() { modifyparms->rel_ref(REF_LABEL); }

void ModifyCmdOutboundTransaction::do_command() {
    dprintfx(D_MULTICLUSTER, "(MUSTER)ModifyCmdOutbound::do_command: Sending modify request to CM.\n");
    transaction_rc = 0;
    stream->encode();
    Element* record = modifyparms;
    // This 0 cannot pass for a good ack: when no ack was read, the method returns on status before
    // looking at it.
    int ack = 0;
    if (!stream->route(record)) {
        dprintfx(D_ALWAYS, "(MUSTER)ModifyCmdOutbound: Cannot send parameters to CM.\n");
        transaction_rc = -1;
    } else if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "(MUSTER)ModifyCmdOutbound: Error sending endofrecord.\n");
        transaction_rc = -1;
    } else {
        stream->decode();
        if (receive_ack(ack) <= 0) {
            dprintfx(D_ALWAYS,
                     "(MUSTER)ModifyCmdOutbound: Cannot receive acknowledgement from central manager.  Willretry.\n");
            transaction_rc = -1;
        }
    }
    status = transaction_rc == 0;
    if (!status) return;

    RemoteCmdParms* route = modifyparms->remoteCmdParms();
    string sent;
    dprintfToBuf(sent, D_CATALOG | D_ALWAYS, 55, 13,
                 "The remote command has been sent to the central manager in cluster %s.\n",
                 route ? route->remote_cluster.c_str() : "");
    // The reference taken on the reply is dropped at the end of the method, so a return added in
    // between would leave it held.
    ModifyReturnData* reply = new ModifyReturnData(CMD_FROM_REMOTE_SCHEDD);
    reply->get_ref(REF_LABEL);
    if (ack == 0) {
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER)ModifyCmdOutbound: Received an ack indicating the command has been sent to CM.\n");
        answer(reply, 0, sent);
    } else if (!readErrorRecord(reply)) {
        // A broken error record is treated like a lost ack: status goes back to 0 and the command
        // is told nothing yet.
        transaction_rc = -1;
        status = 0;
    } else {
        // An error record read in full is a finished exchange: after an ack of, say, -1 status
        // stays 1 and the command gets -2 with the lists.
        transaction_rc = -2;
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER)ModifyCmdOutbound: Received an ack Received an ack indicating an error from CM. "
                 "transaction_rc = %d\n",
                 transaction_rc);
        answer(reply, -2, string());
    }
    reply->rel_ref(REF_LABEL);
}

// Decodes into local lists and copies them only once the whole record was read, so a failure
// leaves the reply as it was. The cast needs a reply that really is a ModifyReturnData, as the one
// from do_command is.
bool ModifyCmdOutboundTransaction::readErrorRecord(ReturnData* reply) {
    ModifyReturnData* data = static_cast<ModifyReturnData*>(reply);
    Vector<int> acks;
    Vector<string> steps;
    Vector<string> errors;
    if (!QvIntVectorCoding::decode(acks, *stream) || !QvStringVectorCoding::decode(steps, *stream)) return false;
    // A peer at 149 sends two lists, one at 150 sends three; the older one must not be asked for
    // the third.
    if (stream->peerVersion() >= FIRST_VERSION_WITH_ERROR_TEXTS && !QvStringVectorCoding::decode(errors, *stream))
        return false;
    if (!stream->skiprecord()) return false;
    if (acks.size() > 0) data->ack_list = acks;
    if (steps.size() > 0) data->step_id_list = steps;
    if (errors.size() > 0) data->error_msg_list = errors;
    return true;
}

void ModifyCmdOutboundTransaction::answer(ReturnData* reply, int rc, const string& message) {
    RemoteCmdParms* route = modifyparms->remoteCmdParms();
    reply->return_code = rc;
    reply->data_type = FINAL_DATA;
    reply->cmd = RemoteCmd;
    reply->messages(message);
    if (route != nullptr) {
        reply->dest_host_name = route->orig_host_name;
        reply->socket_port = route->socket_port;
    }
    if (!message.empty()) dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __PRETTY_FUNCTION__, message.c_str());
    // Without a route there is no address, so the reply is filled in but not sent.
    if (route != nullptr) QvNetProcess::sendReturnData(reply, route->orig_cluster, route->local_outbound_schedd);
}

OutboundTransAction::ReInitRC_t ModifyCmdOutboundTransaction::reInit(int) {
    // Counts first, then compares: 1, 2 and 3 give RETRY, while 4 gives up and is the number
    // logged.
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "(MUSTER)ModifyCmdOutbound: Tried to send remote request to CM %d times. Giving up.\n",
             retry_count);
    RemoteCmdParms* route = modifyparms->remoteCmdParms();
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 57, 24,
                 "%s2539-849 The Schedd failed to send the remote command to the central manager in cluster %s.\n",
                 "RemoteCmd: ", route ? route->remote_cluster.c_str() : "");
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, -1, message);
    return DEQUEUE;
}
