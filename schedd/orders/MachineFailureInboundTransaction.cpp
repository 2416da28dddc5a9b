/*
 * Marks machines of a running step as down and starts the daemon's handling of the failure.
 * readBody() fetches the step id and the machine names, and updateStatusObjects() changes the
 * statuses and stores the step before anything is answered. The acknowledgement then decides: if
 * it went out, jobStatusCommand() takes over, otherwise undoStatusChange() puts the old states
 * back. The step's lock is held from the change until that decision is carried out. changed_status
 * and first_wm pass the outcome from one method to the next.
 */
#include "MachineFailureInboundTransaction.h"

#include "HoldPoint.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "sdo/Element.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const LABEL = "MachineFailureInboundTx";

// The text of a string element; false for any other element.
bool stringOf(Element* e, string& text) {
    if (e == nullptr || e->type() != QV_StringType) return false;
    e->to_string(text);
    return true;
}

// The texts of an array of string elements; false for anything else.
bool stringsOf(Element* e, Vector<string>& texts) {
    // An empty array is accepted. When a later member is not a string, the texts before it stay in
    // `texts`, so the result is of use only after true.
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return false;
    for (int i = 0; i < members.size(); i++) {
        string text;
        if (!stringOf(members[i], text)) return false;
        texts.insert(text);
    }
    return true;
}

// Changes one bit and keeps the step's other flags.
void setPendingFailure(WmStep* step, bool on) {
    StepVars* vars = step->stepVars();
    int bit = StepVars::STEPVARS_FLAG_PENDING_MACHFAILURE;
    vars->flags(on ? (vars->flags() | bit) : (vars->flags() & ~bit));
}

}  // namespace

// Fills sid and failed_machs. A false result ends do_command() before any acknowledgement is sent.
bool MachineFailureInboundTransaction::readBody() {
    const char* sender = machine != nullptr ? machine->getName().c_str() : "unknown";
    Element* elem = nullptr;
    bool ok = Element::route_decode(*stream, elem) && stringOf(elem, sid);
    // The text is in sid by now, so the element can be dropped whether or not the read worked.
    Element::discard(elem);
    if (!ok) {
        dprintfx(D_ALWAYS, "MACH_FAILURE: Error receiving step id from Central Manager on %s.\n", sender);
        return false;
    }
    dprintfx(D_COMMAND, "@@@ MACHINE_FAILURE received from CM stepid %s\n", peerText(sid).c_str());
    dprintfx(D_JOB, "MACH_FAILURE: Received step id %s from Central Manager on %s.\n", peerText(sid).c_str(),
             sender);
    elem = nullptr;
    ok = Element::route_decode(*stream, elem) && stringsOf(elem, failed_machs);
    Element::discard(elem);
    if (!ok) {
        dprintfx(D_ALWAYS, "MACH_FAILURE: Error receiving machine list from Central Manager on %s.\n", sender);
        return false;
    }
    // The list of names is built only when this log level is on.
    if (dprintf_enabled(D_JOB)) {
        string names;
        for (int i = 0; i < failed_machs.size(); i++) names += string(" ") + peerText(failed_machs[i]);
        dprintfx(D_JOB, "MACH_FAILURE: Received %d failed machines:%s\n", failed_machs.size(), names.c_str());
    }
    return true;
}

void MachineFailureInboundTransaction::do_command() {
    if (!readBody()) return;
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // Stays -1 when the ScheddStep or its step is not found. updateStatusObjects() returns 1 for a
    // stored change, -1 for a machine that is not of the step and -2 when no status needed
    // changing.
    int result = -1;
    ss = daemon->findStep(sid, LABEL);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "MACH_FAILURE: Could not find corresponding ScheddStep for %s.\n", peerText(sid).c_str());
    } else {
        dprintfx(D_FULLDEBUG, "MACH_FAILURE: Found corresponding ScheddStep for %s.\n", sid.c_str());
        ss->Lock(LABEL);
        step = ss->step;
        if (step == nullptr) {
            dprintfx(D_ALWAYS, "MACH_FAILURE: Could not find corresponding step for %s.\n", sid.c_str());
        } else {
            dprintfx(D_FULLDEBUG, "MACH_FAILURE: Found corresponding step for %s.\n", sid.c_str());
            result = updateStatusObjects();
        }
    }
    // A crash test kills the daemon here: stored, not yet acknowledged.
    if (result > 0) HoldPoint::reach("machine-failure-stored");
    // Sent for every result, with the step still locked if it was found, so others who take the
    // lock cannot act on a change that may yet be undone.
    bool acked = send_ack(result);
    if (!acked)
        dprintfx(D_ALWAYS, "MACH_FAILURE: Error sending acknowledgement for step %s.\n", peerText(sid).c_str());
    if (result > 0) {
        // The state machine's own store of the step drops the replay mark.
        if (acked) daemon->jobStatusCommand(first_wm, ss);
        else undoStatusChange();
    }
    if (ss != nullptr) {
        // The lock is given up before the reference that came with findStep().
        ss->UnLock(LABEL);
        ss->rel_stepRef(LABEL);
        ss = nullptr;
    }
}

int MachineFailureInboundTransaction::updateStatusObjects() {
    // This pass only checks and collects. One machine that does not belong to the step ends it
    // before any state has been changed, even if the machines before it were good.
    for (int i = 0; i < failed_machs.size(); i++) {
        QvMachine* m = dynamic_cast<QvMachine*>(Machine::find_machine(failed_machs[i].c_str()));
        Status* status = m != nullptr ? ss->statusOf(m) : nullptr;
        if (status == nullptr) {
            dprintfx(D_ALWAYS, "MACH_FAILURE: Machine %s, is not allocated to job step %s.\n",
                     peerText(failed_machs[i]).c_str(), sid.c_str());
            changed_status.clear();
            first_wm = nullptr;
            return -1;
        }
        Status::state_code state = status->state();
        // Statuses that are terminated, idle or uninitialized are left alone.
        if (!status->isTerminated() && state != Status::STATE_IDLE && state != Status::STATE_UNINITIALIZED) {
            changed_status.insert(status);
            // Overwritten on each match, so it ends as the last machine collected. With A and C
            // running and B idle, changed_status holds A and C, and first_wm is C.
            first_wm = m;
        }
    }
    for (int i = 0; i < changed_status.size(); i++) {
        Status* status = changed_status[i];
        // The old state is saved before it is overwritten; undoStatusChange() reads it back.
        status->previousState(status->state());
        status->state(Status::STATE_MACHINE_DOWN);
    }
    if (changed_status.size() == 0) return -2;
    Status* last = ss->statusOf(first_wm);
    if (last != nullptr) {
        setPendingFailure(step, true);
        string text = "The following machines failed while attempting to run the job step:\n";
        for (int i = 0; i < failed_machs.size(); i++) text += string("\t") + failed_machs[i] + "\n";
        // The message names all the machines but is attached to one status only, that of first_wm.
        last->setMessage(text, Status::MSG_ERROR);
    }
    // Stored with the mark on this thread before the central manager
    // learns of the change: a crash from here on replays it at start-up.
    WmDaemon::theWmDaemon->preserveStep(step);
    // Cleared in memory only: the stored copy keeps the mark until the step is stored again.
    setPendingFailure(step, false);
    return 1;
}

void MachineFailureInboundTransaction::undoStatusChange() {
    for (int i = 0; i < changed_status.size(); i++) {
        Status* status = changed_status[i];
        status->state(status->previousState());
        status->clearMessages();
    }
    // The mark is already off in memory, so this store replaces the marked copy with the restored
    // states.
    WmDaemon::theWmDaemon->startPreserveStepThread(step);
}
