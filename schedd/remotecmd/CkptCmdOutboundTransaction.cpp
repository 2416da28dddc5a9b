/*
 * Sends a checkpoint order to a job-queue daemon, reads the ack and tells the remote command how
 * the sending went. do_command makes one attempt and leaves its outcome in status; reInit counts
 * the failures and either asks for another attempt or ends the request with an error result. The
 * parameter record is shared, so the object holds a reference on it from constructor to
 * destructor, and both methods take the step id and route from it.
 */
#include "CkptCmdOutboundTransaction.h"

#include <errno.h>

#include "RemoteCmdResults.h"
#include "RemoteParmsOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/CkptParms.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "CkptCmdOutboundTransaction";
}

CkptCmdOutboundTransaction::CkptCmdOutboundTransaction(CkptParms* parms)
    : OutboundTransAction(CkptOrderCmd, SockStream), ckpt_parms(parms) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
    ckpt_parms->get_ref(REF_LABEL);
    stampRemoteParms(CkptOrderCmd, ckpt_parms);
}

CkptCmdOutboundTransaction::~CkptCmdOutboundTransaction() { ckpt_parms->rel_ref(REF_LABEL); }

void CkptCmdOutboundTransaction::do_command() {
    const char* step = ckpt_parms->step_id.c_str();
    dprintfx(D_MULTICLUSTER, "(MUSTER)CkptCmdOutboundTransaction::do_command: %s Sending checkpoint order (%s).\n",
             step, ckpt_parms->typeName());
    transaction_return_code = 0;
    stream->encode();
    Element* record = ckpt_parms;
    int ack = 0;
    // The end of record goes out only if the parameters did. The stream is turned round to decode
    // only after both, since the ack comes back on the same stream.
    if (!stream->route(record) || !stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "(MUSTER)CkptCmdOutbound: %s Could not send ckpt parms for checkpoint order, errno=%d.\n",
                 step, errno);
        transaction_return_code = -1;
    } else {
        stream->decode();
        if (receive_ack(ack) <= 0) {
            dprintfx(D_ALWAYS,
                     "(MUSTER)CkptCmdOutbound: %s Could not receive ack after sending checkpoint order, errno=%d.\n",
                     step, errno);
            transaction_return_code = -1;
        }
    }
    // Any ack that arrives counts as delivery: its value is only logged, and status 0 is left for
    // a failed send or a missing ack.
    status = transaction_return_code == 0;
    if (!status) return;
    dprintfx(D_MULTICLUSTER, "(MUSTER) CkptCmdOutboundTransaction::do_command: Received ack = %d.\n", ack);
    if (ckpt_parms->waitOption() != CkptParms::NO_WAIT) return;
    RemoteCmdParms* route = ckpt_parms->remoteCmdParms();
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 55, 14, "The remote command has been sent to the Schedd in cluster %s.\n",
                 route ? route->remote_cluster.c_str() : "");
    // The 0 reports that the order was sent, not that the checkpoint was taken.
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, 0, message);
}

OutboundTransAction::ReInitRC_t CkptCmdOutboundTransaction::reInit(int) {
    const char* step = ckpt_parms->step_id.c_str();
    retry_count++;
    dprintfx(D_ALWAYS, "(MUSTER)CkptCmdOutboundTransaction::reInit: %s Unable to send checkpoint request.\n", step);
    // The count is raised before this test: with retry_max 3, calls one to three give RETRY and
    // the fourth, at 4, goes on to the failure result and DEQUEUE.
    if (retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "(MUSTER)CkptCmdOutboundTransaction::reInit: %s Tried to send remote request to Schedd %d times. "
             "Giving up.\n", step, retry_count);
    transaction_return_code = -1;
    RemoteCmdParms* route = ckpt_parms->remoteCmdParms();
    string message;
    dprintfToBuf(message, D_CATALOG | D_ALWAYS, 6, 14,
                 "%1$s: 2512-839 Request to checkpoint job step %2$s failed because the checkpoint order cannot be "
                 "sent to the %3$s on node %4$s.\n",
                 "CkptCmd", step, "Schedd", route ? route->remote_inbound_schedd.c_str() : "");
    finishRemoteCmd(__PRETTY_FUNCTION__, route, CMD_FROM_REMOTE_SCHEDD, RemoteCmd, REMOTE_CMD_FAILED, message);
    return DEQUEUE;
}
