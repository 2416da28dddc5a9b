/*
 * Sends hold parameters to the central manager and waits for an int as the sign that they arrived.
 * do_command leaves the outcome in status, and reInit decides between another attempt and leaving
 * the queue. The parameters stay referenced from construction to destruction, so a retry routes
 * the same object again.
 */
#include "ScheddHoldOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/QvHoldParms.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "ScheddHoldOutboundTransaction";
}

ScheddHoldOutboundTransaction::ScheddHoldOutboundTransaction(QvHoldParms* parms)
    : OutboundTransAction(HoldCmd, SockStream), hldparms(parms) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    hldparms->get_ref(REF_LABEL);
}

ScheddHoldOutboundTransaction::~ScheddHoldOutboundTransaction() { hldparms->rel_ref(REF_LABEL); }

string ScheddHoldOutboundTransaction::firstStep() const {
    return hldparms->step_list.size() > 0 ? hldparms->step_list[0] : string("");
}

void ScheddHoldOutboundTransaction::do_command() {
    stream->encode();
    Element* parms = hldparms;
    if (!(status = stream->route(parms))) {
        dprintfx(D_ALWAYS, "SCHEDD_HOLD: Cannot send hold parameters to CM for step %s.\n",
                 firstStep().c_str());
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "SCHEDD_HOLD: Error sending endofrecord for step %s.\n",
                 firstStep().c_str());
        return;
    }
    stream->decode();
    int ack = 0;
    // Arrival is what counts; the value in ack is not looked at. The sends left status nonzero, so
    // it must be cleared here.
    if (receive_ack(ack) <= 0) {
        status = 0;
        dprintfx(D_ALWAYS,
                 "SCHEDD_HOLD: Cannot receive acknowledgement for step %s from central manager. "
                 "Will retry.\n",
                 firstStep().c_str());
    }
}

OutboundTransAction::ReInitRC_t ScheddHoldOutboundTransaction::reInit(int) {
    retry_count++;
    // Counts its own calls and ignores the argument: calls 1 to 5 return RETRY, call 6 DEQUEUE.
    if (retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "SCHEDD_HOLD: Step %s tried to send to central manager %d times. Giving up.\n",
             firstStep().c_str(), retry_count);
    return DEQUEUE;
}
