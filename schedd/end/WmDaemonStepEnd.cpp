// Removal, rejection and vacate of a started step: each orders the
// machines that still carry the step off, and is called again for every
// later report until none does; then the step ends or goes back to Idle.
// Called with the step lock held; the thread entries take it themselves.
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/JobStateChangeRmEvent.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"

namespace {

// A step without a job is treated as one of this scheduler's own.
bool scheduledHere(Job* job) { return job == nullptr || WmDaemon::isOwnSchedulerJob(job); }

// The file-removal order to the machines the step ran on; `dispatch` is
// the dispatch the files belong to.
void removeStartdFiles(WmDaemon& daemon, ScheddStep* ss, Vector<string>& nodes, time_t dispatch) {
    if (nodes.size() > 0) daemon.sendHierJobCmd(ss->ssid, RmStartdFilesTx, nodes, nullptr, dispatch, nullptr);
}

// The flag is added to those already set, and only when accounting is on or detailed.
void markOnceVacated(WmStep* step) {
    if (step->acctEnum() & (Step::ACCTING_ON | Step::ACCTING_DETAIL))
        step->stepVars()->flags(step->stepVars()->flags() | StepVars::STEPVARS_FLAG_ONCE_VACATED);
}

// Starts `body` on an uncontrolled thread that owns one step reference and
// a copy of the signal (the caller's may be gone before the thread runs);
// the body deletes the copy.
void startStepThread(ScheddStep* ss, void (*body)(void*, void*), int* sig, const char* name,
                     const char* label, const char* what) {
    // The reference comes before the start, since the body releases it and may be done before
    // start returns. A null signal stays null, which delete accepts.
    ss->get_stepRef(label);
    int* copy = sig != nullptr ? new int(*sig) : nullptr;
    int rc = ScheddWorkers::start(body, ss, copy, Thread::UNCONTROLLED_THREAD, name);
    if (rc >= 0) {
        dprintfx(D_JOB, "%s: Thread TI-%d successfully started to %s step %s.\n", label, rc, what,
                 ss->ssid.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "%s: Cannot start thread to %s step %s, rc = %d\n", label, what, ss->ssid.c_str(), rc);
    delete copy;
    ss->rel_stepRef(label);
}

}  // namespace

// Called once to begin a removal and again for each later report. The first call moves the step to
// REMOVE_PENDING; each call orders the machines to kill the step and returns while some still
// carry it; the call that finds none completes the step as REMOVED.
void WmDaemon::removeStep(ScheddStep* ss, int* sig) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    if (ss->machineCount() > 0) {
        Status* master = ss->statusOf(ss->machineAt(0));
        // As at a normal completion, machine 0 supplies the exit status, here once its removal is
        // reported.
        if (master != nullptr && master->state() == Status::STATE_REMOVED) {
            step->exitStatus(master->exitStatus());
            step->setExitCodeForDstgSteps();
        }
    }
    // Remembered because the requeues below change the state, and the last part depends on where
    // the step came from.
    Step::state_code entry = step->state();
    switch (entry) {
    case Step::STATE_REMOVED:
        return;
    case Step::STATE_NOTRUN:
        // A step that never ran has had its end announced already, so only the state moves: no
        // orders, no mail.
        requeueStep(ss, Step::STATE_REMOVED);
        return;
    case Step::STATE_REMOVE_PENDING:
        break;
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_VACATE_PENDING:
        // The machines have their orders to drop the step already, so no transactions are purged
        // on this path.
        requeueStep(ss, Step::STATE_REMOVE_PENDING);
        break;
    default:
        requeueStep(ss, Step::STATE_REMOVE_PENDING);
        // The mark is set just while purgeTransActions runs. A nested call that arrives here
        // during the purge stops, and the outer call goes on to send the kill.
        if (ss->flags & PURGING_TRANSACTIONS) return;
        if (ss->activeTransActionCount() == 0) {
            dprintfx(D_JOB, "REMOVE_STEP: Step %s no transactions to be purged.\n", sid);
        } else {
            dprintfx(D_JOB, "REMOVE_STEP: Step %s purging %d transactions before terminating.\n", sid,
                     ss->activeTransActionCount());
            ss->flags |= PURGING_TRANSACTIONS;
            ss->purgeTransActions();
            ss->flags &= ~PURGING_TRANSACTIONS;
        }
        break;
    }
    // Zero means machines still carry the step; their reports bring the control back here.
    if (sendCommands(ss, step, KillJobCmd, sig) == 0) return;
    completeStep(ss, Step::STATE_REMOVED);
    if (entry != Step::STATE_IDLE) return;
    // No report comes for a step no machine carried, so the outside
    // schedulers hear of its end here.
    dprintfx(D_FULLDEBUG, "Send QVR_JOB_STEP_STATE_CHANGE_EVENT for step %s, new state is REMOVED.\n", sid);
    JobStateChangeRmEvent* event = new JobStateChangeRmEvent();
    // Outside schedulers know the step by their own id when it has one; otherwise the daemon's id
    // is sent.
    event->step_id = step->resmgrid().empty() ? ss->ssid : step->resmgrid();
    if (step->job() != nullptr) event->schedulerId(step->job()->schedulerId());
    event->new_state = state_to_qvr_step_state(Step::STATE_REMOVED);
    _scheduler_registrations.lock("scheduler_registrations");
    _scheduler_registrations.queueEvent(event);
    _scheduler_registrations.unlock("scheduler_registrations");
}

// The entry for a removal request, as opposed to a machine's report. REMOVE_PENDING is turned away
// here, while removeStep accepts it because the reports of a running removal arrive in that state.
void WmDaemon::doJobRemoveCommand(ScheddStep* ss, int* sig) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    dprintfx(D_JOB, "REMOVE_STEP: Step %s starting remove.\n", sid);
    switch (step->state()) {
    case Step::STATE_REMOVED:
    case Step::STATE_COMPLETED:
    case Step::STATE_NOTRUN:
    case Step::STATE_REMOVE_PENDING:
        dprintfx(D_JOB, "REMOVE_STEP: Cannot remove step %s, remove already in progress.\n", sid);
        return;
    default:
        break;
    }
    // Steps with this flag are left out of the tellAPI call in completeStep and get their notice
    // here instead.
    if (ss->interactive() && (step->flags() & Step::FLAG_NO_ALLOCATE)) tellISS(ss);
    // Has to be set before removeStep, which can reach the mail in completeStep within the same
    // call.
    if (step->state() != Step::STATE_RUNNING) ss->flags |= DONT_SEND_MAIL;
    removeStep(ss, sig);
}

void WmDaemon::startJobRemoveThread(ScheddStep* ss, int* sig) {
    if (ss == nullptr) return;
    startStepThread(ss, jobRemoveThread, sig, "jobRemoveThread", "void WmDaemon::startJobRemoveThread(ScheddStep*, int*)",
                    "remove");
}

void WmDaemon::jobRemoveThread(void* arg_ss, void* sig) {
    const char* label = "static void WmDaemon::jobRemoveThread(void*, void*)";
    ScheddStep* ss = static_cast<ScheddStep*>(arg_ss);
    // Waits for a caller such as completeNonRestartableJob, which still holds the step lock when
    // it starts this thread.
    ss->Lock(label);
    theWmDaemon->doJobRemoveCommand(ss, static_cast<int*>(sig));
    ss->UnLock(label);
    ss->rel_stepRef(label);
    delete static_cast<int*>(sig);
}

// i is the index of the machine that rejected the step; one out of range, or without a record,
// only means that no reason is noted. The call that finds all machines clear either cancels or
// holds the step at the reject limit or returns it to Idle.
void WmDaemon::rejectStep(ScheddStep* ss, int i) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    if (i >= 0 && i < ss->machineCount() && ss->completion_record[i] != nullptr &&
        ss->completion_record[i]->messages().size() > 0) {
        string old_text, new_text;
        step->getMessages(old_text);
        // The messages are emptied so that the new reason can be read back alone. With "A\n"
        // stored and "B\n" new, the log shows only B and the step ends up with "A\nB\n".
        step->setMessages(string(""));
        setStepMessages(ss, i);
        step->getMessages(new_text);
        step->setMessages(old_text + new_text);
        string shown;
        for (const char* p = new_text.c_str(); *p != '\0'; p++) {
            char ch[2] = {*p, '\0'};
            shown += ch;
            // Indents the following lines like the first, which the log format starts with a tab.
            if (*p == '\n') shown += "\t";
        }
        dprintfx(D_ALWAYS, "REJECT_STEP: Step %s reject_count=%d rejected for this reason: \n\t%s\n", sid,
                 ss->reject_count, shown.c_str());
    }
    // The first rejecting machine is kept through later calls, and it is the one named to the
    // central manager below.
    if (ss->reject_mach < 0) ss->reject_mach = i;
    if (sendCommands(ss, step, VacateJobCmd, nullptr) == 0) return;

    // A negative maximum means no limit. With 3, a count of 2 sends the step back to Idle and a
    // count of 3 calls cancelOrHoldAtRejectLimit; if that returns false the step goes to Idle
    // after all. A maximum of 0 still needs one counted rejection.
    int max = stepRejectMax();
    if (scheduledHere(step->job()) && max >= 0 && ss->reject_count > 0 && ss->reject_count >= max &&
        cancelOrHoldAtRejectLimit(ss))
        return;
    // Saved, with the dispatch time and the machine's name, before the requeue to Idle, because
    // they describe the dispatch that is being given up.
    Vector<string> nodes = step->getStartdNodes();
    time_t dispatch = step->dispatchTime();
    QvMachine* rejecting = ss->machineAt(ss->reject_mach);
    string name = rejecting != nullptr ? rejecting->getName() : string("");
    requeueStep(ss, Step::STATE_IDLE);
    tellCM(ss, Step::STATE_REJECTED, name, nullptr);
    if (step->ckptCmdPort() >= 0) tellCkptAPI(ss);
    markOnceVacated(step);
    preserveStep(step);
    removeStartdFiles(*this, ss, nodes, dispatch);
}

// Each call puts the step in VACATE_PENDING and orders the machines to drop it. Once none is left,
// a restartable step is cleaned up and returned to Idle, and any other is ended for good.
void WmDaemon::vacateStep(ScheddStep* ss, int* sig) {
    WmStep* step = ss->step;
    requeueStep(ss, Step::STATE_VACATE_PENDING);
    if (sendCommands(ss, step, VacateJobCmd, sig) == 0) return;
    if (!(step->stepVars()->flags() & StepVars::STEPVARS_FLAG_RESTART)) {
        // Only starts the removal, on a thread that needs the lock held here; the step must not go
        // back to Idle after it, hence the return.
        completeNonRestartableJob(ss, MailCompleteNonrestartableJob);
        return;
    }
    // A HALVEX step that has started is charged for this partial run now. add does not take the
    // table over, so it is deleted whether or not the daemon has a table to add to.
    if (step->startTime() > 0 && step->parallelMode() == Step::HALVEX && FairShare::isOn()) {
        if (FairShareHashtable* data = step->getFairShareData("vacateStep", 1)) {
            if (globalScheddFairShareHashtable != nullptr) globalScheddFairShareHashtable->add(data, "vacateStep");
            delete data;
        }
    }
    Vector<string> nodes = step->getStartdNodes();
    time_t dispatch = step->dispatchTime();
    if (step->ckptCmdPort() >= 0) tellCkptAPI(ss);
    // Before the dispatch data go: the mail reads the machines' statuses.
    notifyUser(ss, MailJobTerminated, Step::STATE_VACATED);
    // Cleared before the step is idle again, so that its next run starts without an outstanding
    // flush or vacate.
    step->flush_pending = false;
    step->vacate_pending = false;
    step->restoreStepToIdle(false);
    requeueStep(ss, Step::STATE_IDLE);
    if (step->flags() & Step::FLAG_USER_HOLD) {
        step->hold_and_vacate = true;
        dprintfx(D_ALWAYS, "Setting step %s to vacate and hold\n", ss->ssid.c_str());
    }
    tellCM(ss, Step::STATE_VACATED, (QvMCluster*)nullptr);
    markOnceVacated(step);
    preserveStep(step);
    removeStartdFiles(*this, ss, nodes, dispatch);
}

void WmDaemon::startVacateStepThread(ScheddStep* ss, int* sig) {
    startStepThread(ss, vacateStepThread, sig, "WmDaemon::vacateStepThread",
                    "void WmDaemon::startVacateStepThread(ScheddStep*, int*)", "vacate");
}

// Gives back what startStepThread handed over: the step reference, after the unlock, and the
// copied signal, which vacateStep may use until it returns.
void WmDaemon::vacateStepThread(void* arg_ss, void* sig) {
    const char* label = "static void WmDaemon::vacateStepThread(void*, void*)";
    ScheddStep* ss = static_cast<ScheddStep*>(arg_ss);
    ss->Lock(label);
    theWmDaemon->vacateStep(ss, static_cast<int*>(sig));
    ss->UnLock(label);
    ss->rel_stepRef(label);
    delete static_cast<int*>(sig);
}
