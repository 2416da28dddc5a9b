/*
 * Settles the failure of a job command that a hierarchical send could not deliver to some of a
 * step's machines. reportFailure finds the step by id, keeps the reference findStep gave it until
 * the end, and hands over one failed machine at a time under the step lock. settleFailure then
 * picks the consequence by command: Kill, Verify, Vacate and Complete can change the step, while
 * the others are only logged. Verify and Vacate first go through sameDispatch; Vacate and Complete
 * act through forceMachineState.
 */
#include "ScheddJobCmd.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"

void ScheddJobCmd::reportFailure() {
    const char* label = "HierarchicalJobStartFailed";
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(step_id, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "H_FAILURE: The schedd Step is not found for the step (%s).\n", step_id.c_str());
        return;
    }
    for (int i = 0; i < errorMachineCount(); i++) {
        int error = 0;
        string name = getErrorMachine(i, error);
        // An unknown machine is logged and skipped, so the remaining failures are still settled.
        if (Machine::find_machine(name.c_str()) == nullptr) {
            dprintfx(D_ALWAYS, "H_FAILURE:The Machine object for machine(%s) is NOT found.\n", name.c_str());
            continue;
        }
        dprintfx(D_ALWAYS,
                 "H_FAILURE:The Hierarchical communication failed on node %s for step %s with error %s.Error code(%d)\n",
                 name.c_str(), step_id.c_str(), hicErrorString(error).c_str(), error);
        // The lock is taken afresh for each machine, and ss->step is tested under it because the
        // helpers below dereference it without a test of their own.
        ss->Lock(label);
        if (ss->step != nullptr) settleFailure(ss, name, error);
        ss->UnLock(label);
    }
    ss->rel_stepRef(label);
}

bool ScheddJobCmd::sameDispatch(ScheddStep* ss, const char* what) {
    time_t current = ss->step->dispatchTime();
    // A zero dispatch_time matches every dispatch. Otherwise the times must be equal: a command
    // stamped 1000 for a step since dispatched at 1200 gives false.
    if (dispatch_time == 0 || dispatch_time == current) return true;
    dprintfx(D_ALWAYS, "H_FAILURE: %s (dispatched at %s) does not match the step dispatch time(%s) for step (%s).\n",
             what, WmStep::timeText(dispatch_time).c_str(), WmStep::timeText(current).c_str(), step_id.c_str());
    return false;
}

void ScheddJobCmd::forceMachineState(ScheddStep* ss, const string& machine, int state) {
    QvMachine* m = dynamic_cast<QvMachine*>(Machine::find_machine(machine.c_str()));
    // An unknown machine, one that is not a QvMachine and one without a status in this step all
    // end as a null status and share the message below.
    Status* status = m != nullptr ? ss->statusOf(m) : nullptr;
    if (status == nullptr) {
        dprintfx(D_ALWAYS, "H_FAILURE: Status requested for machine %s not allocated to step %s.\n",
                 machine.c_str(), step_id.c_str());
        return;
    }
    // A part that has already ended keeps its final state, so a late failure cannot turn a
    // completed machine into a vacated one.
    if (status->isTerminated()) return;
    status->state((Status::state_code)state);
    WmDaemon::theWmDaemon->jobStatusCommand(ss, m, status);
}

void ScheddJobCmd::settleFailure(ScheddStep* ss, const string& machine, int error) {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    const char* sid = step_id.c_str();
    const char* host = machine.c_str();
    // error is a set of bits, and either of these two is enough. With any other bits alone, Kill,
    // Vacate and Complete only log.
    bool lost = (error & (HIC_COMM_ERROR | HIC_STEP_NOT_FOUND)) != 0;
    switch (command) {
    case RmStartdFilesTx:
        dprintfx(D_ALWAYS, "H_FAILURE: RmStartdFiles for for step %s at machine (%s).\n", sid, host);
        break;
    case JobPreemptCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: JobPreemptCmd for for step %s at machine (%s).\n", sid, host);
        break;
    case JobResumeCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: JobResumeCmd for for step %s at machine (%s).\n", sid, host);
        break;
    case HierarchicalRemoveStepCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: HierarchicalRemoveStepCmd for for step %s at machine (%s).\n", sid, host);
        break;
    case SignalJobCmd:
        dprintfx(D_ALWAYS, "H_FAILURE: SignalJobCmd for for step %s at machine (%s).\n", sid, host);
        break;
    case KillJobCmd:
        if (lost)
            daemon->forceRemoveByMachine(ss, dynamic_cast<QvMachine*>(Machine::find_machine(machine.c_str())));
        dprintfx(D_ALWAYS, "H_FAILURE: Remove failed for step %s at machine (%s).\n", sid, host);
        break;
    case VerifyJobCmd:
        // Verify needs the step-not-found bit itself; a communication error alone changes nothing.
        // sameDispatch stands first, so a mismatch is logged whatever the error bits are.
        if (sameDispatch(ss, "Verify") && (error & HIC_STEP_NOT_FOUND)) {
            // Position of the failed machine in the step's list, by name; the loop stops at the
            // first match, and -1 is passed on when none matches.
            int index = -1;
            for (int i = 0; i < ss->machineCount() && index < 0; i++)
                if (ss->machineAt(i) != nullptr && ss->machineAt(i)->getName() == machine) index = i;
            daemon->noVerification(ss, index);
        }
        dprintfx(D_ALWAYS, "H_FAILURE: Verify (dispatched at %s) failed for step %s at machine (%s).\n",
                 WmStep::timeText(dispatch_time).c_str(), sid, host);
        break;
    case VacateJobCmd:
        if (sameDispatch(ss, "Vacate") && lost) forceMachineState(ss, machine, Status::STATE_VACATED);
        dprintfx(D_ALWAYS, "H_FAILURE: Vacate (dispatched at %s) failed for step %s at machine (%s).\n",
                 WmStep::timeText(dispatch_time).c_str(), sid, host);
        break;
    case CompleteJobCmd:
        // The dispatch times are not compared here, unlike for Vacate.
        if (lost) forceMachineState(ss, machine, Status::STATE_COMPLETED);
        dprintfx(D_ALWAYS, "H_FAILURE: Complete failed for step %s at machine (%s).\n", sid, host);
        break;
    default:
        dprintfx(D_ALWAYS, "H_FAILURE: received unknown command code for step %s from machine (%s).\n", sid, host);
        break;
    }
}
