/*
 * Decodes each incoming reservation command, hands it to the one daemon object and answers on the
 * same stream. When the answer goes out differs: a binding or a change is acknowledged before it
 * is carried out, a removal afterwards with its result. A user's request is answered with a return
 * code and then the number and host, while the exchange of the whole set leaves the stream to the
 * daemon. Objects decoded from the stream are held by a reference while the daemon works on them.
 */
#include "ReservationInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/QvStream.h"
#include "job/QvMakeReservationParms.h"
#include "job/Reservation.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

void MakeReservationInboundTransaction::do_command() {
    const char* label = "MakeReservationInboundTransaction::do_command";
    QvMakeReservationParms* request = nullptr;
    Element* made = nullptr;
    // The order matters: the object is decoded, the rest of its record is skipped, and only then
    // is its type checked. An object of another type, or one whose record doesn't end properly, is
    // discarded, since no reference to it has been taken yet.
    if (!Element::route_decode(*stream, made) || !stream->skiprecord() ||
        (request = dynamic_cast<QvMakeReservationParms*>(made)) == nullptr) {
        Element::discard(made);
        dprintfx(D_ALWAYS, "RES: WmDaemon::makeReservationCommand: Cannot receive reservation request.\n");
        status = 0;
        return;
    }
    request->get_ref(label);
    CmdUser = request->user_name;
    // These values go back when the sender may not act for the named user: such a request is still
    // answered, with a failure code and number -1.
    int rc = RESERVATION_FAILED;
    int number = -1;
    if (!initialize_for_usercommand(request)) {
        dprintfx(D_ALWAYS, "RES: WmDaemon::makeReservationCommand: The sender may not ask for user %s.\n",
                 peerText(request->user_name).c_str());
    } else {
        request->owner = userName();
        // Like the owner, this flag is overwritten from the connection, so whatever the request
        // carried in it has no effect.
        request->owner_is_administrator = stream->isQuiverstackAdministrator() ? 1 : 0;
        rc = WmDaemon::theWmDaemon->makeReservationCommand(request);
        // Copied out before the reference is released, as the request may be gone after that.
        number = request->number;
    }
    string host = WmDaemon::theWmDaemon->myHostName();
    request->rel_ref(label);
    // The central manager's retries may outlast the request's own bound:
    // the reply gets a bound of its own.
    if (stream->fileDesc() != nullptr) stream->fileDesc()->limitTo(InboundLimits::current().transaction_seconds);
    stream->encode();
    // The return code travels in a record of its own. The number and host follow in a second one,
    // also when the code reports a failure.
    if (!(status = stream->route(rc) && stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "RES: WmDaemon::makeReservationCommand: Error sending ack\n");
        return;
    }
    status = stream->route(number) && stream->route(host) && stream->endofrecord(TRUE);
}

void JobBindInboundTransaction::do_command() {
    string step_id, reservation_id;
    int method = 0;
    if (!stream->route(step_id)) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot receive stepid from CM.\n");
        return;
    }
    if (!stream->route(reservation_id)) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot receive reservation_id from CM.\n");
        return;
    }
    if (!stream->route(method) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot receive step reservation_binding_method from CM.\n");
        return;
    }
    // Says only that the three fields arrived. The binding comes afterwards and its outcome is not
    // sent back; rc here is the result of sending the acknowledgement.
    int rc = send_ack(0);
    dprintfx(D_RESERVATION, "RES: JobBindCmd: send_ack to CM, rc = %d\n", rc);
    WmDaemon::theWmDaemon->bindStepToReservation(step_id, reservation_id, method);
}

void ChangeReservationInboundTransaction::do_command() {
    Element* made = nullptr;
    Reservation* reservation = nullptr;
    if (!Element::route_decode(*stream, made) || !stream->skiprecord() ||
        (reservation = dynamic_cast<Reservation*>(made)) == nullptr) {
        Element::discard(made);
        dprintfx(D_ALWAYS, "RES: ChangeReservationCmd: failed to receive a Reservation object from the CM.\n");
        return;
    }
    const char* label = "ChangeReservationInboundTransaction::do_command";
    reservation->get_ref(label);
    // Sent before the change is made, so it confirms the receipt and not the result.
    send_ack(0);
    WmDaemon::theWmDaemon->changeReservation(reservation);
    reservation->rel_ref(label);
}

void RemoveReservationInboundTransaction::do_command() {
    string id;
    int end_time = 0;
    int type = 0;
    Vector<int> canceled;
    // The chain stops at the first field that can't be read and keeps its message; later fields
    // are not tried. Unlike the binding and the change, this failure is answered, with -1.
    const char* failed = nullptr;
    if (!stream->route(id))
        failed = "RES: RemoveReservationCmd: Cannot receive reservation_id from CM.\n";
    else if (!stream->route(end_time))
        failed = "RES: RemoveReservationCmd: Cannot receive actual reservation end time from CM.\n";
    else if (!stream->route(type))
        failed = "RES: RemoveReservationCmd: Cannot receive _res_type from CM.\n";
    else if (!stream->route(canceled) || !stream->skiprecord())
        failed = "RES: RemoveReservationCmd: Cannot receive _canceled_occurrences from CM.\n";
    if (failed != nullptr) {
        dprintfx(D_ALWAYS, "%s", failed);
        send_ack(-1);
        return;
    }
    // The removal runs first, since its return value is the acknowledgement.
    send_ack(WmDaemon::theWmDaemon->removeReservation(id, end_time, type, canceled));
}

void SendAllReservationsInboundTransaction::log_trans_start() {
    // The central manager learns what is queued to it before the whole set.
    WmDaemon::theWmDaemon->drainNegotiator();
    InboundCmTransAction::log_trans_start();
}

void SendAllReservationsInboundTransaction::do_command() {
    // The request's own record has to be used up before the stream is turned round for sending.
    if (!stream->skiprecord()) {
        dprintfx(D_ALWAYS, "RES:  Error receiving first endofrecord.\n");
        status = 0;
        return;
    }
    stream->encode();
    status = WmDaemon::theWmDaemon->syncReservations(*stream);
}
