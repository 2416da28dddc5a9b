// A step's own state changes only here: the step is counted out of its
// state, moved, counted in, and the work of entering the new state runs.
// The callers hold the step lock; count_lock guards the counters alone.
#include <ctime>

#include "JobHistoryFile.h"
#include "SimulatorTimeDelayQueue.h"
#include "util/NotImplemented.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {

const char* const OWN_SCHEDULER = "_Quiverstak_scheduler_ID_";
const int HOLD_FLAGS = 0x801a;         // move-job, system, user and modify holds
const int FLAG_DISPATCHING = 262144;

bool counted_hold(Step* step) {
    int hold = step->stepVars()->holdType();
    return hold == StepVars::USER_HOLD || hold == StepVars::SYSTEM_HOLD;
}

bool endState(Step::state_code s) {
    return s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED || s == Step::STATE_NOTRUN;
}

}  // namespace

// The counter of a state; null for a state without one.
static int* counterOf(WmDaemon* d, Step::state_code s) {
    switch (s) {
    case Step::STATE_IDLE: return &d->jobsIdle;
    case Step::STATE_PENDING: return &d->jobsPending;
    case Step::STATE_STARTING: return &d->jobsStarting;
    case Step::STATE_RUNNING: return &d->jobsRunning;
    case Step::STATE_REMOVE_PENDING: return &d->jobsRemovePending;
    case Step::STATE_COMPLETED: return &d->jobsCompleted;
    case Step::STATE_REMOVED: return &d->jobsRemoved;
    case Step::STATE_NOTRUN: return &d->jobsNotRun;
    case Step::STATE_UNEXPANDED: return &d->jobsUnexpanded;
    case Step::STATE_PREEMPTED: return &d->jobsPreempted;
    case Step::STATE_PREEMPT_PENDING: return &d->jobsPreemptPending;
    case Step::STATE_RESUME_PENDING: return &d->jobsResumePending;
    default: return nullptr;
    }
}

void WmDaemon::setStepCounts(Step* step) {
    countLock("WmDaemon::setStepCounts");
    Step::state_code s = step->state();
    if (int* counter = counterOf(this, s)) (*counter)++;
    bool held_state = s == Step::STATE_IDLE || s == Step::STATE_PENDING ||
                      s == Step::STATE_STARTING || s == Step::STATE_RUNNING ||
                      s == Step::STATE_REMOVE_PENDING || s == Step::STATE_UNEXPANDED;
    if (held_state && counted_hold(step)) jobsHeld++;
    countUnLock("WmDaemon::setStepCounts");
}

void WmDaemon::dequeueStep(ScheddStep* ss) {
    Step* step = ss->step;
    countLock("WmDaemon::dequeueStep");
    if (int* counter = counterOf(this, step->state())) (*counter)--;
    // Lowered in any state, raised only in six.
    if (counted_hold(step)) jobsHeld--;
    countUnLock("WmDaemon::dequeueStep");
}

void WmDaemon::enqueueStep(ScheddStep* ss) {
    WmStep* step = ss->step;
    Step::state_code s = step->state();
    setStepCounts(step);
    Job* job = step->job();

    if (endState(s)) {
        if ((acctFlags() & A_ON) && (step->acctEnum() & (Step::ACCTING_ON | Step::ACCTING_DETAIL)) &&
            step->acctFinished() == 0 && jobHistory != nullptr) {
            jobHistory->append(step);
            storeCompleteStepStatus(step, s);
        }
        if (step->parallelMode() == Step::PARALLEL && job != nullptr &&
            job->schedulerId() != OWN_SCHEDULER)
            job_keys.returnJobKey(step, step->jobKey());
        ScheddJob* sj = ss->schedd_job;
        bool counts = job != nullptr && (job->step_type == Job::BATCH ||
                                         (sj != nullptr && sj->receivedComplete));
        // A step counts toward its job's end once, however often it is put
        // back into an end state.
        if (counts && !(ss->flags & INITIALIZING) && !(ss->flags & COUNTED_AS_ENDED)) {
            ss->flags |= COUNTED_AS_ENDED;
            if (ss->incrementCompletedCount() == 0) startStepsTerminatedThread(sj);
        }
        if (simulator_time_delay_queue != nullptr) simulator_time_delay_queue->dequeueStep(step);
    } else {
        ss->flags &= ~COUNTED_AS_ENDED;
    }

    if (s == Step::STATE_IDLE || s == Step::STATE_UNEXPANDED) {
        step->startTime(0);
        step->removeDispatchData();
        step->flags(step->flags() & ~FLAG_DISPATCHING);
        // The scale-across clusters come with multicluster work: a step has
        // none yet, so there is no timer to cancel and nobody to tell.
        if (ss->reject_mach < 0) ss->reject_mach = -1;
        if (step->parallelMode() == Step::PARALLEL && job != nullptr &&
            job->schedulerId() != OWN_SCHEDULER)
            job_keys.returnJobKey(step, step->jobKey());
        int pending = ss->activeTransActionCount();
        if (pending > 0) {
            dprintfx(D_JOB, "enqueueStep: Step %s being moved to IDLE state, purging %d transactions.\n",
                     ss->ssid.c_str(), pending);
            ss->flags |= PURGING_TRANSACTIONS;
            ss->purgeTransActions();
            ss->flags &= ~PURGING_TRANSACTIONS;
        }
    }

    if (s == Step::STATE_REJECT_PENDING) ss->reject_count++;
    writeGlobusLogFile(ss, s);
}

void WmDaemon::requeueStep(ScheddStep* ss, Step::state_code x) {
    WmStep* step = ss->step;
    dequeueStep(ss);
    if (x != step->state()) {
        // The step logs the change and keeps the previous state and time.
        step->state(x);
        step->savedState(x);
    }
    enqueueStep(ss);
}

void WmDaemon::requeueStepFlags(ScheddStep* ss, int flags, long user_hold_time,
                                long last_hold_time, long last_system_hold_time) {
    WmStep* step = ss->step;
    dequeueStep(ss);
    step->flags(flags);
    step->holdTime(user_hold_time);
    step->lastHoldTime(last_hold_time);
    step->lastSystemHoldTime(last_system_hold_time);
    enqueueStep(ss);
}


