/*
 * Sends one reservation request to the central manager and keeps its answer for the thread that is
 * waiting. An attempt writes the request, ends the record and reads the acknowledgement, and
 * status turns false at the first step that fails. The retry count then decides between another
 * attempt and leaving the queue. The sending and the final post are linked only by return_code,
 * which changes only when an acknowledgement has arrived.
 */
#include "MakeReservationOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/QvMakeReservationParms.h"
#include "thread/Event.h"
#include "util/Dprintf.h"

MakeReservationOutboundTransaction::MakeReservationOutboundTransaction(Event& event,
                                                                       QvMakeReservationParms* request)
    : OutboundTransAction(MakeReservationCmd, SockStream), return_code_from_CM(event),
      reservation_request(request) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
}

MakeReservationOutboundTransaction::~MakeReservationOutboundTransaction() {
    // The semaphore covers both the test of posted and the post, so the event is not posted a
    // second time if that has already been done.
    return_code_from_CM.event_sem.p();
    if (!return_code_from_CM.posted) return_code_from_CM.do_post(return_code);
    return_code_from_CM.event_sem.v();
}

void MakeReservationOutboundTransaction::do_command() {
    string name = reservation_request->logName();
    dprintfx(D_RESERVATION,
             "RES: MakeReservationOutboundTransaction::do_command: send request to make reservation %s to CM\n",
             name.c_str());
    stream->encode();
    Element* request = reservation_request;
    // Each early return leaves return_code as it was, so a failed attempt is not mistaken for an
    // answer.
    if (!(status = request->route(*stream))) {
        dprintfx(D_ALWAYS,
                 "RES: MakeReservationOutboundTransaction::do_command: Cannot send reservation_request for %s. "
                 "Will retry.\n",
                 name.c_str());
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS,
                 "RES: MakeReservationOutboundTransaction::do_command: Cannot send endofrecord. Will retry.\n");
        return;
    }
    int rc = 0;
    if (!(status = receive_ack(rc))) {
        dprintfx(D_ALWAYS,
                 "RES: MakeReservationOutboundTransaction::do_command: Cannot receive acknowledgement. Will "
                 "retry.\n");
        return;
    }
    // A refusal is an answer too: with -15 status stays true and the waiting thread gets -15.
    return_code = rc;
    dprintfx(D_RESERVATION,
             rc == 0 ? "RES: MakeReservationOutboundTransaction::do_command: CM made reservation %s, rc=%d(%s).\n"
                     : "RES: MakeReservationOutboundTransaction::do_command: CM failed to make reservation %s, "
                       "rc=%d(%s).\n",
             name.c_str(), rc, reservation_rc(rc));
}

OutboundTransAction::ReInitRC_t MakeReservationOutboundTransaction::reInit(int) {
    // Counted before the comparison: with retry_max 2 the first two calls give RETRY and the third
    // gives DEQUEUE, with retry_count at 3, the number of sends the message reports.
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "RES: Tried to send request to make reservation %s.%d.r to CM %d times. Giving up.\n",
             reservation_request->schedd_host.c_str(), reservation_request->number, retry_count);
    return DEQUEUE;
}
