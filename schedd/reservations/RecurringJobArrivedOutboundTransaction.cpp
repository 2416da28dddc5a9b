/*
 * Sends a job to the central manager again and moves its steps to the reservation occurrence named
 * in the reply. An attempt notes the first step's reservation id, sends the job, reads a binding
 * id, rewrites and stores the id in each step still found, and only then reads the
 * acknowledgement. The job is read under its share lock, which is not held while waiting for the
 * network. A failed attempt starts again from the beginning, so every part of it must bear
 * repeating.
 */
#include "RecurringJobArrivedOutboundTransaction.h"

#include <vector>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "util/Dprintf.h"

namespace {
const char* const REF_LABEL = "RecurringJobArrivedOutboundTransaction";
}

RecurringJobArrivedOutboundTransaction::RecurringJobArrivedOutboundTransaction(Job* j, ScheddJob* sj)
    : OutboundTransAction(RecurringJobArrivedCmd, SockStream), job(j), schedd_job(sj) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    schedd_job->get_jobRef(REF_LABEL);
}

RecurringJobArrivedOutboundTransaction::~RecurringJobArrivedOutboundTransaction() {
    schedd_job->rel_jobRef(REF_LABEL);
}

string RecurringJobArrivedOutboundTransaction::occurrenceReservationId(const string& reservation_id,
                                                                       int binding_id) {
    // For "hostA.12.r" and binding id 7 the last 'r' is at 9, "hostA.12." is kept and the result
    // is "hostA.12.r.7". An id that already names an occurrence, such as "hostA.12.r.3", gives the
    // same result, because the cut falls before its old number.
    int loc = reservation_id.rfind('r');
    dprintfx(D_RESERVATION, "stepsHaveTerminated: loc = %d.\n", loc);
    string id = loc > 0 ? reservation_id.substr(0, loc) : string();
    string occurrence;
    occurrence.sprintf("r.%d", binding_id);
    id += occurrence;
    dprintfx(D_RESERVATION, "stepsHaveTerminated: new_reservation_id = %s.\n", id.c_str());
    return id;
}

void RecurringJobArrivedOutboundTransaction::do_command() {
    const char* label = "virtual void RecurringJobArrivedOutboundTransaction::do_command()";
    string id = job->id();
    dprintfx(D_JOB, "stepsHaveTerminated: Job %s requeued to CM.\n", id.c_str());
    string reservation_id;
    schedd_job->ShareLock(label);
    Step* first = job->steps()->first();
    // Copied under the lock, since the new id is built from it long after the lock has been
    // released. A job without steps leaves it empty.
    if (first != nullptr) reservation_id = first->reservationId();
    schedd_job->UnLock(label);
    dprintfx(D_RESERVATION,
             "RecurringJobArrivedOutboundTransaction::do_command(), step->reservation_id = %s.\n",
             reservation_id.c_str());
    stream->encode();
    stream->routeFlag(routeFlag());
    schedd_job->ShareLock(label);
    // The share lock keeps the job from changing while it is encoded and is dropped before any
    // reply is awaited.
    status = job->route(*stream);
    schedd_job->UnLock(label);
    if (!status) {
        dprintfx(D_ALWAYS, "stepsHaveTerminated: Error requeue job %s to CM.\n", id.c_str());
        return;
    }
    status = WmDaemon::theWmDaemon->sendEndingInteger(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "stepsHaveTerminated: Error sending ending integer for job %s to CM.\n",
                 id.c_str());
        return;
    }
    stream->decode();
    int binding_oid = 0;
    status = stream->route(binding_oid);
    dprintfx(D_RESERVATION, "stepsHaveTerminated: binding_oid = %d, errorCode = %d\n", binding_oid,
             status);
    // Without a binding id the steps stay as they are.
    if (!status) {
        dprintfx(D_ALWAYS, "stepsHaveTerminated: Cannot receive binding oid for job %s from CM Will retry.\n",
                 id.c_str());
        return;
    }
    // Done before the acknowledgement is read, so a lost acknowledgement leaves the steps already
    // changed. The retry then starts from "hostA.12.r.7", and a new binding id 8 gives
    // "hostA.12.r.8" rather than a second suffix.
    rebindSteps(occurrenceReservationId(reservation_id, binding_oid));
    int ack = 0;
    if (receive_ack(ack) <= 0) {
        // Until here status still holds the success of reading the binding id; it must be cleared
        // for the attempt to count as failed.
        status = 0;
        dprintfx(D_ALWAYS,
                 "stepsHaveTerminated: Cannot receive acknowledgement for job %s from CM Will retry.\n",
                 id.c_str());
    }
}

void RecurringJobArrivedOutboundTransaction::rebindSteps(const string& reservation_id) {
    // Status and query threads read and code these steps: each one changes
    // under its own lock, found through the step tree so that a step
    // already gone is skipped.
    const char* label = "RecurringJobArrivedOutboundTransaction::rebindSteps";
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // Only the ids are gathered under the job lock. It is released before the first step lock is
    // taken, so the two are never held together here.
    std::vector<string> ids;
    schedd_job->ShareLock(label);
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
        ids.push_back(s->id());
    schedd_job->UnLock(label);
    for (const string& step_id : ids) {
        ScheddStep* ss = daemon->findStep(step_id, label);
        if (ss == nullptr) continue;
        ss->Lock(label);
        ss->step->reservationId(reservation_id);
        // A failed store is only logged: the step keeps the new id in memory and the loop goes on
        // with the next one.
        if (daemon->preserveStep(ss->step) != 0)
            dprintfx(D_ALWAYS, "RES: RecurringJobArrivedOutboundTransaction: JobQueue update failed for Step %s.\n",
                     step_id.c_str());
        ss->UnLock(label);
        // Gives back the step reference that came with findStep, after the unlock, because the
        // step may not outlive it.
        ss->rel_stepRef(label);
    }
}

OutboundTransAction::ReInitRC_t RecurringJobArrivedOutboundTransaction::reInit(int) {
    const char* label =
        "virtual OutboundTransAction::ReInitRC_t RecurringJobArrivedOutboundTransaction::reInit(int)";
    retry_count++;
    // With retry_max 5 the first five failures give RETRY and the sixth gives DEQUEUE, so the job
    // is sent at most six times.
    if (retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "stepsHaveTerminated(%s): Job %s tried to send to central manager %d times. Giving up.\n",
             label, job->id().c_str(), retry_count);
    dprintfx(D_ALWAYS, "stepsHaveTerminated(%s): Queuing ResetCMOutboundTransaction to central manager.\n",
             label);
    WmDaemon::theWmDaemon->resetCM();
    return DEQUEUE;
}
