/*
 * Takes a checkpoint order for a job step off the stream, decides under the step's lock whether it
 * may run, and hands it to a worker thread. The decision marks the step as checkpointing before
 * its later tests, so a refusal after that point has to be followed by putting the old marks back.
 * Only an accepted order reaches the thread; the other outcomes end here, with an error sent to
 * the requester when a text was composed. References on the order and the step are held throughout
 * and must be balanced on each way out.
 */
#include "ScheddCkptOrderInboundTransaction.h"

#include <ctime>

#include "ScheddCkptParms.h"
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "UnverifiedClaims.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

bool stasisnetStep(WmStep* step) {
    return (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB) != 0;
}

// True for an order sent by the startd that asks for checkpoint and flush. Such an order gets
// special handling on a Stasisnet step: it can be remembered while the step is busy, or turned
// into a vacate when the step is not running.
bool startdFlush(ScheddCkptParms* parms) {
    return parms->cmdType() == CMD_FROM_STARTD && parms->ckptType() == CkptParms::CKPT_AND_FLUSH;
}

// Gives an empty name when the local machine is not known, so the error text can still be built.
string ownHostName() {
    Machine* me = NetProcess::localMachine();
    return me != nullptr ? me->getName() : string("");
}

// The marks an order sets on a free step, and what they were before, so
// that a refusal gives back exactly what it took.
struct SavedMarks {
    int port = -1;
    string machine;
    void save(Step* step) {
        port = step->ckptCmdPort();
        machine = step->ckptCmdMachine();
    }
    // Progress and type go back to fixed zeros, while port and machine go back to the saved
    // values. Call it only when the order itself set the marks: on a busy step it would wipe those
    // of the checkpoint under way. For example, a free step has port -1; an order with port 5001
    // sets 5001, and restoring gives -1, so the next order finds the step free again.
    void restore(Step* step) const {
        step->ckptInProgress(0);
        step->ckptCmdType(0);
        step->ckptCmdPort(port);
        step->ckptCmdMachine(machine);
        step->remoteCkptParms(nullptr);
    }
};

}  // namespace

string ScheddCkptOrderInboundTransaction::stepOwner(Step* step) { return WmDaemon::jobOwner(step->job()); }

// Expects the caller to hold the step's lock. An empty error on return means nothing is sent to
// the requester, which is how refused aborts end: they are only logged. marked tells the caller
// that the step's checkpoint fields were overwritten and need restoring unless the order goes
// ahead.
ScheddCkptOrderInboundTransaction::Outcome ScheddCkptOrderInboundTransaction::checkOrder(ScheddStep* ss,
                                                                                       ScheddCkptParms* parms,
                                                                                       string& error,
                                                                                       bool& marked) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    const char* cmd = dprintf_command();
    bool abort = parms->ckptType() == CkptParms::CKPT_ABORT;
    if (abort) {
        if (step->ckptInProgress() != 1) {
            dprintfx(D_ALWAYS, "%s Request to abort checkpoint is ignored, job step is not checkpointing.\n", sid);
            return REFUSED;
        }
    } else if (step->ckptCmdPort() == -1 && step->ckptInProgress() == 0 && step->migrateCmdPort() == -1 &&
               step->migrationInProgress() == 0) {
        // Set before the first field is written, so that each refusal further down, and a failed
        // thread start, leads to a restore.
        marked = true;
        step->ckptCmdMachine(parms->requester_host);
        step->ckptInProgress(1);
        step->ckptCmdPort(parms->port);
        step->ckptCmdType(parms->ckptType());
        if (parms->remoteCmdParms() != nullptr) step->remoteCkptParms(parms->remoteCmdParms()->copyReturnRoute());
        if (step->stepVars()->checkpoint() == StepVars::CHECKPOINT_NO) {
            dprintfx(D_ALWAYS, "%s Checkpoint request is ignored, step is not enabled for checkpointing.\n", sid);
            dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 15,
                         "%1$s: 2512-840 Request to checkpoint or migrate job step %2$s is ignored because "
                         "checkpointing is not enabled for the job step.\n",
                         cmd, sid);
            return REFUSED;
        }
        if (parms->ckptType() == CkptParms::CKPT_AND_HOLD &&
            (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_COSCHEDULE)) {
            dprintfx(D_ALWAYS,
                     "%s Checkpoint request is ignored, checkpoint and hold is not supportted for a coschedule "
                     "step.\n",
                     sid);
            dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 22,
                         "%1$s: Request to checkpoint job step %2$s is ignored because the checkpoint and hold "
                         "option is not allowed for a coschedule step.\n",
                         cmd, sid);
            return REFUSED;
        }
    } else {
        // The first flush order from the startd that meets a busy Stasisnet step is kept as
        // flush_pending and ends without an error text. As marked is still false, the caller does
        // not undo it. A second one finds the flag set and is refused as below.
        if (stasisnetStep(step) && startdFlush(parms) && !step->flush_pending) {
            step->flush_pending = true;
            return BUSY;
        }
        dprintfx(D_ALWAYS,
                 "%s Checkpoint request is ignored, checkpoint already in progess (port = %d, checkpointing = "
                 "%d).\n",
                 sid, step->ckptCmdPort(), step->ckptInProgress());
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 12,
                     "%1$s: 2512-837 Request to checkpoint or migrate job step %2$s is ignored, a checkpoint or "
                     "migration is pending or already is in progress.\n",
                     cmd, sid);
        return BUSY;
    }

    string user;
    // Only user orders are checked for identity and permission. The order's type can be relied on
    // here because the caller has already run dropUnverifiedClaims.
    if (parms->cmdType() == CMD_FROM_USER) {
        CmdUser = parms->user_name;
        if (initialize_for_usercommand(parms) == 0) {
            dprintfx(D_ALWAYS, "%s User %s is not valid on this host.\n", sid, peerText(CmdUser).c_str());
            if (!abort)
                dprintfToBuf(error, D_ALWAYS | D_CATALOG, 1, 30, "%s: User %s is not valid on host %s.\n", cmd,
                             peerText(CmdUser).c_str(), ownHostName().c_str());
            return REFUSED;
        }
        int allowed = check_permission(CmdUser, step);
        user = userName();
        if (allowed == 0) {
            dprintfx(D_ALWAYS, "%s User %s is not authorized to request checkpoint operation for this job.\n", sid,
                     user.c_str());
            if (!abort)
                dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 10, "%s: User %s is not authorized to checkpoint the job.\n",
                             cmd, user.c_str());
            return REFUSED;
        }
        // A result of 0 was refused above; 2 also flags the order as an administrator's, and other
        // values pass without the flag.
        if (allowed == 2) parms->admin_cmd = 1;
        dprintfx(D_CKPT, "%s Checkpoint order (%s) invoked by user = %s.\n", sid, parms->typeName(), user.c_str());
    }

    if (!abort) {
        if (step->state() != Step::STATE_RUNNING) {
            // With the step not running there is nothing to checkpoint, so the startd's flush
            // becomes a vacate. It still returns REFUSED, which keeps the worker from starting and
            // has the marks restored.
            if (startdFlush(parms) && stasisnetStep(step)) {
                WmDaemon::theWmDaemon->vacateStep(ss, nullptr);
            } else {
                dprintfx(D_ALWAYS, "%s Checkpoint request is ignored, current state = %s.\n", sid, step->stateName());
                dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 13,
                             "%1$s: 2512-838 Request to checkpoint or migrate job step %2$s is ignored because the "
                             "job step is not running, current state = %3$s.\n",
                             cmd, sid, step->stateName());
            }
            return REFUSED;
        }
        if (parms->ckptType() == CkptParms::CKPT_AND_TERMINATE) {
            Job* job = step->job();
            // An interactive step gets a full cancellation sentence with the time; other steps get
            // just the user's name as their message.
            if (job != nullptr && job->step_type == Job::INTERACTIVE) {
                time_t now = time(nullptr);
                // ctime_r needs room for at least 26 bytes.
                char when[32] = "";
                ctime_r(&now, when);
                string text;
                dprintfToBuf(text, D_ALWAYS | D_CATALOG, 21, 47, "The job step was cancelled by %s at: %s\n",
                             user.c_str(), when);
                step->messages(text);
            } else {
                step->messages(user);
            }
        }
    }
    return ACCEPTED;
}

void ScheddCkptOrderInboundTransaction::do_command() {
    ScheddCkptParms* parms = new ScheddCkptParms(CMD_FROM_USER);
    // Held until the order is finished with. Each early return releases it, except after a
    // successful thread start.
    parms->get_ref(CKPT_ORDER_LABEL);
    int rc = receiveData(parms);
    dprintfx(D_COMMAND, "@@@ CkptOrder\n");
    if (rc != 0) {
        dprintfx(D_ALWAYS, "Checkpoint order from %s cannot be received.\n",
                 machine != nullptr ? machine->getName().c_str() : "unknown");
        parms->rel_ref(CKPT_ORDER_LABEL);
        return;
    }
    // Has to come before checkOrder, which skips the user checks for orders that are not of type
    // CMD_FROM_USER.
    if (dropUnverifiedClaims(parms, *stream))
        dprintfx(D_ALWAYS,
                 "%s Checkpoint order from %s claims a daemon sender without a daemon's credential; taken as a "
                 "user's.\n",
                 peerText(parms->step_id).c_str(), peerText(parms->requester_host).c_str());
    string error;
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(parms->step_id, CKPT_ORDER_LABEL);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "Checkpoint order (%s): Step %s not found.\n", parms->typeName(),
                 peerText(parms->step_id).c_str());
        if (parms->ckptType() != CkptParms::CKPT_ABORT)
            dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 11,
                         "%1$s: 2512-836 Request to checkpoint or migrate job step %2$s is ignored, job step not "
                         "found.\n",
                         dprintf_command(), peerText(parms->step_id).c_str());
        if (error.length() > 0) parms->sendStartError(error);
        parms->rel_ref(CKPT_ORDER_LABEL);
        return;
    }
    ss->Lock(CKPT_ORDER_LABEL);
    WmStep* step = ss->step;
    SavedMarks saved;
    // Taken under the lock and before checkOrder, which may overwrite these fields.
    saved.save(step);
    bool marked = false;
    Outcome outcome = checkOrder(ss, parms, error, marked);
    if (outcome == ACCEPTED) {
        bool flush_set = false, vacate_set = false;
        if (stasisnetStep(step)) {
            // Set before the worker starts, so it sees them from the beginning. The local flags
            // record only what this order changed: a flush that was already pending stays pending
            // if the thread cannot be started.
            if (startdFlush(parms) && !step->flush_pending) step->flush_pending = flush_set = true;
            if (parms->ckptType() == CkptParms::CKPT_AND_HOLD && !step->vacate_pending)
                step->vacate_pending = vacate_set = true;
        }
        int rc = ScheddWorkers::start(ScheddCkptParms::runCkptOrder, parms, Thread::CONTROLLED_THREAD,
                               "ScheddCkptParms::runCkptOrder");
        // The order now belongs to the worker, so its reference is not released here; only the
        // step's lock and reference are given back.
        if (rc >= 0) {
            ss->UnLock(CKPT_ORDER_LABEL);
            ss->rel_stepRef(CKPT_ORDER_LABEL);
            return;
        }
        // The order goes nowhere: nothing of it may stay on the step.
        dprintfx(D_ALWAYS, "Cannot start new thread to process checkpoint order.\n");
        error = "Cannot start new thread to process checkpoint order.\n";
        if (flush_set) step->flush_pending = false;
        if (vacate_set) step->vacate_pending = false;
    }
    if (error.length() > 0) parms->sendStartError(error);
    // Done while the lock is still held, so that no other holder of it finds a refused order's
    // marks on the step.
    if (marked) saved.restore(step);
    ss->UnLock(CKPT_ORDER_LABEL);
    ss->rel_stepRef(CKPT_ORDER_LABEL);
    parms->rel_ref(CKPT_ORDER_LABEL);
}
