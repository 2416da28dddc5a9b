// The step state machine's entry: a machine's report recorded and handed
// to the handler of the step's state, and what follows any report (the
// co-scheduled steps, a drain coming to its end, the outside schedulers).
// The step lock is held throughout.
#include "util/NotImplemented.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "job/Job.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {

// The old states from which a co-scheduled step's end reaches its sisters.
bool coscheduleEndState(Step::state_code s) {
    // Complete Pending, Reject Pending and Remove Pending are left out: a report that arrives in
    // one of them leaves the sisters alone.
    switch (s) {
    case Step::STATE_IDLE:
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_RUNNING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_PREEMPTED:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
        return true;
    default:
        return false;
    }
}

// Rejected and Machine Down do not count as endings, so their events carry no completion date or
// code.
bool endingReport(Status::state_code s) {
    return s == Status::STATE_REMOVED || s == Status::STATE_COMPLETED ||
           s == Status::STATE_VACATED || s == Status::STATE_CANCELED;
}

// Describes the step as it stands now, so it is called after the handler has run. The event is
// allocated here and handed on to the registrations' queue.
JobStateChangeRmEvent* stateChangeEvent(ScheddStep* ss, Status::state_code s) {
    WmStep* step = ss->step;
    JobStateChangeRmEvent* event = new JobStateChangeRmEvent();
    event->step_id = step->resmgrid().empty() ? ss->ssid : step->resmgrid();
    if (step->job() != nullptr) event->schedulerId(step->job()->schedulerId());
    event->new_state =
        state_to_qvr_step_state(JobStateChangeRmEvent::reportedState(step->state(), step->flags()));
    // The rejecting machine is named just for a step that is back in Idle; the null test covers a
    // reject_mach that gives no machine.
    QvMachine* rejecting = ss->machineAt(ss->reject_mach);
    if (step->state() == Step::STATE_IDLE && rejecting != nullptr) {
        event->rejecting_machine = rejecting->getName();
        event->state_flags |= QVR_JOB_STEP_REJECTED;
    }
    if (endingReport(s)) {
        event->completion_date = step->completionDate();
        // The first machine speaks for the whole step: its exit status is the completion code, and
        // the step's own is used when that machine has no Status.
        Status* master = ss->statusOf(ss->machineAt(0));
        event->completion_code = master != nullptr ? master->exitStatus() : step->exitStatus();
    }
    return event;
}

}  // namespace

// The state passed on is the one in the machine's stored Status, so the caller stores the report
// before calling. A machine without a Status is ignored silently.
void WmDaemon::jobStatusCommand(QvMachine* m, ScheddStep* ss) {
    Status* status = ss->statusOf(m);
    if (status == nullptr) return;
    int i = 0;
    while (i < ss->machineCount() && ss->machine_list[i] != m) i++;
    // machine_list and completion_record share their index: a machine found at 2 has its Status
    // recorded in completion_record[2], and 2 goes on to the handler. Reaching machineCount()
    // means that the machine is not in the list.
    if (i == ss->machineCount()) {
        dprintfx(D_ALWAYS, "JOB_STATUS: Step %s unable to update status for machine %s.\n",
                 ss->ssid.c_str(), m->getName().c_str());
        return;
    }
    ss->completion_record[i] = status;
    updateJobStatus(ss, status->state(), i);
}

// The Status argument is ignored; what counts is the one stored in the step.
void WmDaemon::jobStatusCommand(ScheddStep* ss, QvMachine* m, Status*) { jobStatusCommand(m, ss); }

// Thread body that takes the step lock itself, so it must not be called with the lock held. It
// gives back a step reference under its own label, which the starter has to have taken; that comes
// last, after the final use of ss.
void WmDaemon::startJobStatusCommand(void* arg_ss, void* arg_m) {
    ScheddStep* ss = static_cast<ScheddStep*>(arg_ss);
    ss->Lock("startJobStatusCommand");
    theWmDaemon->jobStatusCommand(static_cast<QvMachine*>(arg_m), ss);
    ss->UnLock("startJobStatusCommand");
    ss->rel_stepRef("startJobStatusCommand");
}

// Chooses the handler by the state the step is in, not by the report, and returns 1 whatever
// happened. The caller has recorded the report for machine i beforehand.
int WmDaemon::updateJobStatus(ScheddStep* ss, Status::state_code s, int i) {
    WmStep* step = ss->step;
    if (dprintf_enabled(D_JOB)) {
        QvMachine* m = ss->machineAt(i);
        const char* server = m != nullptr ? m->getName().c_str() : "unknown";
        if (m != nullptr && ss->statusOf(m) != nullptr)
            dprintfx(D_JOB,
                     "JOB_STATUS: Step %s has current state (%s).  Server (%s) is being updated to "
                     "new state (%s).\n",
                     ss->ssid.c_str(), step->stateName(), server, Status::stateName(s));
        else
            dprintfx(D_JOB,
                     "JOB_STATUS: Step %s has current state (%s).  Server (%s) is being updated to "
                     "new state (%d).\n",
                     ss->ssid.c_str(), step->stateName(), server, (int)s);
    }
    // Kept because the handlers may change the step's state; both the sister test and the change
    // event need the state from before.
    Step::state_code old_state = step->state();
    switch (old_state) {
    case Step::STATE_IDLE:
    case Step::STATE_UNEXPANDED: handleIdle(ss, s); break;
    case Step::STATE_PENDING: handlePending(ss, s, i); break;
    case Step::STATE_STARTING: handleStarting(ss, s, i); break;
    case Step::STATE_RUNNING: handleRunning(ss, s, i); break;
    case Step::STATE_COMPLETE_PENDING: handleCompletePending(ss, s, i); break;
    case Step::STATE_REJECT_PENDING: handleRejectPending(ss, s, i); break;
    case Step::STATE_REMOVE_PENDING: handleRemovePending(ss, s, i); break;
    case Step::STATE_VACATE_PENDING: handleVacatePending(ss, s, i); break;
    case Step::STATE_PREEMPTED: handlePreempted(ss, s, i); break;
    case Step::STATE_PREEMPT_PENDING: handlePreemptPending(ss, s, i); break;
    case Step::STATE_RESUME_PENDING: handleResumePending(ss, s, i); break;
    case Step::STATE_MIGRATE_PENDING:
    case Step::STATE_MIGRATE_RUNNING: handleMigrateRunning(ss, s, i); break;
    case Step::STATE_MIGRATE_PAUSED: handleMigratePaused(ss, s, i); break;
    case Step::STATE_MIGRATE_TERMINATING: handleMigrateTerminating(ss, s, i); break;
    default: break;  // the report is recorded and nothing else happens
    }

    // A rejected or vacated machine vacates the sisters, a removed one removes them; other
    // reports, such as Completed, do not spread. A Running step with a Rejected report thus has
    // its sisters vacated, even though its own state may be Reject Pending by now.
    if ((step->stepVars()->flags() & StepVars::STEPVARS_FLAG_COSCHEDULE) != 0 &&
        coscheduleEndState(old_state)) {
        if (s == Status::STATE_VACATED || s == Status::STATE_REJECTED)
            terminateCoscheduleSteps(ss, Status::STATE_VACATED);
        else if (s == Status::STATE_REMOVED)
            terminateCoscheduleSteps(ss, Status::STATE_REMOVED);
    }

    // Only a daemon still draining turns Drained: a resume that came in
    // after the test is not overwritten.
    ScheddState draining = scheddDraining;
    // The exchange needs a variable of its own, since a failed one writes the current state into
    // it. The timer is woken just by the thread whose exchange succeeded.
    if (scheddState.load() == scheddDraining && scheddIsIdle() &&
        scheddState.compare_exchange_strong(draining, scheddDrained)) {
        context_timer.wakeup();
    }

    // A report that leaves the step's state as it was queues no event. The registrations lock is
    // taken inside the step lock, so code that needs both must keep that order.
    if (step->state() != old_state) {
        dprintfx(D_FULLDEBUG, "Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step %s, the new state is %s.\n",
                 ss->ssid.c_str(), step->stateName());
        JobStateChangeRmEvent* event = stateChangeEvent(ss, s);
        _scheduler_registrations.lock("scheduler_registrations");
        _scheduler_registrations.queueEvent(event);
        _scheduler_registrations.unlock("scheduler_registrations");
    }
    return 1;
}

void WmDaemon::setStepMessages(ScheddStep* ss, int i) {
    // An index out of range counts as no Status, so callers may pass i unchecked.
    Status* status = i >= 0 && i < ss->machineCount() ? ss->completion_record[i] : nullptr;
    if (status == nullptr || status->messages().size() == 0) {
        dprintfx(D_JOB, "setStepMessages: No messages found within the status object.\n");
        return;
    }
    Vector<string> messages = status->messages();
    // Copying stops at the first empty text: of "a", "" and "b" the step gets just "a".
    for (int k = 0; k < messages.size() && !messages[k].empty(); k++)
        ss->step->messages(messages[k]);
}
