// The handlers of the step state machine, one per step state: what a
// machine's report does to the machine's Status and to the step. A report
// a handler does not name does nothing. The step lock is held.
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "job/Job.h"

namespace {

// The states in which a machine's part still works or waits for work.
bool activeReport(Status::state_code s) {
    // Callers use this to push a pending change of the step forward on a live report without
    // touching the machine's Status.
    switch (s) {
    case Status::STATE_PENDING:
    case Status::STATE_READY:
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
    case Status::STATE_PREEMPTED:
        return true;
    default:
        return false;
    }
}

bool running(Status::state_code s) {
    return s == Status::STATE_SOME_RUNNING || s == Status::STATE_RUNNING;
}

}  // namespace

// Shared by the handlers for reports that end a machine's part; false means the report was none of
// these. ss->requeueStep sets the state of machine i and comes before the call that acts on the
// whole step, so that this call sees the new state. An interactive step is removed where a batch
// step would be rejected or vacated.
bool WmDaemon::handleMachineEnd(ScheddStep* ss, Status::state_code s, int i) {
    bool inter = ss->interactive();
    switch (s) {
    case Status::STATE_COMPLETED:
        ss->requeueStep(i, Status::STATE_COMPLETED);
        handleCompletion(ss);
        return true;
    case Status::STATE_REJECTED:
        if (inter) {
            setStepMessages(ss, i);
            ss->requeueStep(i, Status::STATE_REMOVED);
            removeStep(ss, nullptr);
        } else {
            ss->requeueStep(i, Status::STATE_IDLE);
            // Puts the step itself into Reject Pending; the other machines' reports then reach
            // handleRejectPending, which calls rejectStep without entering the state again.
            requeueStep(ss, Step::STATE_REJECT_PENDING);
            rejectStep(ss, i);
        }
        return true;
    case Status::STATE_REMOVED:
        if (inter) setStepMessages(ss, i);
        ss->requeueStep(i, Status::STATE_REMOVED);
        removeStep(ss, nullptr);
        return true;
    // The machine's Status is left as it is, since no state was reported by the machine's part of
    // the step.
    case Status::STATE_MACHINE_DOWN:
        if (inter) {
            setStepMessages(ss, i);
            removeStep(ss, nullptr);
        } else {
            vacateStep(ss, nullptr);
        }
        return true;
    case Status::STATE_VACATED:
        if (inter) {
            setStepMessages(ss, i);
            ss->requeueStep(i, Status::STATE_REMOVED);
            removeStep(ss, nullptr);
        } else {
            ss->requeueStep(i, Status::STATE_IDLE);
            vacateStep(ss, nullptr);
        }
        return true;
    case Status::STATE_CANCELED:
        ss->requeueStep(i, Status::STATE_REMOVED);
        removeStep(ss, nullptr);
        return true;
    default:
        return false;
    }
}

// A batch step stays Idle on a late rejection or vacate; an interactive one has no use for the
// queue and is removed.
void WmDaemon::handleIdle(ScheddStep* ss, Status::state_code s) {
    if (s == Status::STATE_REMOVED ||
        ((s == Status::STATE_REJECTED || s == Status::STATE_VACATED) && ss->interactive()))
        removeStep(ss, nullptr);
}

void WmDaemon::handlePending(ScheddStep* ss, Status::state_code s, int i) {
    // An interactive step goes straight on to running, while a batch step has to pass tryToEnqueue
    // first.
    if (s == Status::STATE_READY) {
        ss->requeueStep(i, Status::STATE_READY);
        if (ss->interactive())
            markStepRunning(ss);
        else
            tryToEnqueue(ss);
    } else if (running(s)) {
        // The report is handed over with its index, as the machine's Status is not set here.
        switchToStarting(ss, s, i);
    } else {
        handleMachineEnd(ss, s, i);
    }
}

void WmDaemon::handleStarting(ScheddStep* ss, Status::state_code s, int i) {
    if (running(s)) {
        // Some Running is stored as plain Running, here and in the preempt and resume handlers.
        ss->requeueStep(i, Status::STATE_RUNNING);
        markStepRunning(ss);
    } else {
        handleMachineEnd(ss, s, i);
    }
}

void WmDaemon::handleRunning(ScheddStep* ss, Status::state_code s, int i) {
    // Added before the removal that handleMachineEnd starts; a cancel in the other states gets no
    // such message.
    if (s == Status::STATE_CANCELED) ss->step->messages(string("Quiverstack"));
    handleMachineEnd(ss, s, i);
}

void WmDaemon::handleCompletePending(ScheddStep* ss, Status::state_code s, int i) {
    // A live report just has completion looked at again. An end goes the usual way, so a rejection
    // can still turn a batch step from Complete Pending to Reject Pending.
    if (activeReport(s))
        handleCompletion(ss);
    else
        handleMachineEnd(ss, s, i);
}

void WmDaemon::handleRejectPending(ScheddStep* ss, Status::state_code s, int i) {
    bool inter = ss->interactive();
    switch (s) {
    case Status::STATE_COMPLETED:
        // Stored as Idle, not Completed: the step is being rejected as a whole, so one machine's
        // finished part does not count.
        ss->requeueStep(i, Status::STATE_IDLE);
        rejectStep(ss, i);
        break;
    case Status::STATE_REJECTED:
    case Status::STATE_VACATED:
        if (inter) {
            setStepMessages(ss, i);
            ss->requeueStep(i, Status::STATE_REMOVED);
            removeStep(ss, nullptr);
        } else {
            ss->requeueStep(i, Status::STATE_IDLE);
            rejectStep(ss, i);
        }
        break;
    case Status::STATE_REMOVED:
    case Status::STATE_CANCELED:
        ss->requeueStep(i, Status::STATE_REMOVED);
        removeStep(ss, nullptr);
        break;
    case Status::STATE_MACHINE_DOWN:
        if (inter) {
            setStepMessages(ss, i);
            removeStep(ss, nullptr);
        } else {
            rejectStep(ss, i);
        }
        break;
    default:
        // A live machine keeps its Status, but rejectStep runs again for it.
        if (activeReport(s)) rejectStep(ss, i);
        break;
    }
}

// Whatever end is reported, the machine is stored as Removed, so a Completed one that arrives late
// does not turn the removal into a completion. Live and Machine Down reports keep the Status and
// just call removeStep again.
void WmDaemon::handleRemovePending(ScheddStep* ss, Status::state_code s, int i) {
    switch (s) {
    case Status::STATE_COMPLETED:
    case Status::STATE_REJECTED:
    case Status::STATE_REMOVED:
    case Status::STATE_VACATED:
    case Status::STATE_CANCELED:
        ss->requeueStep(i, Status::STATE_REMOVED);
        removeStep(ss, nullptr);
        break;
    default:
        if (activeReport(s) || s == Status::STATE_MACHINE_DOWN) removeStep(ss, nullptr);
        break;
    }
}

void WmDaemon::handleVacatePending(ScheddStep* ss, Status::state_code s, int i) {
    switch (s) {
    case Status::STATE_COMPLETED:
    case Status::STATE_REJECTED:
    case Status::STATE_VACATED:
        if (ss->interactive()) {
            setStepMessages(ss, i);
            ss->requeueStep(i, Status::STATE_REMOVED);
            removeStep(ss, nullptr);
        } else {
            // A part that completed or was rejected counts as vacated too: a batch step's machine
            // reporting Completed is stored as Idle.
            ss->requeueStep(i, Status::STATE_IDLE);
            vacateStep(ss, nullptr);
        }
        break;
    case Status::STATE_REMOVED:
    case Status::STATE_CANCELED:
        ss->requeueStep(i, Status::STATE_REMOVED);
        removeStep(ss, nullptr);
        break;
    case Status::STATE_MACHINE_DOWN:
        handleMachineEnd(ss, s, i);
        break;
    default:
        if (activeReport(s)) vacateStep(ss, nullptr);
        break;
    }
}

// Each live report except Preempted moves the step to Resume Pending. Pending and Ready stop
// there; a running report also calls resumeStep, after the state change so that it finds the step
// in Resume Pending.
void WmDaemon::handlePreempted(ScheddStep* ss, Status::state_code s, int i) {
    if (s == Status::STATE_PENDING || s == Status::STATE_READY) {
        ss->requeueStep(i, s);
        requeueStep(ss, Step::STATE_RESUME_PENDING);
    } else if (running(s)) {
        ss->requeueStep(i, Status::STATE_RUNNING);
        requeueStep(ss, Step::STATE_RESUME_PENDING);
        resumeStep(ss);
    } else {
        handleMachineEnd(ss, s, i);
    }
}

void WmDaemon::handlePreemptPending(ScheddStep* ss, Status::state_code s, int i) {
    if (s == Status::STATE_READY) {
        // For an interactive step the report is dropped whole, so the machine's Status does not
        // turn Ready either.
        if (ss->interactive()) return;
        ss->requeueStep(i, Status::STATE_READY);
        tryToEnqueue(ss);
    } else if (s == Status::STATE_PREEMPTED) {
        ss->requeueStep(i, Status::STATE_PREEMPTED);
        switchToPreempted(ss);
    } else {
        handleMachineEnd(ss, s, i);
    }
}

// The step is already in Resume Pending, so Pending and Ready call resumeStep here too, unlike in
// handlePreempted.
void WmDaemon::handleResumePending(ScheddStep* ss, Status::state_code s, int i) {
    if (s == Status::STATE_PENDING || s == Status::STATE_READY) {
        ss->requeueStep(i, s);
        resumeStep(ss);
    } else if (running(s)) {
        ss->requeueStep(i, Status::STATE_RUNNING);
        resumeStep(ss);
    } else {
        handleMachineEnd(ss, s, i);
    }
}
