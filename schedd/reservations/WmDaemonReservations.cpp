// Advance reservations: numbering and forwarding a request to the central
// manager, binding steps, and keeping the reservation tree and store in
// step with the central manager's changes, removals and exchange.
//
// The request's wait holds no step, tree or reservation lock and gives up
// the configuration lock: the central manager may take up to about 95 s of
// retries to know a new step, and a reconfiguration waiting behind a
// shared hold would stop every transaction arriving after it.
#include "WmDaemon.h"

#include "MakeReservationOutboundTransaction.h"
#include "ReservationHistoryFile.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/QvStream.h"
#include "job/QvMakeReservationParms.h"
#include "job/Reservation.h"
#include "sdo/QvType.h"
#include "thread/ConfigHoldsGivenUp.h"
#include "thread/Event.h"
#include "thread/Timer.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/ReservationQueue.h"

#include <vector>

namespace {

// The waits between -15 retries: 500 ms, 1000 ms, ... up to the last.
const int RETRY_STEP_MS = 500;
// The waits run 500, 1000, ... 9500 ms: 19 of them, 95 s in all, so a request is sent at most 20
// times by the retry loop.
const int LAST_RETRY_WAIT_MS = 9500;

}  // namespace

// Takes the number from the store under the exclusive tree lock, so requests arriving together
// draw their numbers one after another. Without a store the result is -1, which
// makeReservationCommand() turns into RESERVATION_NO_NUMBER.
int WmDaemon::createRid() {
    const char* label = "int WmDaemon::createRid()";
    lockScheddReservationTree(label);
    int rid = reservationQueue != nullptr ? reservationQueue->getNextID() : -1;
    unlockScheddReservationTree(label);
    if (rid == -1) dprintfx(D_ALWAYS, "Error: reservationQueue return -1 as the next Reservation ID.\n");
    return rid;
}

// Sends the request once and blocks until the transaction posts its code to the event, which is
// the value returned. The event belongs to the caller, who must reset it before using it for
// another attempt.
int WmDaemon::sendReservationRequest(Event& event, QvMakeReservationParms* request) {
    const char* label = "WmDaemon::makeReservationCommand";
    // Never queued (no central manager known), the transaction is
    // released at once and posts -8 itself.
    queueNegotiator(new MakeReservationOutboundTransaction(event, request));
    ConfigHoldsGivenUp unlocked(label);
    return event.wait();
}

// Numbers the request, sends it, repeats it while the central manager does not know the step yet,
// and binds the job if that was asked for. The number and host are set in the request first, so
// the caller can report them whatever code comes back.
int WmDaemon::makeReservationCommand(QvMakeReservationParms* request) {
    const char* label = "WmDaemon::makeReservationCommand";
    request->number = createRid();
    request->schedd_host = myHostName();
    request->printData(D_RESERVATION);

    if (request->byJobStep()) {
        // Waits until no other thread holds the step (its arrival is still
        // being queued to the central manager); released before any send.
        ScheddStep* ss = findStep(request->step_id, label);
        if (ss != nullptr) {
            ss->Lock(label);
            dprintfx(D_RESERVATION, "RES: %s: Wait for the jobstep %s to be queued to the CM.\n", label,
                     request->step_id.c_str());
            ss->UnLock(label);
            ss->rel_stepRef(label);
        }
    }

    int rc;
    // Without a valid number nothing is sent to the central manager.
    if (request->number < 1) {
        rc = RESERVATION_NO_NUMBER;
        dprintfx(D_ALWAYS, "RES: WmDaemon::makeReservationCommand: ack = %d(%s), rid = %d\n", rc,
                 reservation_rc(rc), request->number);
        return rc;
    }

    Event event;
    rc = sendReservationRequest(event, request);
    dprintfx(D_RESERVATION, "RES: WmDaemon::makeReservationCommand: ack = %d(%s)\n", rc, reservation_rc(rc));
    // With the answers -15, -15, 0 the loop waits 500 ms, sends, waits 1000 ms, sends and stops.
    // If -15 lasts beyond the wait of 9500 ms, the next value is 10000, the loop ends and the
    // requester gets the -15. Any other code, a refusal included, ends the retries at once.
    for (int wait_ms = RETRY_STEP_MS; rc == RESERVATION_STEP_NOT_KNOWN && request->byJobStep() &&
                                      wait_ms <= LAST_RETRY_WAIT_MS;
         wait_ms += RETRY_STEP_MS) {
        dprintfx(D_RESERVATION,
                 "RES: %s: Retrying the MakeReservationCmd transaction to CM for step (%s) after %4.1f secs\n",
                 label, request->step_id.c_str(), wait_ms / 1000.0);
        {
            // The inner block keeps this to the delay alone. The next attempt is queued after it
            // has ended, and sendReservationRequest() gives the lock up again for its own wait.
            ConfigHoldsGivenUp unlocked(label);
            Timer::selectDelay(wait_ms);
        }
        // The event still carries the previous attempt's post; without the reset the next wait
        // would return the old -15 at once.
        event.reset();
        rc = sendReservationRequest(event, request);
        if (rc != RESERVATION_STEP_NOT_KNOWN)
            dprintfx(D_RESERVATION, "RES: %s: Retry succeeded for MakeReservationCmd; ack = %d(%s).\n", label,
                     rc, reservation_rc(rc));
    }

    if (rc == RESERVATION_OK && request->byJobStep() && request->bind) bindJobAtCreation(request);
    return rc;
}

// Works in two passes: the step ids are collected under the job's shared lock, then each step is
// looked up again by id and changed under its own lock. The job lock is thus not held while step
// locks are taken, and a step that has gone in between is simply passed over.
void WmDaemon::bindJobAtCreation(QvMakeReservationParms* request) {
    // Each step changes under its own lock; a job already gone gets
    // nothing written.
    const char* label = "WmDaemon::bindJobAtCreation";
    ScheddStep* ss = findStep(request->step_id, label);
    if (ss == nullptr) return;
    ScheddJob* sj = ss->schedd_job;
    std::vector<string> ids;
    bool bound = false;
    sj->ShareLock(label);
    WmJob* job = sj->_job;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        // Evaluated for the first step only, while the list is still empty. Its flag decides for
        // the whole job.
        if (ids.empty()) bound = s->reservationBinding() == 1;
        ids.push_back(s->id());
    }
    sj->UnLock(label);
    // Released only now, because the job was reached through this step.
    ss->rel_stepRef(label);
    if (!bound) return;
    string reservation_id;
    // Host hostA and number 1 give hostA.r.1, the form in which reservations are known in the tree
    // and the store.
    reservation_id.sprintf("%s.r.%d", request->schedd_host.c_str(), request->number);
    for (const string& step_id : ids) {
        ScheddStep* each = findStep(step_id, label);
        if (each == nullptr) continue;
        each->Lock(label);
        each->step->reservationId(reservation_id);
        startPreserveStepThread(each->step);
        each->UnLock(label);
        each->rel_stepRef(label);
    }
}

// Replaces whatever binding the step had, without checking that the reservation is known here. An
// unknown step is only logged, as there is no result to report it with.
void WmDaemon::bindStepToReservation(const string& step_id, const string& reservation_id, int method) {
    const char* label = "RES: JobBindCmd";
    ScheddStep* ss = findStep(step_id, "RES: JobBindCmd: findStep");
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot find step %s.\n", peerText(step_id).c_str());
        return;
    }
    ss->Lock(label);
    Step* step = ss->step;
    string old_id = step->containerStep() ? step->containerReservationId() : step->reservationId();
    if (step->containerStep()) {
        step->containerReservationId(reservation_id);
    } else {
        step->reservationId(reservation_id);
        // Only the soft value is taken over; anything else, such as 7, becomes firm, so the step
        // never holds an unknown method.
        step->reservationBindMethod(method == RESERVATION_BIND_SOFT ? RESERVATION_BIND_SOFT
                                                                     : RESERVATION_BIND_FIRM);
    }
    step->reservationText2(string());
    dprintfx(D_RESERVATION, "RES: JobBindCmd: step %s: change reservation_id from (%s) to (%s).\n",
             peerText(step_id).c_str(), old_id.c_str(), peerText(reservation_id).c_str());
    startPreserveStepThread(step);
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

// An occurrence index of -1 means that the whole reservation is new or replaced; any other index
// changes one occurrence of a known one. The tree lock is held from the lookup to the end, so tree
// and store change together for others who take it. The caller keeps its own reference to the
// received object, and the tree takes another.
void WmDaemon::changeReservation(Reservation* received) {
    const char* label = "ChangeReservationCmd";
    string id = received->id();
    dprintfx(D_RESERVATION, "RES: ChangeReservationCmd: Received Reservation %s from the CM.\n", peerText(id).c_str());
    // Its owner and group are the central manager's texts: the dump is one
    // line, escaped.
    string printed;
    dprintfx(D_RESERVATION, "%s\n", peerText(received->to_string(printed)).c_str());
    lockScheddReservationTree(label);
    BT_Path::Levels stack;
    // The lookup also fills the path that delete_element and insert_element work from, so it has
    // to be made even when the id is not found.
    Reservation* existing = globalScheddReservationTreePath.locate_value(stack, &id);
    if (received->occurrenceIndex() == -1) {
        if (existing != nullptr) {
            globalScheddReservationTreePath.delete_element(stack);
            dprintfx(D_RESERVATION,
                     "RES: ChangeReservationCmd: Delete existing reservation %s in "
                     "globalScheddReservationTreePath.\n",
                     peerText(id).c_str());
            // This gives back the tree's reference, so the old object must not be used from here
            // on.
            existing->rel_ref(label);
            // The store keeps records by id: the new object takes the old
            // one's record.
            int rc = reservationQueue != nullptr ? reservationQueue->update(*received) : -1;
            dprintfx(D_RESERVATION, "RES: ChangeReservationCmd: Update Reservation %s in ReservationQueue, rc=%d.\n",
                     peerText(id).c_str(), rc);
        } else {
            int rc = reservationQueue != nullptr ? reservationQueue->store(received) : -1;
            dprintfx(D_RESERVATION, "RES: ChangeReservationCmd: Store Reservation %s in ReservationQueue, rc=%d.\n",
                     peerText(id).c_str(), rc);
        }
        received->get_ref(label);
        // Looked up again because the deletion above may have changed the tree, and the insertion
        // needs a path that fits it as it is now.
        globalScheddReservationTreePath.locate_value(stack, &id);
        globalScheddReservationTreePath.insert_element(stack, received);
        dprintfx(D_RESERVATION,
                 "RES: ChangeReservationCmd: Added Reservation %s: globalScheddReservationTreePath.size()=%d\n",
                 peerText(id).c_str(), (int)globalScheddReservationTree.tree_count());
    } else if (existing == nullptr) {
        dprintfx(D_ALWAYS,
                 "RES: ChangeReservationCmd: failed to find reservation  %s in globalScheddReservationTreePath.\n",
                 peerText(id).c_str());
    } else {
        dprintfx(D_RESERVATION,
                 "RES: ChangeReservationCmd: Update only an occurrence of existing reservation %s in "
                 "globalScheddReservationTreePath.\n",
                 peerText(id).c_str());
        // Nothing is written to the store in this branch: the stored reservation keeps its owner
        // and canceled occurrences.
        existing->setFirstOccurrence(received);
    }
    unlockScheddReservationTree(label);
}

namespace {

// The occurrence a removal without a list ends: the one running now (now
// before its start plus the duration), else the next.
int currentOccurrence(Reservation* reservation, time_t now) {
    // Looks up the next occurrence and steps back one to see whether it is still running. With a
    // period of 1000 s, a duration of 100 s and a start 1050 s ago, the next is number 2, number 1
    // began 50 s ago and ends in 50 s, so the result is 1. Had the start been 1150 s ago, number 1
    // would be over and the result 2.
    RecurringSchedule schedule = reservation->schedule();
    long long n = schedule.indexAtTime(schedule.nextOccurrence(now));
    // There is no earlier occurrence to look at, so the first one is meant.
    if (n < 1) return 0;
    time_t previous = schedule.occurrence(n - 1);
    return now < previous + reservation->duration() ? (int)(n - 1) : (int)n;
}

}  // namespace

// Types 0 and 2 remove the whole reservation. Type 1 with a list cancels those occurrences, and
// without one it records the current occurrence and removes the reservation. The result is -1 only
// for an unknown id; a failing store or an unknown type still gives 0. The tree lock is held to
// the end, which also keeps the path from the lookup valid for the deletion.
int WmDaemon::removeReservation(const string& id, int end_time, int type, Vector<int>& canceled) {
    const char* label = "RemoveReservationCmd";
    lockScheddReservationTree(label);
    BT_Path::Levels stack;
    string key = id;
    Reservation* reservation = globalScheddReservationTreePath.locate_value(stack, &key);
    if (reservation == nullptr) {
        dprintfx(D_ALWAYS, "RES: RemoveReservationCmd: Cannot locate reservation with id: %s.\n", peerText(id).c_str());
        unlockScheddReservationTree(label);
        return -1;
    }
    // The exchange codes a reservation under its lock alone.
    reservation->Lock();
    // This list belongs to the reservation and may still hold entries from an earlier order, so it
    // is emptied first.
    Vector<int>& to_cancel = reservation->occurrencesToCancel();
    to_cancel.clear();
    bool remove = false;
    bool cancel = false;
    if (type == 0 || type == 2) {
        to_cancel.insert(-1);
        remove = true;
    } else if (type == 1 && canceled.size() > 0 && canceled[0] != -1) {
        // Occurrences canceled earlier are left out: with 3 canceled already, the order {3, 5}
        // adds only 5 and the reservation ends with {3, 5}.
        for (int i = 0; i < canceled.size(); i++)
            if (canceled[i] != -1 && !reservation->occurrenceCanceled(canceled[i])) to_cancel.insert(canceled[i]);
        cancel = true;
    } else if (type == 1) {
        int current = currentOccurrence(reservation, time(nullptr));
        if (!reservation->occurrenceCanceled(current)) to_cancel.insert(current);
        remove = true;
    } else {
        // No mode for this type: recorded as a whole removal would be, and
        // the reservation is kept as it is.
        dprintfx(D_ALWAYS, "RES: RemoveReservationCmd: Unknown removal type %d for %s; the reservation is kept.\n",
                 type, peerText(id).c_str());
        to_cancel.insert(-1);
    }

    bool accounting = (acctFlags() & A_RES) != 0;
    if (accounting) {
        dprintfx(D_RESERVATION, "RES: RemoveReservationCmd: Appending reservation %s to history file.\n",
                 peerText(id).c_str());
        if (type == 1) {
            // The index comes from the id as it was received: hostA.r.1 gives 1, and the start of
            // occurrence 1 is what gets recorded. A negative result leaves the start time as it
            // is.
            int index = Reservation::cut_occurrence_id(id);
            if (index >= 0) reservation->startTime(reservation->schedule().occurrence(index));
        }
        std::vector<int>& record = reservation->occurrencesToRecord();
        record.clear();
        for (int i = 0; i < to_cancel.size(); i++) record.push_back(to_cancel[i]);
    }
    Reservation* current = reservation->firstOccurrence();
    reservation->UnLock();
    if (accounting) {
        // The end time has to be set before the append, since it is part of the history line. For
        // type 1 it goes to the first occurrence, if there is one, and otherwise to the
        // reservation itself.
        if (type != 1)
            reservation->setActualReservationEndTime(end_time);
        else if (current != nullptr)
            current->setActualReservationEndTime(end_time);
        if (reservationHistory != nullptr) reservationHistory->append(reservation);
    }

    if (remove) {
        // The store still needs the object to find its record, so this comes first. The tree's
        // reference is given up last, after which only the id is used.
        int rc = reservationQueue != nullptr ? reservationQueue->remove(*reservation) : -1;
        dprintfx(D_RESERVATION, "RES: RemoveReservationCmd: Removed Reservation %s from ReservationQueue, rc=%d.\n",
                 peerText(id).c_str(), rc);
        globalScheddReservationTreePath.delete_element(stack);
        dprintfx(D_RESERVATION,
                 "RES: RemoveReservationCmd: Delete existing reservation %s in globalScheddReservationTreePath.\n",
                 peerText(id).c_str());
        reservation->rel_ref(label);
    } else if (cancel) {
        // Locked again because the exchange may be coding this reservation under its lock alone,
        // without the tree lock. The update below then writes the longer list to the store.
        reservation->Lock();
        for (int i = 0; i < to_cancel.size(); i++) reservation->canceledOccurrences().insert(to_cancel[i]);
        to_cancel.clear();
        reservation->UnLock();
        int rc = reservationQueue != nullptr ? reservationQueue->update(*reservation) : -1;
        dprintfx(D_RESERVATION, "RES: RemoveReservationCmd: Update Reservation %s in ReservationQueue, rc=%d.\n",
                 peerText(id).c_str(), rc);
    }
    unlockScheddReservationTree(label);
    return 0;
}

// Sends the daemon's reservations and an end marker, reads the central manager's set, then merges
// it into tree and store. No tree lock is held while the stream is in use, so a slow peer does not
// block other reservation work. The result is 0 when sending or receiving failed, and in the
// second case whatever arrived whole has still been merged.
int WmDaemon::syncReservations(QvStream& stream) {
    const char* label = "WmDaemon::syncReservations";
    dprintfx(D_RESERVATION, "RES_SYNC: Sending all reservations to CM.\n");
    std::vector<Reservation*> ours;
    shareScheddReservationTree(label);
    BT_Path::Levels stack;
    for (Reservation* r = globalScheddReservationTreePath.locate_first(stack); r != nullptr;
         r = globalScheddReservationTreePath.locate_next(stack)) {
        // The reference keeps the reservation alive after the tree is unlocked, even if an order
        // removes it before its turn to be sent.
        r->get_ref(label);
        ours.push_back(r);
    }
    unlockScheddReservationTree(label);

    int status = 1;
    size_t sent = 0;
    for (; sent < ours.size() && status; sent++) {
        Reservation* r = ours[sent];
        dprintfx(D_RESERVATION, "RES_SYNC: Sending reservation %s.\n", peerText(r->id()).c_str());
        status = r->routeShared(stream);
        r->rel_ref(label);
    }
    if (!status) {
        dprintfx(D_ALWAYS, "RES_SYNC: Error sending reservations to CM.\n");
        // The failed one has been released in the loop and counted as well, so this goes on with
        // the next. If the third of five fails, sent is 3 and the last two are released here.
        for (; sent < ours.size(); sent++) ours[sent]->rel_ref(label);
        return 0;
    }
    dprintfx(D_RESERVATION, "RES_SYNC: Sending end of reservations marker.\n");
    Element* marker = Element::allocate_int(-1);
    status = marker->route(stream);
    marker->deallocate();
    if (!status) {
        dprintfx(D_ALWAYS, "RES_SYNC: Error sending end of reservations marker to CM.\n");
        return 0;
    }
    dprintfx(D_RESERVATION, "RES_SYNC: Sending endofrecord.\n");
    if (!stream.endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "RES_SYNC: Error sending endofrecord to CM.\n");
        return 0;
    }

    dprintfx(D_RESERVATION, "RES_SYNC: Receiving reservations from CM.\n");
    stream.decode();
    std::vector<Reservation*> theirs;
    // Reads until the first element that is not a reservation. An integer is the regular end;
    // another type is logged and ends the loop just the same, with status still good.
    for (;;) {
        Element* made = nullptr;
        if (!(status = Element::route_decode(stream, made))) {
            dprintfx(D_ALWAYS, "RES_SYNC: Error receiving reservations from CM.\n");
            break;
        }
        Reservation* r = made->sub_type() == QV_ReservationType ? dynamic_cast<Reservation*>(made) : nullptr;
        if (r == nullptr) {
            if (made->sub_type() == QV_IntegerType)
                dprintfx(D_RESERVATION, "RES_SYNC: End of reservations from CM.\n");
            else
                dprintfx(D_ALWAYS, "RES_SYNC: Received unexpected data type (%d:%s) from CM.\n", made->sub_type(),
                         type_to_string(made->sub_type()));
            Element::discard(made);
            break;
        }
        r->get_ref(label);
        dprintfx(D_RESERVATION, "RES_SYNC: Receiving reservation %s, update_count %d, from CM.\n",
                 peerText(r->id()).c_str(), r->updateCount());
        theirs.push_back(r);
    }
    // Passes over the rest of the record after a regular end. After a failed decode the stream is
    // not read any further.
    if (status) status = stream.skiprecord();

    // The tree is locked anew for each reservation, so other work can come in between.
    // Reservations of this daemon that the central manager did not send stay as they are.
    for (Reservation* r : theirs) {
        string id = r->id();
        lockScheddReservationTree(label);
        Reservation* existing = globalScheddReservationTreePath.locate_value(stack, &id);
        if (existing != nullptr) {
            dprintfx(D_RESERVATION, "RES_SYNC: Replacing existing reservation with reservation from CM.\n");
            globalScheddReservationTreePath.delete_element(stack);
            int rc = reservationQueue != nullptr ? reservationQueue->update(*r) : -1;
            dprintfx(D_RESERVATION, "RES_SYNC: Update Reservation %s in ReservationQueue, rc=%d.\n", peerText(id).c_str(),
                     rc);
            existing->rel_ref(label);
        } else {
            int rc = -1;
            if (reservationQueue != nullptr) {
                // Moves the counter past a number already used in the central manager's set: after
                // number 40 has come in, createRid() hands out a higher one.
                reservationQueue->setNextID(r->number());
                rc = reservationQueue->store(r);
            }
            dprintfx(D_RESERVATION, "RES_SYNC: Store Reservation %s in ReservationQueue, rc=%d.\n", peerText(id).c_str(), rc);
        }
        // The reference taken at the receipt becomes the tree's.
        globalScheddReservationTreePath.locate_value(stack, &id);
        globalScheddReservationTreePath.insert_element(stack, r);
        unlockScheddReservationTree(label);
    }
    // This point is reached only when all of ours were sent, so the first number is exact. It is
    // also reached after a broken receipt and then counts the reservations that came whole.
    dprintfx(D_RESERVATION, "RES_SYNC: Sent %d reservations to CM, received %d reservations from CM.\n",
             (int)ours.size(), (int)theirs.size());
    return status;
}
