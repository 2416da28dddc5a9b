/*
 * Sends a checkpoint order to another daemon and limits how often it is retried. The transaction
 * holds a reference on the parameters from construction to destruction, so the caller may drop its
 * own. do_command leaves its result in status, and reInit decides between another try and giving
 * up, which it reports to the parameters.
 */
#include "job/CkptOrderOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/CkptParms.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "CkptOrderOutboundTransaction";
}

CkptOrderOutboundTransaction::CkptOrderOutboundTransaction(CkptParms* p, QV_RouteDaemon from, QV_RouteDaemon to,
                                                           int retry_limit)
    : OutboundTransAction(CkptOrderCmd, SockStream), parms(p), retry_max(retry_limit) {
    origin = from;
    destination = to;
    parms->get_ref(REF_LABEL);
}

CkptOrderOutboundTransaction::~CkptOrderOutboundTransaction() { parms->rel_ref(REF_LABEL); }

void CkptOrderOutboundTransaction::do_command() {
    stream->encode();
    Element* element = parms;
    if (!(status = stream->route(element))) {
        dprintfx(D_ALWAYS, "%s Cannot send the checkpoint order.\n", parms->step_id.c_str());
        return;
    }
    if (!(status = stream->endofrecord(TRUE)))
        dprintfx(D_ALWAYS, "%s Cannot send the end of the checkpoint order.\n", parms->step_id.c_str());
}

OutboundTransAction::ReInitRC_t CkptOrderOutboundTransaction::reInit(int) {
    // From a count of 0 and with retry_max 2, the first two calls retry and the third gives up.
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "%s The checkpoint order was tried %d times. Giving up.\n", parms->step_id.c_str(),
             retry_count);
    parms->ckptOrderFailure();
    return DEQUEUE;
}
