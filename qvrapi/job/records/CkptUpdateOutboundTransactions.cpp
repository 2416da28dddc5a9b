/*
 * Sends a checkpoint update to another daemon, with a limit on retries. The transaction keeps a
 * reference on the update from construction to destruction. The plain form is done once the record
 * is sent, while the remote form, which runs from schedd to schedd, also waits for an answer.
 */
#include "job/CkptUpdateOutboundTransactions.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/CkptUpdateData.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "CkptUpdateOutboundTransaction";
}

CkptUpdateOutboundTransaction::CkptUpdateOutboundTransaction(CkptUpdateData* u, QV_RouteDaemon from,
                                                             QV_RouteDaemon to, int retry_limit, int code)
    : OutboundTransAction(code, SockStream), update(u), retry_max(retry_limit) {
    origin = from;
    destination = to;
    update->get_ref(REF_LABEL);
}

CkptUpdateOutboundTransaction::~CkptUpdateOutboundTransaction() { update->rel_ref(REF_LABEL); }

bool CkptUpdateOutboundTransaction::sendUpdate() {
    stream->encode();
    Element* element = update;
    // The second step runs only if the first succeeded, and status keeps the result of the last
    // one run.
    if ((status = stream->route(element)) && (status = stream->endofrecord(TRUE))) return true;
    dprintfx(D_ALWAYS, "%s Cannot send the checkpoint update %s.\n", update->step_id.c_str(), update->eventName());
    return false;
}

void CkptUpdateOutboundTransaction::do_command() { sendUpdate(); }

OutboundTransAction::ReInitRC_t CkptUpdateOutboundTransaction::reInit(int) {
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "%s The checkpoint update %s was tried %d times. Giving up.\n", update->step_id.c_str(),
             update->eventName(), retry_count);
    return DEQUEUE;
}

RemoteCkptUpdateOutboundTransaction::RemoteCkptUpdateOutboundTransaction(CkptUpdateData* u, int retry_limit)
    : CkptUpdateOutboundTransaction(u, QV_XactSchedd, QV_XactSchedd, retry_limit, RemoteCkptUpdateCmd) {}

void RemoteCkptUpdateOutboundTransaction::do_command() {
    if (!sendUpdate()) return;
    // The stream is turned round to read the answer; without one, status goes back to 0, so an
    // update that was sent but not answered is marked as failed.
    stream->decode();
    int ack = 0;
    if (receive_ack(ack) <= 0) {
        status = 0;
        dprintfx(D_ALWAYS, "%s No answer to the remote checkpoint update.\n", update->step_id.c_str());
    }
}
