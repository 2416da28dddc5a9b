// The end of a job: once its last step has ended, a thread of its own
// either takes the job out of the daemon or, for a job bound to a recurring
// reservation with occurrences left, puts its steps back to Idle for the
// next occurrence. An interactive job's steps count toward that end only
// after its parallel environment has completed it (completeJobCommand).
//
// Locks: the job record's lock before each step's lock; the reservation
// tree only around the lookup; the tree lock never while a step lock is
// awaited.
#include <ctime>
#include <vector>

#include "CompleteJobOutboundTransaction.h"
#include "HeartbeatTimer.h"
#include "RecurringJobArrivedOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "job/ClusterInfo.h"
#include "job/Reservation.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

// Returns the thread's number, or a negative value when there is no job or no thread; then nothing
// has been terminated.
int WmDaemon::startStepsTerminatedThread(ScheddJob* sj) {
    const char* label = "int WmDaemon::startStepsTerminatedThread(ScheddJob*)";
    if (sj == nullptr) return -1;
    // Taken before the start, because the thread releases it and may finish before start returns.
    sj->get_jobRef(label);
    // Copied now: once the thread runs it may terminate the job, and the log lines below still
    // need the id.
    string id = sj->_job->id();
    int rc = ScheddWorkers::start(stepsTerminatedThread, sj, Thread::UNCONTROLLED_THREAD, "stepsTerminatedThread");
    if (rc >= 0) {
        dprintfx(D_JOB, "%s: Thread TI-%d successfully started to complete job termination for job %s.\n",
                 label, rc, id.c_str());
    } else {
        dprintfx(D_ALWAYS, "%s: Cannot start thread to complete job termination for job %s, rc = %d\n",
                 label, id.c_str(), rc);
        sj->rel_jobRef(label);
    }
    return rc;
}

void WmDaemon::stepsTerminatedThread(void* arg) {
    ScheddJob* sj = static_cast<ScheddJob*>(arg);
    theWmDaemon->stepsHaveTerminated(sj);
    sj->rel_jobRef("static void WmDaemon::stepsTerminatedThread(void*)");
}

// True only when the reservation still exists, recurs, and has a next occurrence inside its end.
// Every other outcome means the job is to be terminated.
bool WmDaemon::recurringOccurrenceLeft(Step* first) {
    const char* label = "void WmDaemon::stepsHaveTerminated(ScheddJob*)";
    string reservation_id = first->reservationId();
    shareScheddReservationTree(label);
    BT_Path::Levels stack;
    Reservation* reservation = globalScheddReservationTreePath.locate_value(stack, &reservation_id);
    // The reference is taken while the tree is still locked, so the reservation stays valid after
    // the unlock.
    if (reservation != nullptr) reservation->get_ref(label);
    unlockScheddReservationTree(label);
    if (reservation == nullptr) {
        dprintfx(D_RESERVATION | D_TREEDUMP,
                 "stepsHaveTerminated: reservation %s which step %s is bound to is not found. Terminate "
                 "the job.\n",
                 reservation_id.c_str(), first->id().c_str());
        return false;
    }
    // The question is asked from the present moment. With daily occurrences up to the 10th, a job
    // ending on the 8th has the 9th ahead and is kept; after the last one the next date falls past
    // the end and the job goes.
    RecurringSchedule schedule = reservation->schedule();
    bool keep = false;
    if (!schedule.recurring()) {
        dprintfx(D_RESERVATION,
                 "stepsHaveTerminated: reservation %s is a one-time reservation. remove job step %s.\n",
                 reservation_id.c_str(), first->id().c_str());
    } else if (schedule.withinEnd(schedule.nextOccurrence(time(nullptr)))) {
        keep = true;
        dprintfx(D_RESERVATION,
                 "stepsHaveTerminated: reservation %s is a recurring reservation with remaining "
                 "occurrences. Do not remove job step %s.\n",
                 reservation_id.c_str(), first->id().c_str());
    } else {
        dprintfx(D_RESERVATION,
                 "stepsHaveTerminated: reservation %s is a recurring reservation, but it is about to "
                 "expire. remove job step %s.\n",
                 reservation_id.c_str(), first->id().c_str());
    }
    reservation->rel_ref(label);
    return keep;
}

// Holds the job lock from the output files to the final decision. When a remote cluster is to
// receive the output, the decision is not made here at all, so this path must unlock and return by
// itself.
void WmDaemon::stepsHaveTerminated(ScheddJob* sj) {
    const char* label = "void WmDaemon::stepsHaveTerminated(ScheddJob*)";
    WmJob* job = sj->_job;
    sj->Lock(label);
    if (job->hasClusterOutputFiles()) {
        ClusterInfo* info = job->clusterInfo();
        if (info != nullptr && info->isRemote()) {
            // The copy, or the report that none can be made, ends the job.
            sendClusterOutputFilesHome(sj);
            sj->UnLock(label);
            return;
        }
        copyClusterOutputFilesHome(job);
    }
    Step* first = job->steps()->first();
    // The first step speaks for the whole job. The tests run left to right, so the reservation is
    // looked up only for a job that has a step and whose first step is bound to one.
    bool remove = first == nullptr || first->reservationBinding() == 0 || !recurringOccurrenceLeft(first);
    // Must precede terminateJob, after which the job may no longer be used here. The second
    // argument passes on whether the job is going or staying.
    if (isOwnSchedulerJob(job)) clearSpoolDirectory(job, remove ? 1 : 0);
    if (remove) {
        terminateJob(job, 1, 1);
    } else {
        restartForNextOccurrence(sj);
    }
    sj->UnLock(label);
}

// Called with the job lock held; each step lock is taken inside it and dropped before the next,
// which keeps the order job, then step.
void WmDaemon::restartForNextOccurrence(ScheddJob* sj) {
    const char* label = "void WmDaemon::stepsHaveTerminated(ScheddJob*)";
    WmJob* job = sj->_job;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        ScheddStep* ss = findStep(s->id(), label);
        if (ss == nullptr) continue;
        ss->Lock(label);
        WmStep* step = ss->step;
        step->acct_finished(0);
        // A pending mark left from this occurrence would make handleCompletion vacate the step at
        // the end of the next one instead of completing it.
        step->flush_pending = false;
        step->vacate_pending = false;
        step->restoreStepToIdle(true);
        requeueStep(ss, Step::STATE_IDLE);
        preserveStep(step);
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    // The steps will end again in the next occurrence and must be counted from the start.
    sj->resetCompletedCount();
    // Gives the job a new identity for completeJobCommand: a late completion carrying the previous
    // submission time no longer matches and is refused. Set before the transaction is built from
    // the job.
    job->submitTime(time(nullptr));
    queueJobUpdateToNegotiator(new RecurringJobArrivedOutboundTransaction(job, sj));
}

// Completes the job's steps on behalf of its parallel environment or the heartbeat. Returns 0 when
// every collected step was found, and -1 when the job is unknown, is another submission, is
// already being completed, or lacks a step. findJob hands out a reference, so each return after it
// must release it.
int WmDaemon::completeJobCommand(const string& job_id, time_t submitted) {
    const char* label = "int WmDaemon::completeJobCommand(string&, time_t)";
    string id = job_id;
    ScheddJob* sj = findJob(id);
    if (sj == nullptr) {
        dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot find ScheddJob for job %s.\n", id.c_str());
        return -1;
    }
    WmJob* job = sj->_job;
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot locate job with id=%s.\n", id.c_str());
        sj->rel_jobRef(label);
        return -1;
    }
    // Zero means the caller knows no submission time and the check is skipped. Otherwise it must
    // match exactly, so that a job that reuses the id is not completed by mistake.
    if (submitted != 0 && submitted != job->submitTime()) {
        dprintfx(D_ALWAYS, "CompleteJobCmd: found wrong job with id=%s submission time %s.\n", id.c_str(),
                 NLS_Time_r(job->submitTime()).c_str());
        sj->rel_jobRef(label);
        return -1;
    }
    // The heartbeat and the parallel environment may complete the job at
    // the same time: the mark is tested and set in one step, so only one of
    // them goes on.
    if (sj->receivedComplete.exchange(1) != 0) {
        dprintfx(D_JOB, "CompleteJobCmd: Job %s is in the process of being completed.\n", id.c_str());
        sj->rel_jobRef(label);
        return -1;
    }
    if (submitted != 0)
        dprintfx(D_FULLDEBUG, "CompleteJobCmd: found job with id=%s submission time %s.\n", id.c_str(),
                 NLS_Time_r(job->submitTime()).c_str());
    // The heartbeat is stopped, and a running one waited for, before any step is touched.
    if (sj->heartbeat_timer != nullptr) {
        sj->heartbeat_timer->update_interval(0);
        sj->heartbeat_timer->wait_till_inactive();
    }
    int rc = 0;
    // Only the ids are gathered under the job lock; it is released before any step lock is taken
    // below.
    std::vector<string> ids;
    sj->ShareLock(label);
    JobStepList::cursor_t cursor = nullptr;
    // stepCount caps the walk: with a count of 2 and 3 steps in the list, the third is not
    // visited.
    for (Step* s = job->steps()->next(cursor); s != nullptr && (int)ids.size() < sj->stepCount;
         s = job->steps()->next(cursor))
        ids.push_back(s->id());
    sj->UnLock(label);
    for (const string& step_id : ids) {
        ScheddStep* ss = findStep(step_id, label);
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot find ScheddStep for step %s.\n", step_id.c_str());
            // A missing step ends the walk; the steps before it have already been handled.
            rc = -1;
            break;
        }
        bool last = completeJobStep(ss);
        ss->rel_stepRef(label);
        // Done after the step's lock and reference are gone. The loop runs on copied ids and sj is
        // still referenced, so both outlive the termination.
        if (last) {
            clearSpoolDirectory(job, 1);
            terminateJob(job, 1, 0);
        }
    }
    sj->rel_jobRef(label);
    return rc;
}

// Returns true only when this call counted the last outstanding step of the job, which tells the
// caller to terminate the job.
bool WmDaemon::completeJobStep(ScheddStep* ss) {
    const char* label = "int WmDaemon::completeJobCommand(string&, time_t)";
    bool last = false;
    // The state is tested and acted on under the step lock, which the step
    // layer's calls need as well.
    ss->Lock(label);
    WmStep* step = ss->step;
    Step::state_code state = step->state();
    switch (state) {
    case Step::STATE_REMOVED:
    case Step::STATE_REMOVE_PENDING:
    case Step::STATE_COMPLETED:
    case Step::STATE_NOTRUN:
        if (ss->interactive() && (state == Step::STATE_NOTRUN || state == Step::STATE_REMOVED)) tellAPI(ss);
        // COMPLETED, NOTRUN and REMOVE_PENDING still have to reach REMOVED, and removeStep takes
        // them there. The result stays false for them, as nothing is counted in this branch.
        if (state != Step::STATE_REMOVED) {
            removeStep(ss, nullptr);
        } else if (!(ss->flags & COUNTED_AS_ENDED)) {
            // Removed before the completion came: it did not count then.
            ss->flags |= COUNTED_AS_ENDED;
            // The flag set above lets a step count once, however often its completion arrives.
            // Zero from completeOneStep means no step is left.
            last = ss->schedd_job->completeOneStep() == 0;
        }
        break;
    default:
        // The state changes before the orders go out; a PARALLEL step in this state is not sent a
        // second round of CompleteJobCmd by handleCompletion.
        requeueStep(ss, Step::STATE_COMPLETE_PENDING);
        dprintfx(D_ALWAYS, "CompleteJobCmd: Sending step %s to %d machines.\n", ss->ssid.c_str(),
                 ss->machineCount());
        // No machine means no report will ever finish the step, so it is ended on the spot; the
        // loop below then does nothing.
        if (ss->machineCount() == 0) completeStep(ss, Step::STATE_REMOVED);
        for (int i = 0; i < ss->machineCount(); i++) {
            QvMachine* m = ss->machineAt(i);
            // One machine that cannot be found does not keep the order from the others.
            if (m == nullptr) {
                string place;
                place.sprintf("index %d", i);
                dprintfx(D_ALWAYS, "CompleteJobCmd: Unable to queue CompleteJobCmd to %s.\n", place.c_str());
                continue;
            }
            dprintfx(D_JOB, "CompleteJobCmd: Sending CompleteJobCmd to %s.\n", m->getName().c_str());
            m->queueStartd(new CompleteJobOutboundTransaction(ss, i, *this));
        }
        break;
    }
    ss->UnLock(label);
    return last;
}
