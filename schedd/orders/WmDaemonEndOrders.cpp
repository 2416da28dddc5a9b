// The central manager's orders that end a step: not runnable (65) and
// terminate (133), whose removal, vacate and holds the job programs' step
// control (220) shares. Every field is read before anything changes.
#include <ctime>

#include "ScheddCkptParms.h"
#include "ScheddStep.h"
#include "TerminateType.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/QvStream.h"
#include "job/CkptOrderOutboundTransaction.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// The step's completion code when the central manager finds it cannot run.
const int NOT_RUNNABLE_CODE = 1002;

}  // namespace

// Marks a step as not runnable and ends it. The ack tells only whether both fields were read: 1 is
// sent even when the step is not found, and -1 when a read failed, in which case no step is looked
// up.
void WmDaemon::jobNotrunCommand(QvStream& stream) {
    const char* label = "void WmDaemon::jobNotrunCommand(QvStream&)";
    string sid, messages;
    int ack = 1;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "NOT_RUN: Cannot receive stepid from CM.\n");
        ack = -1;
    } else {
        dprintfx(D_COMMAND, "@@@ JobNotRun stepid %s\n", peerText(sid).c_str());
        if (!stream.route(messages)) {
            dprintfx(D_ALWAYS, "NOT_RUN: Cannot receive messages from CM.\n");
            ack = -1;
        }
    }
    ScheddStep* ss = nullptr;
    if (ack == 1) {
        dprintfx(D_FULLDEBUG, "NOT_RUN: Received messages: %s", peerText(messages).c_str());
        dprintfx(D_ALWAYS, "NOT_RUN: Marking step %s \"not runnable\".\n", peerText(sid).c_str());
        ss = findStep(sid, label);
    }
    if (ss != nullptr) {
        ss->Lock(label);
        WmStep* step = ss->step;
        step->returnCode(NOT_RUNNABLE_CODE);
        step->setExitCodeForDstgSteps();
        step->messages(messages);
        // Set before the step changes state below, so that the flag is already in place when the
        // requeue or the completion thread runs.
        ss->flags |= DONT_TELL_NEGOTIATOR;
        if (ss->interactive()) {
            dprintfx(D_ALWAYS, "NOT_RUN: Forwarding NOTRUN to API.\n");
            // An interactive step gets its new state here, under the lock, and tellAPI follows
            // once state and start time are set. A step already in STATE_NOTRUN is not requeued
            // again, but the API is still told.
            if (step->state() != Step::STATE_NOTRUN) requeueStep(ss, Step::STATE_NOTRUN);
            step->startTime(0);
            tellAPI(ss);
        } else {
            startCompleteStepThread(ss, Step::STATE_NOTRUN);
        }
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    send_ack(stream, ack);
}

// Reads step id, user and type in that order, then leaves the work to terminateStep. Unreadable
// fields and an empty step id are answered with -1.
void WmDaemon::jobTerminateCommand(QvStream& stream) {
    const char* label = "WmDaemon::TerminateCommand";
    string sid, user;
    int type = 0;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving step id from CM.\n");
        send_ack(stream, -1);
        return;
    }
    dprintfx(D_COMMAND, "@@@ TERMINATE_JOB from CM stepid %s\n", peerText(sid).c_str());
    if (!stream.route(user)) {
        dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving user name from CM.\n");
        send_ack(stream, -1);
        return;
    }
    if (!stream.route(type)) {
        dprintfx(D_ALWAYS, "TERMINATE_STEP: Error receiving terminate type from CM.\n");
        send_ack(stream, -1);
        return;
    }
    if (sid.empty()) {
        dprintfx(D_ALWAYS, "TERMINATE_STEP: Step id sent by CM was NULL. Sending CM -1 ack.\n");
        send_ack(stream, -1);
        return;
    }
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Step %s will be terminated by %s.\n", peerText(sid).c_str(), terminateTypeName(type));
    ScheddStep* ss = findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "TERMINATE_STEP: No ScheddStep found for step %s.\n", peerText(sid).c_str());
        dprintfx(D_ALWAYS, "TERMINATE_STEP: Assuming step %s already removed.\n", peerText(sid).c_str());
        // A step that is not found counts as already ended, so the order is answered with 1, as
        // after a termination.
        send_ack(stream, 1);
        reportRemoved(sid);
        return;
    }
    ss->Lock(label);
    terminateStep(ss, type, user, nullptr);
    ss->UnLock("WmDaemon::jobTerminateCommand");
    ss->rel_stepRef(label);
    send_ack(stream, 1);
}

// Asks the step's first machine, and no other, to abort the checkpoint. Without a machine nothing
// is queued.
void WmDaemon::sendCkptAbort(ScheddStep* ss) {
    QvMachine* first = ss->step->getFirstMachine();
    if (first == nullptr) return;
    ScheddCkptParms* parms = new ScheddCkptParms(CMD_FROM_SCHEDD);
    // This reference keeps parms alive while it is handed to the transaction and until the
    // function is done with it; rel_ref below gives back only this one.
    parms->get_ref(__func__);
    parms->step_id = ss->ssid;
    parms->ckpt_type_value = CkptParms::CKPT_ABORT;
    first->queueStartd(new CkptOrderOutboundTransaction(parms, QV_XactSchedd, QV_XactStartd, CKPT_RETRY_LIMIT));
    dprintfx(D_JOB, "%s Queuing checkpoint abort order to Startd on machine %s.\n", ss->ssid.c_str(),
             first->getName().c_str());
    parms->rel_ref(__func__);
}

// Needs the step lock and a reference held by the caller. Returns the type that was applied, which
// can differ from the one asked for: an interactive step with TERMINATE_BY_SIGNAL (4) is removed
// and 0 comes back, so jobControlSignalCommand sends it no signal.
int WmDaemon::terminateStep(ScheddStep* ss, int type, const string& user, int* sig) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    if (ss->interactive()) {
        time_t now = time(nullptr);
        char when[32] = "";
        ctime_r(&now, when);
        string text;
        dprintfToBuf(text, D_ALWAYS | D_CATALOG, 21, 47, "The job step was cancelled by %s at: %s\n", peerText(user).c_str(),
                     when);
        step->messages(text);
        if (type != TERMINATE_BY_REMOVE) {
            dprintfx(D_ALWAYS, "Interactive step %s can not be vacated, the step will be removed.\n", sid);
            type = TERMINATE_BY_REMOVE;
        }
    } else if (user.empty()) {
        // A missing name is only logged: the messages stay as they are and the termination goes
        // on.
        dprintfx(D_ALWAYS, "TERMINATE_STEP: No user name stored for terminated step %s.\n", sid);
    } else {
        step->messages(user);
    }
    switch (type) {
    case TERMINATE_BY_REMOVE:
        // Both conditions are needed to put the removal off. If either fails, the remove thread
        // starts at once.
        if ((step->stepVars()->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB) && step->ckptInProgress() == 1) {
            // The removal follows when the checkpoint ends.
            sendCkptAbort(ss);
            step->remove_pending = true;
        } else {
            startJobRemoveThread(ss, sig);
        }
        break;
    case TERMINATE_BY_USER_HOLD:
        // The hold is recorded before the vacate thread starts, so that the thread finds it set.
        // Holds pass no signal on, even when the caller gave one.
        step->setUserHold(1);
        startVacateStepThread(ss, nullptr);
        break;
    case TERMINATE_BY_SYSTEM_HOLD:
        // Combined with the present flags, so that the step's other flags survive.
        step->flags(step->flags() | Step::FLAG_SYSTEM_HOLD);
        step->lastSystemHoldTime(time(nullptr));
        startVacateStepThread(ss, nullptr);
        break;
    case TERMINATE_BY_VACATE:
        startVacateStepThread(ss, sig);
        break;
    // TERMINATE_BY_SIGNAL and unknown values start nothing here. The type is still returned, and
    // jobControlSignalCommand sends the signal itself when it gets 4 back.
    default:
        break;
    }
    return type;
}
