/*
 * Applies a received checkpoint report to its step. runProcessData finds and locks the step,
 * checks the sender and sets schedd_step, which the start, failure and end handlers use to reach
 * the daemon's own view of the step. The failure and end handlers follow a fixed order: tell the
 * requester while the step's marks still name it, clear the marks, store the step, then run what
 * waited for the checkpoint.
 */
#include "ScheddCkptUpdateData.h"

#include "ScheddCkptParms.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "job/CkptParms.h"
#include "job/CkptUpdateOutboundTransactions.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {

const char* const UPDATE_LABEL = "ScheddCkptUpDate";

bool stasisnetStep(Step* step) {
    return (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB) != 0;
}

// The checkpoint is over: a removal or flush that waited for it now runs.
void runDeferredEnd(ScheddStep* ss) {
    WmStep* step = ss->step;
    // Removal takes precedence: with both flags set only removeStep is called here.
    if (step->remove_pending)
        WmDaemon::theWmDaemon->removeStep(ss, nullptr);
    else if (step->flush_pending)
        WmDaemon::theWmDaemon->vacateStep(ss, nullptr);
}

}  // namespace

void ScheddCkptUpdateData::runProcessData(Machine* sender) {
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(step_id, UPDATE_LABEL);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s Checkpoint update %s for an unknown step is ignored.\n", step_id.c_str(), eventName());
        return;
    }
    ss->Lock(UPDATE_LABEL);
    QvMachine* m = dynamic_cast<QvMachine*>(sender);
    string name = sender != nullptr ? sender->getName() : string("unknown");
    // The host name is compared as well because zorHostname can be the submitting host of an
    // interactive step, which need not be among the step's machines. Either way the sender must be
    // a QvMachine; a null sender fails the cast and is logged as "unknown".
    bool ours = m != nullptr && (WmDaemon::machineIndex(ss, m) >= 0 || name == ss->step->zorHostname());
    if (ours) {
        // The pointer is set only while the lock and the lookup's reference are held, and reset
        // before both are given up, so it cannot be used stale later.
        schedd_step = ss;
        processData(ss->step);
        schedd_step = nullptr;
    } else {
        dprintfx(D_ALWAYS, "%s Checkpoint update %s from %s is ignored: not a machine of the step.\n",
                 step_id.c_str(), eventName(), name.c_str());
    }
    ss->UnLock(UPDATE_LABEL);
    ss->rel_stepRef(UPDATE_LABEL);
}

// Gives 1 to grant and 0 to refuse. Both tests run, so a step that fails both has both reasons
// logged.
int ScheddCkptUpdateData::requestCkpt(Step* step) {
    int ok = 1;
    if (step->stepVars()->checkpoint() == StepVars::CHECKPOINT_NO) {
        dprintfx(D_ALWAYS,
                 "Request to checkpoint job step %s is ignored because checkpointing is not enabled for the job "
                 "step.\n",
                 step_id.c_str());
        ok = 0;
    }
    if (step->ckptInProgress()) {
        dprintfx(D_ALWAYS, "Request to checkpoint job step %s is ignored because the job is checkpointing.\n",
                 step_id.c_str());
        ok = 0;
    }
    return ok;
}

void ScheddCkptUpdateData::tellCentralManager() {
    WmDaemon::theWmDaemon->queueNegotiator(
        new CkptUpdateOutboundTransaction(this, QV_XactSchedd, QV_XactCM, CKPT_RETRY_LIMIT));
}

// Must run before the caller sets ckptCmdPort to -1, since the port and host are read from the
// step. With a negative port nothing is sent and the remote copy is left in place.
void ScheddCkptUpdateData::tellRequester(Step* step) {
    sendCkptResult(this, step->ckptCmdMachine(), step->ckptCmdPort(), step->remoteCkptParms(),
                   "%s Unable to send CkptUpdate transaction to host %s, machine object not found.\n");
    if (step->ckptCmdPort() >= 0) step->remoteCkptParms(nullptr);
}

int ScheddCkptUpdateData::processCkptStart(Step* step) {
    int rc = CkptUpdateData::processCkptStart(step);
    if (event() == CKPT_REQUEST) {
        // A refused request stops here: send_ack stays false, so the connection gets no answer,
        // and the central manager is not told.
        if (reply_value == 0) return 1;
        // The event is changed before tellCentralManager, so a granted request is reported there
        // as a start. send_ack is read by do_command once runProcessData has returned.
        event(CKPT_START);
        send_ack = true;
        schedd_step->step->sendCkptStartingJobCmd();
    }
    tellCentralManager();
    if (step->ckptStartMark() > 0) WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    return rc;
}

int ScheddCkptUpdateData::processCkptStartFail(Step* step) {
    step->messages(error_msg);
    tellRequester(step);
    step->ckptCmdPort(-1);
    step->ckptInProgress(0);
    step->ckptCmdType(0);
    // The central manager hears of the failure only if the step carries its mark, which is reset
    // before the store so that the saved step no longer has it.
    if (step->ckptCmMark() != 0) {
        tellCentralManager();
        step->ckptCmMark(0);
    }
    WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    if (stasisnetStep(step)) {
        schedd_step->step->vacate_pending = false;
        runDeferredEnd(schedd_step);
    }
    return 0;
}

int ScheddCkptUpdateData::processCkptEnd(Step* step) {
    int rc = CkptUpdateData::processCkptEnd(step);
    // Kept in a local because the step's command type is reset to 0 below, while the test for the
    // deferred end still needs it.
    int type = step->ckptCmdType();
    // Set on success only: at the next start prepareStasisnetStep sees this flag and reads the job
    // id file back instead of creating a new one.
    if (return_code == 0)
        step->stepVars()->flags(step->stepVars()->flags() | StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT);
    step->messages(error_msg);
    // A failed checkpoint does not put the step on hold: CKPT_AND_HOLD with return code 1 skips
    // this.
    if (type == CkptParms::CKPT_AND_HOLD && return_code == 0) step->setUserHold(1);
    tellRequester(step);

    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    Vector<string> nodes = schedd_step->step->getStartdNodes();
    for (int i = 0; i < nodes.size(); i++) {
        hc->destination(nodes[i]);
        dprintfx(D_HIERARCHICAL, "H_ACCOUNTING: %s: Added destination machine %s for step %s.\n", __func__,
                 nodes[i].c_str(), step_id.c_str());
    }
    string sid = step_id;
    WmDaemon::theWmDaemon->sendHierJobCmd(hc, sid, CkptCompleteJobCmd, nullptr, 0, 1, nullptr);

    step->ckptCmdPort(-1);
    step->ckptCmdType(0);
    tellCentralManager();
    WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    WmStep* wm = schedd_step->step;
    // After a successful CKPT_AND_HOLD the deferred end is not run here; with return code 1 it is,
    // whatever the type.
    if (stasisnetStep(step) && (type == CkptParms::CKPT_AND_CONTINUE || return_code != 0))
        runDeferredEnd(schedd_step);
    // A completion that waited for the checkpoint (any step's completion
    // waits for one); a removal, flush or vacate still pending ends the
    // step instead.
    if (wm->complete_pending && !wm->remove_pending && !wm->flush_pending && !wm->vacate_pending) {
        // Cleared before completeStep, so a further end report does not complete the step a second
        // time through this branch.
        wm->complete_pending = false;
        WmDaemon::theWmDaemon->completeStep(schedd_step, wm->complete_state);
    }
    return rc;
}
